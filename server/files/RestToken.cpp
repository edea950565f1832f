/*
 * Finds the secret that REST calls must carry: from an environment variable when that is set, else
 * from a file in the user's configuration folder, made on first use. loadRestToken leads the way:
 * it opens and checks the folder, has the file made if there is none, then reads it, all through
 * the folder's descriptor. A new token is read back through the same checks as an old one.
 * Failures come back as text in the result's error with the value left empty, and origin tells
 * where the token was looked for.
 */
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

// Counts the raw bytes of the file, blanks included.
constexpr qsizetype kMaxTokenFileBytes = 4096;

QString systemError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// HOME comes first, then the account entry of the effective user, then the root folder. pw_dir
// points into buf, so it is decoded before the function returns.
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

// Owns one descriptor and closes it at the end of the scope, on every early return too. It may
// hold the -1 of a failed open, which is not closed. Copies are barred because two owners would
// close the same number twice.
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

// Turns 32 random bytes into 43 characters of URL-style base64 without padding, all of them
// allowed by faultOf. Returns an empty array when the kernel gives no bytes; the caller then reads
// errno.
QByteArray newToken()
{
    unsigned char raw[32];
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so the rest is asked for until
    // the array is full.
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

// A single write may take only part of the bytes, so it goes on from where the last one ended. On
// false, errno still tells the cause.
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

constexpr char kTokenName[] = "rest-token";

// What is wrong with a token already trimmed of surrounding blanks.
enum class TokenFault { None, Empty, Character, Short };

// A token is made of visible ASCII characters (! to ~) only, at least kMinRestTokenChars of them:
// a blank or control character inside, or a byte outside ASCII, could never be sent back in a
// header as it was meant. Checked first, so each byte counted after it is one character.
TokenFault faultOf(const QByteArray& token)
{
    if (token.isEmpty())
        return TokenFault::Empty;
    // Compared as unsigned, so the byte 0xC3 counts as 195, above ~ (126), where char is signed
    // too.
    for (const char c : token)
        if (static_cast<unsigned char>(c) < '!' || static_cast<unsigned char>(c) > '~')
            return TokenFault::Character;
    return token.size() < kMinRestTokenChars ? TokenFault::Short : TokenFault::None;
}

QString characterRule()
{
    return QStringLiteral("a token may hold only the visible ASCII characters ! to ~, with no blank, control "
                          "character or non-ASCII byte inside");
}

// The token's folder opened for the file's use: the user's own, not writable by group or others.
// A link is followed only to such a folder. The file is then reached through the descriptor, so a
// folder swapped after the check is never used. -1 and why when refused.
int openTokenFolder(const QString& folder, QString& error)
{
    const QByteArray name = QFile::encodeName(folder);
    bool link = false;
    // Tried first without following a link, so that a link is noticed and can be named in the
    // messages below.
    int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // ENOTDIR may also come from a plain file, so lstat must confirm a link before the folder is
    // opened through it.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        link = true;
        fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = QStringLiteral("The REST token folder %1 cannot be opened: %2").arg(folder, systemError(errno));
        return -1;
    }
    // Asks the open descriptor, not the name, so the answers are about the very folder that will
    // be used. In the mode test, 0775 leaves 020 and is refused, while 0755 leaves 0 and passes.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        error = QStringLiteral("The REST token folder %1 is not a folder").arg(folder);
    else if (st.st_uid != geteuid())
        error = link ? QStringLiteral("The REST token folder %1 is a link to a folder not owned by this user").arg(folder)
                     : QStringLiteral("The REST token folder %1 is not owned by this user").arg(folder);
    else if (st.st_mode & 022)
        error = QStringLiteral("The REST token folder %1%2 may be written by others (mode %3): run chmod 700 on it")
                    .arg(folder, link ? QStringLiteral(" (a link)") : QString(), QString::number(st.st_mode & 07777, 8));
    // The text doubles as the failure flag, so the caller must pass error in empty.
    if (!error.isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes a new token in the folder under a temporary name and links it in place; an existing file
// wins.
QString makeTokenFile(int dir, const QString& path)
{
    const QByteArray token = newToken();
    if (token.isEmpty())
        return QStringLiteral("no random bytes from the kernel: %1").arg(systemError(errno));
    QByteArray temp;
    int raw = -1;
    // Only a name already taken is worth another try; any other failure would meet the next name
    // as well.
    for (int attempt = 0; raw < 0 && attempt < 16; ++attempt) {
        temp = ".rest-token." + newToken().left(8);
        // O_EXCL makes sure the file is a new one, and mode 0600 keeps it private from its first
        // moment.
        raw = ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0 && errno != EEXIST)
            break;
    }
    if (raw < 0)
        return QStringLiteral("cannot write in %1: %2").arg(QFileInfo(path).absolutePath(), systemError(errno));
    Fd fd(raw);
    // The bytes are flushed before the file gets its final name, so that name never leads to a
    // half-written token.
    const bool written = writeAll(fd.get(), token + '\n') && ::fsync(fd.get()) == 0;
    // Kept now because linkat and unlinkat may change errno before the messages are made.
    const int err = errno;
    // Unlike a rename, linkat fails with EEXIST instead of replacing a file that is already there.
    const bool linked = written && ::linkat(dir, temp.constData(), dir, kTokenName, 0) == 0;
    const int linkErr = errno;
    ::unlinkat(dir, temp.constData(), 0);
    if (!written)
        return QStringLiteral("cannot write %1: %2").arg(path, systemError(err));
    if (!linked && linkErr != EEXIST) // EEXIST: another start made it first
        return QStringLiteral("cannot write %1: %2").arg(path, systemError(linkErr));
    ::fsync(dir);
    // Success also when another start's file won: the token made here is dropped, and the caller
    // reads the one in place.
    return {};
}

// The token in the folder's file, or the reason it is refused.
RestToken readTokenFile(int dir, const QString& path)
{
    RestToken t;
    t.origin = path;
    // O_NOFOLLOW refuses a link under the token's name, and O_NONBLOCK keeps the open from waiting
    // for a writer if the name is a pipe.
    Fd fd(::openat(dir, kTokenName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
    // Any right for group or others refuses the file: 0640 leaves 040, while 0600 and 0400 leave
    // 0.
    if (st.st_mode & 077) {
        t.error = QStringLiteral("The REST token file %1 may be read by others (mode %2): run chmod 600 on it, or delete it to make a new one")
                      .arg(path, QString::number(st.st_mode & 0777, 8));
        return t;
    }
    // One byte more than the limit, so that a file of exactly 4096 bytes can be told from a longer
    // one.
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
        // Ends at the end of the file or when the buffer is full: a file of 5000 bytes stops at
        // 4097. A short read just goes round again.
        if (n == 0 || (got += n) == bytes.size())
            break;
    }
    bytes.truncate(got);
    // Takes off the newline makeTokenFile wrote, or blanks left by an editor.
    bytes = bytes.trimmed();
    // Uses the count from before the trimming, so a file over the limit is refused as holding no
    // token even if most of it is blank.
    const TokenFault fault = got > kMaxTokenFileBytes ? TokenFault::Empty : faultOf(bytes);
    if (fault == TokenFault::Empty) {
        t.error = QStringLiteral("The REST token file %1 holds no token: delete it to make a new one").arg(path);
        return t;
    }
    if (fault == TokenFault::Character) {
        t.error = QStringLiteral("The REST token file %1 holds no token: %2; delete it to make a new one").arg(path, characterRule());
        return t;
    }
    if (fault == TokenFault::Short) {
        t.error = QStringLiteral("The REST token file %1 holds a token of %2 characters, fewer than %3: delete it to make a new one")
                      .arg(path)
                      .arg(bytes.size())
                      .arg(kMinRestTokenChars);
        return t;
    }
    t.value = bytes;
    return t;
}

} // namespace

QString restTokenPath()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is ignored like an empty one, so the place never depends on the
    // current folder.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = homeFolder() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/VornServerDemo/") + QLatin1String(kTokenName));
}

RestToken loadRestToken()
{
    const QByteArray raw = qgetenv("VORN_REST_TOKEN");
    // A variable that is set decides alone: a faulty token there is reported, with no fall back to
    // the file. An empty variable counts as unset, but one holding only blanks is a fault.
    if (!raw.isEmpty()) {
        const QByteArray env = raw.trimmed();
        const QString origin = QStringLiteral("from VORN_REST_TOKEN");
        switch (faultOf(env)) {
        case TokenFault::Empty:
            return {{}, origin, QStringLiteral("The REST token in VORN_REST_TOKEN is blank: set a token, or unset the variable")};
        case TokenFault::Character:
            return {{}, origin, QStringLiteral("The REST token in VORN_REST_TOKEN is refused: %1").arg(characterRule())};
        case TokenFault::Short:
            return {{}, origin,
                    QStringLiteral("The REST token in VORN_REST_TOKEN has %1 characters, fewer than %2: set a longer one")
                        .arg(env.size())
                        .arg(kMinRestTokenChars)};
        case TokenFault::None:
            break;
        }
        return {env, origin, {}};
    }
    const QString path = restTokenPath();
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    struct stat st;
    // lstat sees the link itself, so a link that leads nowhere counts as present and is left for
    // openTokenFolder to refuse.
    if (::lstat(folderName.constData(), &st) != 0 && errno == ENOENT) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent))
            return {{}, path, QStringLiteral("The REST token file cannot be made: cannot make the folder %1").arg(parent)};
        // The last folder is made apart from its parents so that it gets mode 0700 at once. EEXIST
        // means it appeared meanwhile; openTokenFolder checks it either way.
        if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST)
            return {{}, path, QStringLiteral("The REST token file cannot be made: cannot make the folder %1: %2").arg(folder, systemError(errno))};
    }
    QString error;
    const Fd dir(openTokenFolder(folder, error));
    if (dir.get() < 0)
        return {{}, path, error};
    // Only a missing name leads to a new file. A link counts as present, and other errors are left
    // for readTokenFile to report.
    if (::fstatat(dir.get(), kTokenName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        if (const QString why = makeTokenFile(dir.get(), path); !why.isEmpty())
            return {{}, path, QStringLiteral("The REST token file cannot be made: ") + why};
    }
    return readTokenFile(dir.get(), path);
}

} // namespace vorn
