/*
 * Holds a request body either in a byte array or in an unnamed spool file, and counts its bytes
 * against a budget. Filling starts with startMemory or openSpool, and both first reset the object.
 * append and write go through reserve, so the budget is charged before bytes are stored. Reading
 * uses m_readPos, which read and copyTo share, so copyTo goes on where read stopped. reset returns
 * whatever was taken, and the destructor relies on it.
 */
#include "RequestBody.h"

#include "core/DescriptorBudget.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::rest {

namespace {

constexpr qint64 kCopyBlock = 1024 * 1024;

// Repeats after short writes and interrupts until all is written; a write of 0 bytes is turned
// into ENOSPC so that the caller finds an errno.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

ByteBudget& ByteBudget::spool()
{
    // Never deleted, so a body destroyed while the program exits can still give its bytes back.
    // The limit is 4 GiB for all spooled bodies together.
    static ByteBudget* budget = [] {
        auto* b = new ByteBudget;
        b->setLimit(4LL * 1024 * 1024 * 1024);
        return b;
    }();
    return *budget;
}

RequestBody::~RequestBody()
{
    reset();
}

void RequestBody::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_descriptor)
        DescriptorBudget::process().give(DescriptorBudget::Use::Spool);
    // Returns all that was taken, used or not, and must run before the fields below are cleared.
    if (m_budget && m_taken)
        m_budget->give(m_taken);
    m_fd = -1;
    m_descriptor = false;
    m_linkable = false;
    m_folder.clear();
    m_memory = QByteArray();
    m_budget = nullptr;
    m_taken = 0;
    m_size = 0;
    m_readPos = 0;
    m_kind = Kind::None;
}

void RequestBody::startMemory(ByteBudget* budget)
{
    reset();
    m_kind = Kind::Memory;
    m_budget = budget;
}

bool RequestBody::reserve(qint64 bytes)
{
    // Room taken but not yet filled counts first. After reserve(1000) and 400 bytes stored, 600
    // are left, so a request for 700 takes only 100 more.
    const qint64 more = bytes - (m_taken - m_size);
    if (more <= 0)
        return true;
    if (m_budget && !m_budget->tryTake(more))
        return false;
    m_taken += more;
    if (m_kind == Kind::Memory)
        m_memory.reserve(m_size + bytes);
    return true;
}

bool RequestBody::append(const char* data, qint64 size)
{
    if (!reserve(size))
        return false;
    m_memory.append(data, size);
    m_size += size;
    return true;
}

bool RequestBody::openIn(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // The system call would end the path at an embedded NUL and open another folder.
    if (path.isEmpty() || path.contains('\0'))
        return false;
    m_fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        m_linkable = true;
        m_folder = folder;
        return true;
    }
    // These errors mean that O_TMPFILE is not to be had here; others, such as a missing folder,
    // would hit a named file too. m_linkable stays false on the path below.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    // No O_TMPFILE here: a named file, unnamed at once.
    QByteArray name = path + "/.vorn-spool-XXXXXX";
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        return false;
    ::unlink(name.constData());
    m_folder = folder;
    return true;
}

bool RequestBody::openSpool(const QString& folder, const QString& fallback)
{
    reset();
    if (!DescriptorBudget::process().tryTake(DescriptorBudget::Use::Spool)) {
        errno = EMFILE;
        return false;
    }
    // Recorded before the file is opened, so the reset after a failed open also returns the
    // descriptor.
    m_descriptor = true;
    m_kind = Kind::Spool;
    m_budget = &ByteBudget::spool();
    if (openIn(folder) || (fallback != folder && openIn(fallback)))
        return true;
    // Kept aside because reset makes calls that may change errno.
    const int error = errno;
    reset();
    errno = error;
    return false;
}

bool RequestBody::write(const char* data, qint64 size)
{
    if (!reserve(size)) {
        errno = ENOSPC;
        return false;
    }
    if (!writeAll(m_fd, data, size))
        return false;
    m_size += size;
    return true;
}

qint64 RequestBody::read(char* data, qint64 max)
{
    const qint64 n = std::min(max, m_size - m_readPos);
    if (n <= 0)
        return 0;
    if (m_kind == Kind::Memory) {
        std::memcpy(data, m_memory.constData() + m_readPos, std::size_t(n));
        m_readPos += n;
        return n;
    }
    for (;;) {
        // Reads at m_readPos and leaves the descriptor's own offset alone, which the writes have
        // moved to the end.
        const ssize_t got = ::pread(m_fd, data, std::size_t(n), off_t(m_readPos));
        if (got < 0 && errno == EINTR)
            continue;
        // Reading 0 bytes is an error too, as m_size promised more.
        if (got <= 0)
            return -1;
        m_readPos += got;
        return got;
    }
}

qint64 RequestBody::copyTo(int fd)
{
    qint64 total = 0;
    if (m_kind == Kind::Memory) {
        if (!writeAll(fd, m_memory.constData() + m_readPos, m_size - m_readPos))
            return -1;
        total = m_size - m_readPos;
        m_readPos = m_size;
        return total;
    }
    // Each way is tried until it proves unsupported, then dropped for the rest of the call.
    // m_readPos has not moved by then, so the next way resumes at the same byte.
    bool copyRange = true, sendFile = true;
    while (m_readPos < m_size) {
        const std::size_t want = std::size_t(std::min(m_size - m_readPos, kCopyBlock * 64));
        loff_t in = m_readPos;
        ssize_t n = -1;
        if (copyRange) {
            // The source offset is passed in, while the null lets fd's own offset advance. One
            // call asks for at most 64 MiB.
            n = ::copy_file_range(m_fd, &in, fd, nullptr, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                copyRange = false;
                continue;
            }
        } else if (sendFile) {
            off_t offset = off_t(m_readPos);
            n = ::sendfile(fd, m_fd, &offset, want);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                sendFile = false;
                continue;
            }
        } else {
            char block[65536];
            n = ::pread(m_fd, block, std::min(want, sizeof block), off_t(m_readPos));
            if (n > 0 && !writeAll(fd, block, n))
                return -1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = EIO; // the spool file is shorter than what was written to it
            return -1;
        }
        m_readPos += n;
        total += n;
    }
    return total;
}

bool RequestBody::linkInto(int dirfd, const QByteArray& name)
{
    if (m_kind != Kind::Spool || !m_linkable || m_fd < 0) {
        errno = EINVAL;
        return false;
    }
    // A slash could lead out of dirfd, and a NUL would cut the name short.
    if (name.isEmpty() || name.contains('\0') || name.contains('/')) {
        errno = EINVAL;
        return false;
    }
    // The entry in /proc is a symbolic link to the open file; AT_SYMLINK_FOLLOW makes linkat name
    // that file and not the link.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    return ::linkat(AT_FDCWD, self.constData(), dirfd, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}

} // namespace vorn::rest
