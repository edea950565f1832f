#include "FileReplace.h"

#include "FileEntries.h"

#include "server/rest/ByteBudget.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vorn::files {

void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

[[noreturn]] void cannotCreate(const QString& afile, const QString& why)
{
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(afile, why));
}

[[noreturn]] void cannotCreate(const QString& afile, int error)
{
    cannotCreate(afile, errorText(error));
}

[[noreturn]] void cannotWrite(const QString& afile, int error)
{
    throw EWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(afile, errorText(error)));
}

QString noRegularFile()
{
    return QStringLiteral("It is no regular file");
}

QByteArray hiddenName()
{
    return QByteArrayLiteral(".upload-") + QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

// Files being written: a second writer of the same file fails while the first runs.
class Writers {
public:
    bool enter(const QByteArray& key)
    {
        std::lock_guard guard(m_lock);
        return m_keys.insert(key).second;
    }
    void leave(const QByteArray& key)
    {
        std::lock_guard guard(m_lock);
        m_keys.erase(key);
    }

private:
    std::mutex m_lock;
    std::set<QByteArray> m_keys;
};

Writers& writers()
{
    static Writers* w = new Writers;
    return *w;
}

// The file a path leads to through its links.
struct Target {
    QByteArray path;
    bool exists = false;
    struct stat st {};
};

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

Target resolve(const QString& afile, QByteArray path)
{
    constexpr int kMaxLinks = 40; // as the kernel
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        Target t;
        t.path = path;
        if (::lstat(path.constData(), &t.st) != 0) {
            if (errno == ENOENT)
                return t; // made by the upload; its folder must exist
            cannotCreate(afile, errno);
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return t;
        }
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), link.data(), std::size_t(link.size()));
        if (n < 0)
            cannotCreate(afile, errno);
        if (n >= link.size())
            cannotCreate(afile, ENAMETOOLONG);
        link.truncate(n);
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
    cannotCreate(afile, ELOOP);
}

// Gives the new file the owner, group and mode of the one it replaces; false where the server may not.
bool takeIdentity(int fd, const struct stat& old)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return false;
    if ((own.st_uid != old.st_uid || own.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Copies the first size bytes of from to the start of to; done counts the bytes written to to,
// also when it raises.
void copyAll(int from, int to, off_t size, const QString& afile, off_t& done)
{
    loff_t in = 0, out = 0;
    struct Count {
        off_t& done;
        const loff_t& out;
        ~Count() { done = off_t(out); }
    } count{done, out};
    bool kernelCopy = true;
    std::unique_ptr<char[]> block;
    constexpr std::size_t kBlock = 1024 * 1024;
    while (in < size) {
        const std::size_t want = std::size_t(std::min<off_t>(size - in, off_t(1) << 30));
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!block)
                block.reset(new char[kBlock]);
            n = ::pread(from, block.get(), std::min(want, kBlock), in);
            for (ssize_t written = 0; n > 0 && written < n;) {
                const ssize_t w = ::pwrite(to, block.get() + written, std::size_t(n - written), out + written);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    const int error = w < 0 ? errno : ENOSPC;
                    out += written;
                    cannotWrite(afile, error);
                }
                written += w;
            }
            if (n > 0) {
                in += n;
                out += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            cannotWrite(afile, errno);
        if (n == 0)
            cannotWrite(afile, EIO);
    }
}

void copyAll(int from, int to, off_t size, const QString& afile)
{
    off_t done = 0;
    copyAll(from, to, size, afile, done);
}

// Room for a rewrite in place that could not reserve its space: the new content's blocks beyond
// the old ones and a copy of the old content (aside, on the same file system), with a margin for
// the file system's own blocks.
bool roomFor(int fd, off_t size, const struct stat& old)
{
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return false;
    quint64 free = 0;
    if (__builtin_mul_overflow(quint64(fs.f_bavail), quint64(fs.f_frsize), &free))
        return true; // more than any file
    const quint64 held = quint64(old.st_blocks) * 512;
    const quint64 grow = quint64(size) > held ? quint64(size) - held : 0;
    const quint64 margin = (quint64(size) + quint64(old.st_size)) / 64 + 64 * 1024;
    return grow + quint64(old.st_size) + margin <= free;
}

// The old content of a file being rewritten in place where its space could not be reserved: kept
// in an unnamed file beside it, from the spool budget, and put back when the rewrite fails.
class OldContent {
public:
    OldContent(int folder, const QByteArray& name, int target, const struct stat& old, const QString& afile)
        : m_target(target), m_size(old.st_size), m_afile(afile), m_budget(old.st_size)
    {
        if (!m_budget.taken)
            cannotWrite(afile, ENOSPC);
        m_copy = std::make_unique<TempFile>(folder, afile);
        Fd in(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0)
            cannotWrite(afile, errno);
        if (st.st_dev != old.st_dev || st.st_ino != old.st_ino)
            cannotCreate(afile, noRegularFile());
        copyAll(in.get(), m_copy->fd(), m_size, afile);
    }
    OldContent(const OldContent&) = delete;
    OldContent& operator=(const OldContent&) = delete;

    // Puts back the old bytes the rewrite changed (the first `changed` of them) and the old length.
    // Only bytes that were written already are written again, so no block more is needed.
    bool putBack(off_t changed) noexcept
    {
        try {
            copyAll(m_copy->fd(), m_target, std::min(changed, m_size), m_afile);
            return ::ftruncate(m_target, m_size) == 0 && ::fsync(m_target) == 0;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    int m_target;
    off_t m_size;
    QString m_afile;
    // The copy's bytes of the spool budget; a member, so a constructor that throws gives them back.
    struct Budget {
        explicit Budget(off_t bytes) : bytes(bytes), taken(rest::ByteBudget::spool().tryTake(bytes)) {}
        ~Budget()
        {
            if (taken)
                rest::ByteBudget::spool().give(bytes);
        }
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;
        off_t bytes;
        bool taken;
    } m_budget;
    std::unique_ptr<TempFile> m_copy;
};

// Rewrites the file named name in place with the content of from: every name of it sees the new
// content. The space is taken first, so a full disk fails before a byte of the old content changes;
// where the file system cannot reserve it, the free space is checked and the old content kept aside
// until the new one is written whole, and put back when writing fails.
void rewriteInPlace(int folder, const QByteArray& name, const struct stat& old, int from, const QString& afile)
{
    Fd out(::openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out)
        cannotCreate(afile, errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0)
        cannotCreate(afile, errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino)
        cannotCreate(afile, noRegularFile());
    struct stat content {};
    if (::fstat(from, &content) != 0)
        cannotWrite(afile, errno);
    const off_t size = content.st_size;
    std::unique_ptr<OldContent> kept;
    if (size > 0 && ::fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            cannotWrite(afile, errno);
        if (!roomFor(out.get(), size, st))
            cannotWrite(afile, ENOSPC);
        kept = std::make_unique<OldContent>(folder, name, out.get(), st, afile); // an empty one too: its length
    }
    off_t done = 0;
    try {
        copyAll(from, out.get(), size, afile, done);
        if (::ftruncate(out.get(), size) != 0)
            cannotWrite(afile, errno);
        done = std::max(size, st.st_size);
        if (::fsync(out.get()) != 0)
            cannotWrite(afile, errno);
    } catch (...) {
        if (kept)
            kept->putBack(done);
        throw;
    }
}

// The process's file mode creation mask, read without changing it.
mode_t processUmask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            while (!status.atEnd()) {
                const QByteArray line = status.readLine();
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return mode_t(value & 0777);
                }
            }
        }
        return mode_t(022);
    }();
    return mask;
}

} // namespace

TempFile::TempFile(int folderFd, const QString& afile) : m_folder(folderFd)
{
    m_fd.reset(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (m_fd)
        return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        cannotCreate(afile, errno);
    // A file system without unnamed files: a hidden name of its own.
    for (int attempt = 0; !m_fd; ++attempt) {
        m_name = hiddenName();
        m_fd.reset(::openat(folderFd, m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!m_fd && (errno != EEXIST || attempt > 8)) {
            m_name.clear();
            cannotCreate(afile, errno);
        }
    }
}

TempFile::~TempFile()
{
    if (!m_name.isEmpty())
        ::unlinkat(m_folder, m_name.constData(), 0);
}

bool TempFile::adopt(Fd content)
{
    struct stat folder {}, file {};
    if (!content || ::fstat(m_folder, &folder) != 0 || ::fstat(content.get(), &file) != 0 || folder.st_dev != file.st_dev)
        return false;
    if (::fchmod(content.get(), 0666 & ~processUmask()) != 0)
        return false;
    if (!m_name.isEmpty())
        ::unlinkat(m_folder, m_name.constData(), 0);
    m_name.clear();
    m_fd = std::move(content);
    m_sync = false;
    return true;
}

void TempFile::putInPlace(const QByteArray& name, const QString& afile)
{
    if (m_sync && ::fsync(m_fd.get()) != 0)
        cannotWrite(afile, errno);
    for (int attempt = 0; m_name.isEmpty(); ++attempt) {
        const QByteArray hidden = hiddenName();
        const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_fd.get());
        int linked = ::linkat(AT_FDCWD, self.constData(), m_folder, hidden.constData(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(m_fd.get(), "", m_folder, hidden.constData(), AT_EMPTY_PATH); // no /proc
        if (linked == 0)
            m_name = hidden;
        else if (errno != EEXIST || attempt > 8)
            cannotCreate(afile, errno);
    }
    if (::renameat(m_folder, m_name.constData(), m_folder, name.constData()) != 0)
        cannotCreate(afile, errno);
    m_name.clear();
}

void replaceContent(const QString& afile, const ContentWriter& write)
{
    QByteArray native;
    if (afile.isEmpty())
        cannotCreate(afile, ENOENT);
    if (!nativePath(afile, native))
        cannotCreate(afile, EINVAL);
    const Target target = resolve(afile, native);
    if (target.exists && S_ISDIR(target.st.st_mode))
        cannotCreate(afile, EISDIR);
    if (target.exists && !S_ISREG(target.st.st_mode))
        cannotCreate(afile, noRegularFile());
    const QByteArray name = nameOf(target.path);
    if (name.isEmpty() || name == "." || name == "..")
        cannotCreate(afile, EISDIR);
    const Fd folder(::open(folderOf(target.path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        cannotCreate(afile, errno);

    const QByteArray key = target.exists
        ? QByteArrayLiteral("inode ") + QByteArray::number(quint64(target.st.st_dev)) + ':' + QByteArray::number(quint64(target.st.st_ino))
        : QByteArrayLiteral("path ") + target.path;
    if (!writers().enter(key))
        cannotCreate(afile, QStringLiteral("The file is being written by another request"));
    struct Leave {
        QByteArray key;
        ~Leave() { writers().leave(key); }
    } leave{key};

    TempFile file(folder.get(), afile);
    write(file);

    // What stands at the name now decides how the content goes in.
    struct stat now {};
    if (::fstatat(folder.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            cannotCreate(afile, errno);
        file.putInPlace(name, afile);
        return;
    }
    if (S_ISDIR(now.st_mode))
        cannotCreate(afile, EISDIR);
    if (!S_ISREG(now.st_mode))
        cannotCreate(afile, noRegularFile());
    if (now.st_nlink > 1 || !takeIdentity(file.fd(), now))
        rewriteInPlace(folder.get(), name, now, file.fd(), afile);
    else
        file.putInPlace(name, afile);
}

} // namespace vorn::files
