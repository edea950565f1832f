#include "FileEntries.h"

#include "core/DayNumber.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::files {

namespace {

QString lastName(const QString& path)
{
    QStringView p(path);
    while (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\')))
        p.chop(1);
    const qsizetype slash = std::max(p.lastIndexOf(u'/'), p.lastIndexOf(u'\\'));
    return p.mid(slash + 1).toString();
}

char32_t folded(char32_t c)
{
    return QChar::toCaseFolded(c);
}

std::vector<char32_t> codePoints(QStringView s)
{
    std::vector<char32_t> out;
    out.reserve(std::size_t(s.size()));
    for (char32_t c : s.toUcs4())
        out.push_back(folded(c));
    return out;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openFolder(const QString& folder)
{
    DIR* d = opendir(QFile::encodeName(folder).constData());
    if (!d) {
        const int e = errno;
        throw EInOutError(QStringLiteral("Cannot open folder \"%1\". %2").arg(folder, errorText(e)));
    }
    return DirHandle(d);
}

// Whether an entry is a folder through links, and whether it is a link.
void entryKind(DIR* dir, const dirent* e, bool& isDir, bool& isLink)
{
    isLink = e->d_type == DT_LNK;
    if (e->d_type == DT_DIR) {
        isDir = true;
        return;
    }
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
        isDir = false;
        return;
    }
    struct stat st {};
    if (e->d_type == DT_UNKNOWN && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        isLink = true;
    isDir = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool isDotName(const char* n)
{
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

} // namespace

QString errorText(int error)
{
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(error, buf, sizeof buf));
}

double localDays(qint64 seconds, qint64 nanoseconds)
{
    const time_t t = time_t(seconds);
    tm local {};
    qint64 offset = 0;
    if (localtime_r(&t, &local))
        offset = local.tm_gmtoff;
    return dayNumberFromUnixMs((seconds + offset) * 1000 + nanoseconds / 1000000);
}

double localNowDays()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return localDays(now.tv_sec, now.tv_nsec);
}

PathFacts factsOf(const QString& path)
{
    PathFacts f;
    if (path.isEmpty())
        return f;
    const QByteArray native = QFile::encodeName(path);
    struct statx sx {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    struct statx own {};
    if (statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &own) != 0)
        return f;
    f.exists = true;
    f.isLink = S_ISLNK(own.stx_mode);
    f.resolves = !f.isLink || statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, mask, &sx) == 0;
    if (!f.isLink || !f.resolves)
        sx = own; // not a link, or a dangling one: its own facts
    f.isDir = S_ISDIR(sx.stx_mode);
    f.size = f.resolves ? qint64(sx.stx_size) : -1;
    f.attr = 0;
    if (!(sx.stx_mode & S_IWUSR))
        f.attr |= faReadOnly;
    if (lastName(path).startsWith(u'.'))
        f.attr |= faHidden;
    if (f.isDir)
        f.attr |= faDirectory;
    if (S_ISREG(sx.stx_mode))
        f.attr |= faArchive;
    f.writeTime = localDays(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    f.accessTime = localDays(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if (sx.stx_mask & STATX_BTIME)
        f.createTime = localDays(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else
        f.createTime = localDays(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    return f;
}

FileMask::FileMask(const QString& mask)
{
    if (mask.isEmpty() || mask == QLatin1String("*.*")) {
        m_all = true;
        return;
    }
    const std::vector<char32_t> m = codePoints(mask);
    for (std::size_t i = 0; i < m.size(); ++i) {
        Token t;
        if (m[i] == U'*') {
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
        ti = starT + 1;
        ni = ++starN;
    }
    while (ti < m_tokens.size() && m_tokens[ti].kind == Token::AnyRun)
        ++ti;
    return ti == m_tokens.size();
}

QString childPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder + name;
    return folder + u'/' + name;
}

namespace {

// Calls entry for every name of the folder but "." and "..", in the order the system gives them.
template <class F>
void forEachEntry(const QString& folder, F&& entry)
{
    DirHandle dir = openFolder(folder);
    for (;;) {
        errno = 0;
        const dirent* e = readdir(dir.get());
        if (!e) {
            if (errno != 0) {
                const int err = errno;
                throw EInOutError(QStringLiteral("Cannot read folder \"%1\". %2").arg(folder, errorText(err)));
            }
            return;
        }
        if (!isDotName(e->d_name))
            entry(dir.get(), e);
    }
}

} // namespace

void walkFolder(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
                const std::function<void(const QString& path)>& found)
{
    forEachEntry(folder, [&](DIR* dir, const dirent* e) {
        bool isDir = false, isLink = false;
        entryKind(dir, e, isDir, isLink);
        const QString name = QFile::decodeName(e->d_name);
        const QString path = childPath(folder, name);
        if (isDir == wantFolders && mask.matches(name))
            found(path);
        if (recurse && isDir && !isLink)
            walkFolder(path, mask, recurse, wantFolders, found);
    });
}

qint64 folderFilesSize(const QString& folder)
{
    qint64 total = 0;
    forEachEntry(folder, [&](DIR* dir, const dirent* e) {
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && !S_ISDIR(st.st_mode))
            total += qint64(st.st_size);
    });
    return total;
}

} // namespace vorn::files
