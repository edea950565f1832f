#include "FolderWalk.h"

#include "FileReplace.h"

#include "core/DescriptorBudget.h"
#include "core/TextCodec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::files {

namespace {

bool isDotName(const char* n)
{
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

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
    // Where reading stands, and going back there in another reader of the same folder.
    long tell() const { return telldir(m_dir); }
    void seek(long position) { seekdir(m_dir, position); }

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

QString openText(const QString& folder, int error)
{
    return QStringLiteral("Cannot open folder \"%1\". %2").arg(folder, errorText(error));
}

QString readText(const QString& folder, int error)
{
    return QStringLiteral("Cannot read folder \"%1\". %2").arg(folder, errorText(error));
}

QString replacedText(const QString& folder)
{
    return QStringLiteral("Cannot open folder \"%1\". It was moved or replaced during the listing").arg(folder);
}

// Why a subfolder the walk had seen as a folder (no link) could not be opened without following
// links: a link or a file stands there now.
QString notEnteredText(const QString& folder, int error)
{
    return error == ELOOP || error == ENOTDIR ? replacedText(folder) : openText(folder, error);
}

[[noreturn]] void cannotOpen(const QString& folder, int error)
{
    throw EInOutError(openText(folder, error));
}

[[noreturn]] void cannotRead(const QString& folder, int error)
{
    throw EInOutError(readText(folder, error));
}

// A failure of the process (out of descriptors or memory), not of the folder: never gone around.
bool processFault(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

std::atomic<BeforeOpeningFolder> g_beforeOpening{nullptr};

void beforeOpening(const QString& folder)
{
    if (const BeforeOpeningFolder hook = g_beforeOpening.load())
        hook(folder);
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

// The sum of the sizes of the files directly in the folder name of the folder open as at (through
// links; a file gone meanwhile counts nothing). -1, and why, when the folder cannot be opened or
// read to its end; a failure of the process raises EInOutError.
qint64 sumOfFiles(int at, const char* name, const QString& folder, QString& why)
{
    FolderReader dir(::openat(at, name, kFolderFlags));
    if (!dir.isOpen()) {
        if (processFault(errno))
            cannotOpen(folder, errno);
        why = openText(folder, errno);
        return -1;
    }
    qint64 total = 0;
    while (const dirent* e = dir.next()) {
        struct stat st {};
        if (::fstatat(dir.fd(), e->d_name, &st, 0) == 0 && !S_ISDIR(st.st_mode))
            total += qint64(st.st_size);
    }
    if (errno == 0)
        return total;
    if (processFault(errno))
        cannotRead(folder, errno);
    why = readText(folder, errno);
    return -1;
}

// A run of a folder's entries read ahead, so that they can be looked at on several threads.
struct Chunk {
    struct Item {
        std::size_t nameAt = 0; // the name's bytes in names, NUL-ended
        unsigned char type = DT_UNKNOWN;
        // Made by examine():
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
// Folders a walk keeps open below its first one; deeper walks close the highest of them and
// open it again by name when they come back to it.
constexpr int kOpenFolders = 16;
// How long a walk waits for descriptors of its share.
constexpr auto kDescriptorWait = std::chrono::seconds(5);

// The descriptors a walk may hold at once, from the process's share for walks; waits a bounded
// time for them, then fails as a folder that cannot be opened.
class WalkDescriptors {
public:
    WalkDescriptors(int want, const QString& folder)
    {
        DescriptorBudget& budget = DescriptorBudget::process();
        m_count = std::max(1, std::min(want, budget.limit(DescriptorBudget::Use::Walk)));
        std::unique_lock guard(lock());
        if (!released().wait_for(guard, kDescriptorWait, [&] { return budget.tryTake(DescriptorBudget::Use::Walk, m_count); }))
            cannotOpen(folder, EMFILE);
    }
    ~WalkDescriptors()
    {
        DescriptorBudget::process().give(DescriptorBudget::Use::Walk, m_count);
        {
            std::lock_guard guard(lock());
        }
        released().notify_all();
    }
    WalkDescriptors(const WalkDescriptors&) = delete;
    WalkDescriptors& operator=(const WalkDescriptors&) = delete;

    int count() const { return m_count; }

private:
    static std::mutex& lock()
    {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::condition_variable& released()
    {
        static std::condition_variable* c = new std::condition_variable;
        return *c;
    }
    int m_count = 0;
};

// One folder of a walk on the way down: its name in the folder above, where reading it goes on,
// and while it is closed what it was.
struct Level {
    std::unique_ptr<FolderReader> dir; // null while closed
    QByteArray name;                   // empty for the first folder
    dev_t device = 0;
    ino_t inode = 0;
    long position = 0;        // of the next entry, kept while it is closed
    bool reported = false;    // a failure of this folder was reported already (its sum)
    qsizetype textLength = 0; // of the walk's text for this folder
    Chunk chunk;
    std::size_t next = 0;     // the next item of chunk to visit
    bool more = true;         // entries left after chunk
};

struct Walk {
    const FileMask& mask;
    bool recurse;
    bool wantFolders;
    const std::function<void(const Entry&)>& found;
    const Skipped& skipped;
    const std::vector<WalkHelper*>& helpers;
    int window = kOpenFolders;

    std::vector<Level> levels;
    QString text;        // the path of the deepest folder, as reported
    int lowestOpen = 1;  // below the first folder, levels[lowestOpen..] are open, the rest closed
    Entry entry;

    // Reads the next run of names; false at the end of the folder (or its failure).
    bool fill(FolderReader& dir, Chunk& chunk) const
    {
        chunk.names.clear();
        chunk.items.clear();
        const std::size_t count = levels.size() <= kDeepLevel ? kChunkEntries : kDeepChunkEntries;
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
    void examine(int fd, const Chunk& chunk, Chunk::Item& item) const
    {
        const QString name = decodeFileName(chunk.nameOf(item));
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
    }

    void examine(int fd, Chunk& chunk, std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; ++i)
            examine(fd, chunk, chunk.items[i]);
    }

    // Every entry of the chunk examined, shared out between this thread and the helpers' when
    // there are enough of them.
    void examine(int fd, Chunk& chunk) const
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
            helpers[p - 1]->run([&, p] { examine(fd, chunk, end(p - 1), end(p)); });
        examine(fd, chunk, 0, end(0));
        if (std::exception_ptr failure = wait.waitAll())
            std::rethrow_exception(failure);
    }

    QString textOf(std::size_t level) const { return text.left(levels[level].textLength); }

    // Closes an open folder below the first, keeping where its reading goes on and what it is.
    void closeLevel(Level& level)
    {
        struct stat st {};
        if (::fstat(level.dir->fd(), &st) == 0) {
            level.device = st.st_dev;
            level.inode = st.st_ino;
        }
        level.position = level.dir->tell();
        level.dir.reset();
    }

    // Leaves the folder at level i, and what is left of the folders below it, reported once with
    // why; opened below the first are the levels from openFrom up to i.
    void leave(std::size_t i, const QString& why, std::size_t openFrom)
    {
        if (!levels[i].reported)
            skipped(why);
        levels.erase(levels.begin() + std::ptrdiff_t(i), levels.end());
        text.truncate(levels.back().textLength);
        lowestOpen = int(std::min(openFrom, i));
    }

    // Opens the deepest folder again, and the window of folders above it, by name from the first
    // folder: each must be the folder it was (no link, the same device and inode). False where one
    // cannot be opened or is another now: that one and those below it are left (leave).
    bool reopen()
    {
        const std::size_t deepest = levels.size() - 1;
        const std::size_t keepFrom = levels.size() > std::size_t(window) ? levels.size() - std::size_t(window) : 1;
        Fd passing;
        int above = levels[0].dir->fd();
        const auto failed = [&](std::size_t i, int error) {
            if (processFault(error))
                cannotOpen(textOf(i), error);
            leave(i, notEnteredText(textOf(i), error), keepFrom);
            return false;
        };
        for (std::size_t i = 1; i <= deepest; ++i) {
            Level& level = levels[i];
            Fd fd(::openat(above, level.name.constData(), kFolderFlags | O_NOFOLLOW));
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0)
                return failed(i, errno);
            if (st.st_dev != level.device || st.st_ino != level.inode) {
                leave(i, replacedText(textOf(i)), keepFrom);
                return false;
            }
            if (i < keepFrom) {
                passing = std::move(fd);
                above = passing.get();
                continue;
            }
            level.dir = std::make_unique<FolderReader>(fd.release());
            if (!level.dir->isOpen())
                return failed(i, errno);
            level.dir->seek(level.position);
            above = level.dir->fd();
            passing.reset();
        }
        lowestOpen = int(keepFrom);
        return true;
    }

    // Goes down into the subfolder name (decoded: nameText) of the deepest folder; then closes the
    // highest open folder below the first when the window is full. A subfolder that cannot be
    // opened is gone around, reported unless reported already.
    void descend(const char* name, QStringView nameText, bool reported)
    {
        const QByteArray bytes(name);
        const int parent = levels.back().dir->fd();
        const qsizetype parentLength = text.size();
        if (wantsSlash(text))
            text += u'/';
        text += nameText;
        beforeOpening(text);
        auto sub = std::make_unique<FolderReader>(openat(parent, bytes.constData(), kFolderFlags | O_NOFOLLOW));
        if (!sub->isOpen()) {
            if (processFault(errno))
                cannotOpen(text, errno);
            if (!reported)
                skipped(notEnteredText(text, errno));
            text.truncate(parentLength);
            return;
        }
        Level& level = levels.emplace_back();
        level.dir = std::move(sub);
        level.name = bytes;
        level.reported = reported;
        level.textLength = text.size();
        if (int(levels.size()) - lowestOpen > window) {
            closeLevel(levels[std::size_t(lowestOpen)]);
            ++lowestOpen;
        }
    }

    void visit(const Level& level, const Chunk::Item& item)
    {
        if (!item.matches && !item.descend)
            return;
        const char* name = level.chunk.nameOf(item);
        const QString nameText = decodeFileName(name);
        bool reported = false;
        if (item.matches && item.isDir == wantFolders) {
            entry.path = childPath(text, nameText);
            entry.name = QStringView(entry.path).right(nameText.size());
            entry.facts = item.facts;
            entry.folderSize = 0;
            if (item.isDir) {
                QString why;
                beforeOpening(entry.path);
                entry.folderSize = sumOfFiles(level.dir->fd(), name, entry.path, why);
                if (entry.folderSize < 0) {
                    skipped(why);
                    reported = true;
                }
            }
            found(entry);
        }
        if (item.descend)
            descend(name, nameText, reported); // moves the levels: level is not used after this
    }

    void run(std::unique_ptr<FolderReader> first, const QString& folder)
    {
        if (!first->isOpen())
            cannotOpen(folder, errno);
        Level& root = levels.emplace_back();
        root.dir = std::move(first);
        text = folder;
        root.textLength = text.size();
        while (!levels.empty()) {
            Level& level = levels.back();
            // A closed folder is opened again only when something of it is left to do.
            if (!level.dir && (level.next < level.chunk.items.size() || level.more) && !reopen())
                continue;
            if (level.next < level.chunk.items.size()) {
                const Chunk::Item item = level.chunk.items[level.next++];
                visit(level, item);
                continue;
            }
            if (level.more) {
                level.more = fill(*level.dir, level.chunk);
                level.next = 0;
                examine(level.dir->fd(), level.chunk);
                continue;
            }
            if (const int error = level.chunk.readError; error != 0) {
                // What was read of a subfolder stays listed; the first folder is the client's.
                if (levels.size() == 1 || processFault(error))
                    cannotRead(textOf(levels.size() - 1), error);
                if (!level.reported)
                    skipped(readText(textOf(levels.size() - 1), error));
            }
            levels.pop_back();
            if (!levels.empty())
                text.truncate(levels.back().textLength);
            if (int(levels.size()) - 1 < lowestOpen)
                lowestOpen = std::max(1, int(levels.size())); // the deepest is closed now, and all above it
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
                 const std::function<void(const Entry& entry)>& found, const Skipped& skipped,
                 const std::vector<WalkHelper*>& helpers)
{
    const WalkDescriptors descriptors(recurse ? kOpenFolders + 2 : 2, folder);
    auto dir = std::make_unique<FolderReader>(openFolder(folder));
    Walk walk{mask, recurse, wantFolders, found, skipped, helpers, std::max(1, descriptors.count() - 2), {}, {}, 1, {}};
    walk.run(std::move(dir), folder);
}

qint64 folderFilesSize(const QString& folder, QString& why)
{
    QByteArray native;
    if (!nativePath(folder, native)) {
        why = openText(folder, ENOENT);
        return -1;
    }
    return sumOfFiles(AT_FDCWD, native.constData(), folder, why);
}

void setBeforeOpeningFolder(BeforeOpeningFolder hook)
{
    g_beforeOpening.store(hook);
}

} // namespace vorn::files
