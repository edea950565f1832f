#include "RestToken.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr qsizetype kMaxTokenFileBytes = 4096;

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        return QFile::decodeName(found->pw_dir);
    return QStringLiteral("/");
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QByteArray newToken()
{
    unsigned char raw[32];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += std::size_t(n);
    }
    return QByteArray(reinterpret_cast<const char*>(raw), sizeof raw)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes a new token under a temporary name and links it in place; an existing file wins.
QString makeTokenFile(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const QByteArray parent = QFile::encodeName(QFileInfo(QFileInfo(path).absolutePath()).absolutePath());
    if (!QDir().mkpath(QFile::decodeName(parent)))
        return QStringLiteral("cannot make the folder %1").arg(QFile::decodeName(parent));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot make the folder %1: %2").arg(QFile::decodeName(folder), systemError(errno));
    const QByteArray token = newToken();
    if (token.isEmpty())
        return QStringLiteral("no random bytes from the kernel: %1").arg(systemError(errno));
    QByteArray temp = folder + "/.rest-token.XXXXXX";
    const int raw = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (raw < 0)
        return QStringLiteral("cannot write in %1: %2").arg(QFile::decodeName(folder), systemError(errno));
    Fd fd(raw);
    const bool written = writeAll(fd.get(), token + '\n') && ::fsync(fd.get()) == 0;
    const int err = errno;
    const QByteArray target = QFile::encodeName(path);
    const bool linked = written && ::link(temp.constData(), target.constData()) == 0;
    const int linkErr = errno;
    ::unlink(temp.constData());
    if (!written)
        return QStringLiteral("cannot write %1: %2").arg(path, systemError(err));
    if (!linked && linkErr != EEXIST) // EEXIST: another start made it first
        return QStringLiteral("cannot write %1: %2").arg(path, systemError(linkErr));
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// The token in the file, or the reason it is refused.
RestToken readTokenFile(const QString& path)
{
    RestToken t;
    t.origin = path;
    const QByteArray name = QFile::encodeName(path);
    Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        t.error = QStringLiteral("The REST token file %1 cannot be read: %2").arg(path, systemError(errno));
        return t;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        t.error = QStringLiteral("The REST token file %1 is not a regular file").arg(path);
        return t;
    }
    if (st.st_uid != geteuid()) {
        t.error = QStringLiteral("The REST token file %1 is not owned by this user").arg(path);
        return t;
    }
    if (st.st_mode & 077) {
        t.error = QStringLiteral("The REST token file %1 may be read by others (mode %2): run chmod 600 on it, or delete it to make a new one")
                      .arg(path, QString::number(st.st_mode & 0777, 8));
        return t;
    }
    QByteArray bytes(kMaxTokenFileBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, std::size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            t.error = QStringLiteral("The REST token file %1 cannot be read: %2").arg(path, systemError(errno));
            return t;
        }
        if (n == 0 || (got += n) == bytes.size())
            break;
    }
    bytes.truncate(got);
    bytes = bytes.trimmed();
    if (bytes.isEmpty() || got > kMaxTokenFileBytes || bytes.contains(' ') || bytes.contains('\n')) {
        t.error = QStringLiteral("The REST token file %1 holds no token: delete it to make a new one").arg(path);
        return t;
    }
    t.value = bytes;
    return t;
}

} // namespace

QString restTokenPath()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = homeFolder() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/VornServerDemo/rest-token"));
}

RestToken loadRestToken()
{
    const QByteArray env = qgetenv("VORN_REST_TOKEN");
    if (!env.isEmpty())
        return {env, QStringLiteral("from VORN_REST_TOKEN"), {}};
    const QString path = restTokenPath();
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        if (const QString why = makeTokenFile(path); !why.isEmpty())
            return {{}, path, QStringLiteral("The REST token file cannot be made: ") + why};
    }
    return readTokenFile(path);
}

} // namespace vorn
