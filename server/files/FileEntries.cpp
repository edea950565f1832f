#include "FileEntries.h"

#include "core/DayNumber.h"
#include "core/TextCodec.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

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
    f.size = f.resolves ? qint64(sx.stx_size) : -1;
    f.attr = 0;
    if (!(sx.stx_mode & S_IWUSR))
        f.attr |= faReadOnly;
    if (name.startsWith(u'.'))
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

PathFacts statxFacts(int dirfd, const char* name, QStringView nameText)
{
    struct statx own {};
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kStatxMask, &own) != 0)
        return {};
    struct statx through {};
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

// A folder open for reading its entries; closes its descriptor.
class FolderReader {
public:
    // Takes the descriptor of an open folder.
    explicit FolderReader(int fd) : m_dir(fd >= 0 ? fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !m_dir) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    ~FolderReader()
    {
        if (m_dir)
            closedir(m_dir);
    }
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    int fd() const { return dirfd(m_dir); }

    // The next entry but "." and "..", or null at the end; errno set on a failure.
    const dirent* next()
    {
        for (;;) {
            errno = 0;
            const dirent* e = readdir(m_dir);
            if (!e || !isDotName(e->d_name))
                return e;
        }
    }

private:
    DIR* m_dir;
};

[[noreturn]] void cannotOpen(const QString& folder, int error)
{
    throw EInOutError(QStringLiteral("Cannot open folder \"%1\". %2").arg(folder, errorText(error)));
}

[[noreturn]] void cannotRead(const QString& folder, int error)
{
    throw EInOutError(QStringLiteral("Cannot read folder \"%1\". %2").arg(folder, errorText(error)));
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// Calls entry for every name of the open folder but "." and "..", in the order the system gives them.
template <class F>
void forEachEntry(FolderReader& dir, const QString& folder, F&& entry)
{
    for (;;) {
        const dirent* e = dir.next();
        if (!e) {
            if (errno != 0)
                cannotRead(folder, errno);
            return;
        }
        entry(e);
    }
}

qint64 filesSizeOf(FolderReader& dir, const QString& folder)
{
    qint64 total = 0;
    forEachEntry(dir, folder, [&](const dirent* e) {
        struct stat st {};
        if (fstatat(dir.fd(), e->d_name, &st, 0) == 0 && !S_ISDIR(st.st_mode))
            total += qint64(st.st_size);
    });
    return total;
}

// A run of a folder's entries read ahead, so that they can be looked at on several threads.
struct Chunk {
    struct Item {
        std::size_t nameAt = 0; // the name's bytes in names, NUL-ended
        unsigned char type = DT_UNKNOWN;
        // Made by examine():
        qsizetype nameLength = 0; // the decoded name's, at the end of path
        QString path;             // where the entry is reported or descended into
        bool matches = false;
        bool isDir = false;
        bool descend = false;
        PathFacts facts;
    };
    std::string names;
    std::vector<Item> items;
    int readError = 0;

    const char* nameOf(const Item& item) const { return names.data() + item.nameAt; }
};

// Entries read ahead per folder; a deep tree holds one run per level, so deeper levels read fewer.
constexpr std::size_t kChunkEntries = 256;
constexpr std::size_t kDeepChunkEntries = 16;
constexpr int kDeepLevel = 16;
// Fewer entries than this are looked at on the walk's own thread.
constexpr std::size_t kHelpedEntries = 32;

struct Walk {
    const FileMask& mask;
    bool recurse;
    bool wantFolders;
    const std::function<void(const Entry&)>& found;
    const std::vector<WalkHelper*>& helpers;

    int level = 0; // of the folder being walked, the first one 0

    // Reads the next run of names; false at the end of the folder (or its failure).
    bool fill(FolderReader& dir, Chunk& chunk) const
    {
        chunk.names.clear();
        chunk.items.clear();
        const std::size_t count = level < kDeepLevel ? kChunkEntries : kDeepChunkEntries;
        while (chunk.items.size() < count) {
            const dirent* e = dir.next();
            if (!e) {
                chunk.readError = errno;
                return false;
            }
            Chunk::Item& item = chunk.items.emplace_back();
            item.nameAt = chunk.names.size();
            chunk.names.append(e->d_name, std::strlen(e->d_name) + 1);
            item.type = e->d_type;
        }
        return true;
    }

    // The name, whether it matches, the facts where they are needed, and what the walk does with it.
    void examine(int fd, const QString& folderText, const Chunk& chunk, Chunk::Item& item) const
    {
        const QString name = decodeFileName(chunk.nameOf(item));
        item.nameLength = name.size();
        item.matches = mask.matches(name);
        // The kind costs no call where the listing tells it.
        item.isDir = item.type == DT_DIR;
        const bool known = item.type != DT_UNKNOWN && item.type != DT_LNK;
        if (!known || item.matches) {
            item.facts = factsAt(fd, chunk.nameOf(item), name);
            item.isDir = item.facts.exists ? item.facts.isDir : item.isDir; // gone meanwhile: as listed
        }
        const bool isLink = item.type == DT_LNK || (item.type == DT_UNKNOWN && item.facts.isLink);
        item.descend = recurse && item.isDir && !isLink;
        if (item.matches || item.descend)
            item.path = childPath(folderText, name);
    }

    void examine(int fd, const QString& folderText, Chunk& chunk, std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; ++i)
            examine(fd, folderText, chunk, chunk.items[i]);
    }

    // Every entry of the chunk examined, shared out between this thread and the helpers' when
    // there are enough of them.
    void examine(int fd, const QString& folderText, Chunk& chunk) const
    {
        // This thread reads the folder and reports the entries too: it takes half a helper's share.
        const std::size_t n = chunk.items.size();
        const std::size_t helping = n >= kHelpedEntries ? helpers.size() : 0;
        const std::size_t shares = 2 * helping + 1;
        const auto end = [&](std::size_t part) { return part == 0 ? n / shares : n * (2 * part + 1) / shares; };
        // The helpers are waited for however this thread's share ends; their failure comes after.
        struct WaitAll {
            const std::vector<WalkHelper*>& helpers;
            std::size_t started = 0;
            std::exception_ptr waitAll()
            {
                std::exception_ptr first;
                for (; started > 0; --started)
                    if (std::exception_ptr failure = helpers[started - 1]->wait(); failure && !first)
                        first = failure;
                return first;
            }
            ~WaitAll() { waitAll(); }
        } wait{helpers};
        for (std::size_t p = 1; p <= helping; ++p, ++wait.started)
            helpers[p - 1]->run([&, p] { examine(fd, folderText, chunk, end(p - 1), end(p)); });
        examine(fd, folderText, chunk, 0, end(0));
        if (std::exception_ptr failure = wait.waitAll())
            std::rethrow_exception(failure);
    }

    void visit(FolderReader& dir, const Chunk& chunk, Chunk::Item& item, Entry& entry)
    {
        if (!item.matches && !item.descend)
            return;
        entry.path = std::move(item.path);
        if (item.matches && item.isDir == wantFolders) {
            entry.name = QStringView(entry.path).right(item.nameLength);
            entry.facts = item.facts;
            entry.folderSize = 0;
            if (item.isDir) {
                FolderReader sub(openat(dir.fd(), chunk.nameOf(item), kFolderFlags));
                if (!sub.isOpen())
                    cannotOpen(entry.path, errno);
                entry.folderSize = filesSizeOf(sub, entry.path);
            }
            found(entry);
        }
        if (item.descend) {
            FolderReader sub(openat(dir.fd(), chunk.nameOf(item), kFolderFlags | O_NOFOLLOW));
            if (!sub.isOpen())
                cannotOpen(entry.path, errno);
            const QString subText = entry.path;
            ++level;
            folder(sub, subText);
            --level;
        }
    }

    void folder(FolderReader& dir, const QString& folderText)
    {
        Chunk chunk;
        Entry entry;
        for (;;) {
            const bool more = fill(dir, chunk);
            examine(dir.fd(), folderText, chunk);
            for (Chunk::Item& item : chunk.items)
                visit(dir, chunk, item, entry);
            if (!more) {
                if (chunk.readError != 0)
                    cannotRead(folderText, chunk.readError);
                return;
            }
        }
    }
};

// The descriptor of a client's folder (through links), or EInOutError.
int openFolder(const QString& folder)
{
    QByteArray native;
    if (!nativePath(folder, native))
        cannotOpen(folder, ENOENT);
    const int fd = ::open(native.constData(), kFolderFlags);
    if (fd < 0)
        cannotOpen(folder, errno);
    return fd;
}

} // namespace

void walkEntries(const QString& folder, const FileMask& mask, bool recurse, bool wantFolders,
                 const std::function<void(const Entry& entry)>& found, const std::vector<WalkHelper*>& helpers)
{
    FolderReader dir(openFolder(folder));
    Walk{mask, recurse, wantFolders, found, helpers}.folder(dir, folder);
}

qint64 folderFilesSize(const QString& folder)
{
    FolderReader dir(openFolder(folder));
    return filesSizeOf(dir, folder);
}

} // namespace vorn::files
