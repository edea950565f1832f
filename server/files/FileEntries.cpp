/*
 * Gathers facts about paths, matches names against wildcard masks and joins folder and file names.
 * factsOf and factsAt both go through statxFacts, which asks the system about the path itself and,
 * for a link, its target; factsFrom turns the answers into PathFacts, with times converted by
 * localDays. A FileMask is turned into tokens once, in its constructor, and matching only reads
 * them. The one piece of kept state is the last UTC offset, held per thread and so without a lock.
 */
#include "FileEntries.h"

#include "core/DayNumber.h"
#include "core/TextCodec.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace vorn::files {

namespace {

QString lastName(const QString& path)
{
    QStringView p(path);
    // "/a/b/" gives "b". The size test keeps a lone "/" from being chopped away; its name comes
    // out empty.
    while (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\')))
        p.chop(1);
    const qsizetype slash = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
    return p.mid(slash + 1).toString();
}

char32_t folded(char32_t c)
{
    return QChar::toCaseFolded(c);
}

// Whole code points let "?" stand for one character even where UTF-16 needs two units. Mask and
// name are both folded here, which makes matching ignore case.
std::vector<char32_t> codePoints(QStringView s)
{
    std::vector<char32_t> out;
    out.reserve(std::size_t(s.size()));
    for (char32_t c : s.toUcs4())
        out.push_back(folded(c));
    return out;
}

} // namespace

QString errorText(int error)
{
    char buf[256];
    // The GNU strerror_r may return a fixed text and leave buf untouched, so its result must be
    // used and not buf.
    return QString::fromLocal8Bit(strerror_r(error, buf, sizeof buf));
}

namespace {

// The local time's offset from UTC at a moment; the last second asked for is kept (neighbouring
// files and records share it).
qint64 utcOffsetAt(qint64 seconds)
{
    thread_local qint64 lastSecond = std::numeric_limits<qint64>::min();
    thread_local qint64 lastOffset = 0;
    if (seconds != lastSecond) {
        const time_t t = time_t(seconds);
        tm local {};
        lastOffset = localtime_r(&t, &local) ? local.tm_gmtoff : 0;
        lastSecond = seconds;
    }
    return lastOffset;
}

} // namespace

double localDays(qint64 seconds, qint64 nanoseconds)
{
    // With an offset of 3600, second 0 and 500000000 nanoseconds become 3600500 ms, half a second
    // past one o'clock local time. Fractions of a millisecond are dropped.
    return dayNumberFromUnixMs((seconds + utcOffsetAt(seconds)) * 1000 + nanoseconds / 1000000);
}

double localNowDays()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return localDays(now.tv_sec, now.tv_nsec);
}

bool nativePath(const QString& path, QByteArray& out)
{
    return encodeFileName(path, out);
}

bool isSpecial(const PathFacts& f)
{
    if (!f.resolves)
        return false;
    // The type is the target's when the path is a link, so a link to a pipe counts as special too.
    const unsigned t = f.type;
    return t == S_IFIFO || t == S_IFSOCK || t == S_IFCHR || t == S_IFBLK;
}

namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// The facts of what statx found: own is the path itself, sx the same through links.
PathFacts factsFrom(const struct statx& own, bool resolves, const struct statx& through, QStringView name)
{
    PathFacts f;
    f.exists = true;
    f.isLink = S_ISLNK(own.stx_mode);
    f.resolves = resolves;
    const struct statx& sx = f.isLink && resolves ? through : own; // a dangling link: its own facts
    f.type = sx.stx_mode & S_IFMT;
    f.isDir = S_ISDIR(sx.stx_mode);
    // A dangling link has size -1, which tells it apart from an empty file.
    f.size = f.resolves ? qint64(sx.stx_size) : -1;
    f.attr = 0;
    // Only the owner's write bit counts, not whether this process may write.
    if (!(sx.stx_mode & S_IWUSR))
        f.attr |= faReadOnly;
    // The name is that of the path itself, so a link is hidden by its own name and not by its
    // target's.
    if (name.startsWith(u'.'))
        f.attr |= faHidden;
    if (f.isDir)
        f.attr |= faDirectory;
    if (S_ISREG(sx.stx_mode))
        f.attr |= faArchive;
    f.writeTime = localDays(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    f.accessTime = localDays(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // Not every file system records a birth time; the time of the last status change stands in for
    // it.
    if (sx.stx_mask & STATX_BTIME)
        f.createTime = localDays(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else
        f.createTime = localDays(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    return f;
}

PathFacts statxFacts(int dirfd, const char* name, QStringView nameText)
{
    struct statx own {};
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kStatxMask, &own) != 0)
        return {};
    struct statx through {};
    // The second call is made only for a link. If it fails, as for a missing target or a loop, the
    // link still exists but does not resolve.
    const bool resolves = !S_ISLNK(own.stx_mode) || statx(dirfd, name, AT_STATX_SYNC_AS_STAT, kStatxMask, &through) == 0;
    return factsFrom(own, resolves, through, nameText);
}

} // namespace

PathFacts factsOf(const QString& path)
{
    QByteArray native;
    if (path.isEmpty() || !nativePath(path, native))
        return {};
    const QString name = lastName(path);
    return statxFacts(AT_FDCWD, native.constData(), name);
}

PathFacts factsAt(int dirfd, const char* name, QStringView nameText)
{
    return statxFacts(dirfd, name, nameText);
}

FileMask::FileMask(const QString& mask)
{
    if (const qsizetype nul = mask.indexOf(QChar(0)); nul >= 0)
        throw EMaskException(QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(nul + 1));
    // Without this case "*.*" would demand a dot and miss names such as "Makefile".
    if (mask.isEmpty() || mask == QLatin1String("*.*")) {
        m_all = true;
        return;
    }
    const std::vector<char32_t> m = codePoints(mask);
    for (std::size_t i = 0; i < m.size(); ++i) {
        Token t;
        if (m[i] == U'*') {
            // A run of stars matches the same names as one star, so "a**b" is kept as "a*b".
            if (!m_tokens.empty() && m_tokens.back().kind == Token::AnyRun)
                continue;
            t.kind = Token::AnyRun;
        } else if (m[i] == U'?') {
            t.kind = Token::AnyOne;
        } else if (m[i] == U'[') {
            const std::size_t start = i;
            t.kind = Token::Set;
            ++i;
            if (i < m.size() && (m[i] == U'!' || m[i] == U'^')) {
                t.negated = true;
                ++i;
            }
            bool closed = false;
            for (; i < m.size(); ++i) {
                if (m[i] == U']') {
                    closed = true;
                    break;
                }
                // In "[a-c]" this adds the range a to c and moves to the c, which the loop then
                // steps past. In "[a-]" the dash has no upper end and is taken as itself. Reversed
                // ends, as in "[c-a]", are put in order.
                if (i + 2 < m.size() && m[i + 1] == U'-' && m[i + 2] != U']') {
                    t.ranges.emplace_back(std::min(m[i], m[i + 2]), std::max(m[i], m[i + 2]));
                    i += 2;
                } else {
                    t.ranges.emplace_back(m[i], m[i]);
                }
            }
            if (!closed)
                throw EMaskException(QStringLiteral("'%1' is an invalid mask at (%2)").arg(mask).arg(start + 1));
        } else {
            t.ch = m[i];
        }
        m_tokens.push_back(std::move(t));
    }
}

bool FileMask::matches(QStringView name) const
{
    if (m_all)
        return true;
    return matchFrom(codePoints(name), 0, 0);
}

bool FileMask::matchFrom(const std::vector<char32_t>& name, std::size_t ni, std::size_t ti) const
{
    // Iterative with one back-tracking point per "*" (the usual wildcard matcher).
    std::size_t starT = std::size_t(-1), starN = 0;
    while (ni < name.size()) {
        if (ti < m_tokens.size()) {
            const Token& t = m_tokens[ti];
            bool ok = false;
            switch (t.kind) {
            case Token::AnyRun:
                // The star first takes nothing; its place is remembered so that it can take more
                // later.
                starT = ti++;
                starN = ni;
                continue;
            case Token::AnyOne:
                ok = true;
                break;
            case Token::Literal:
                ok = t.ch == name[ni];
                break;
            case Token::Set: {
                bool in = false;
                for (const auto& [lo, hi] : t.ranges)
                    if (name[ni] >= lo && name[ni] <= hi)
                        in = true;
                ok = in != t.negated;
                break;
            }
            }
            if (ok) {
                ++ni;
                ++ti;
                continue;
            }
        }
        if (starT == std::size_t(-1))
            return false;
        // The latest star takes one more character and the tokens after it start again. For "*ab"
        // on "aab", b fails at the second a, so the star takes the first a and "ab" matches the
        // rest.
        ti = starT + 1;
        ni = ++starN;
    }
    // Stars left over match nothing, so "a*" accepts "a"; another token left over means the name
    // was too short.
    while (ti < m_tokens.size() && m_tokens[ti].kind == Token::AnyRun)
        ++ti;
    return ti == m_tokens.size();
}

bool wantsSlash(const QString& folder)
{
    // An empty folder wants no slash, otherwise the relative name "a" would become "/a" at the
    // root.
    return !folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\');
}

QString childPath(const QString& folder, const QString& name)
{
    if (!wantsSlash(folder))
        return folder + name;
    return folder + u'/' + name;
}

} // namespace vorn::files
