/*
 * Checks where loadRestToken takes the REST token from, when it makes one, which ones it refuses,
 * and that tRestServer runs only with an accepted token. The fixture points the config folder at a
 * new temporary one and clears VORN_REST_TOKEN, so a test begins with no token from either source.
 * A test then sets the variable or writes the file with chosen bytes and mode, and loads again,
 * since each load looks at the current state. A refusal shows as an empty value plus an error that
 * names the source but not the content. The environment belongs to the whole process, so it has to
 * be set before a load and cleared afterwards.
 */
#include "RestTestClient.h"
#include "TestSupport.h"

#include "server/files/RestServerWrapper.h"
#include "server/files/RestToken.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::RestTestClient;

namespace {

// A private config folder and no token in the environment.
class TokenFile : public ::testing::Test {
protected:
    // Without this redirection the tests would read, overwrite or create the token file of the
    // user who runs them.
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qunsetenv("VORN_REST_TOKEN");
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString path() const { return config.filePath(QStringLiteral("VornServerDemo/rest-token")); }
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky. If stat fails, the zeroed struct gives mode 0, which matches none of the expected
    // modes.
    static mode_t modeOf(const QString& p)
    {
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        return st.st_mode & 07777;
    }
    QString folder() const { return config.filePath(QStringLiteral("VornServerDemo")); }
    // Puts exactly these bytes in the token file. The folder is forced to 0700, because a folder
    // others may write is refused itself and would hide the reason a case is after. The file's
    // mode is set last, since the umask shapes a new file's mode and an existing file keeps its
    // old one. Opening with WriteOnly truncates, so nothing of an earlier case remains.
    void write(const QByteArray& bytes, mode_t mode)
    {
        QDir().mkpath(folder());
        ::chmod(QFile::encodeName(folder()).constData(), 0700);
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ::chmod(QFile::encodeName(path()).constData(), mode);
    }

    QTemporaryDir config;
};

} // namespace

TEST_F(TokenFile, MadeAtFirstStartPrivateAndReused)
{
    EXPECT_EQ(restTokenPath(), path());
    const RestToken first = loadRestToken();
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    EXPECT_EQ(first.origin, path());
    EXPECT_EQ(first.value.size(), 43) << "32 bytes in base64url without padding";
    // 32 bytes are 256 bits, and at 6 bits a character they need 43 characters. With the abort
    // flag a single invalid character makes the decoded result empty, so a size of 32 also proves
    // that the alphabet is right.
    EXPECT_EQ(QByteArray::fromBase64(first.value, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors).size(), 32);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(config.filePath(QStringLiteral("VornServerDemo"))), 0700u);
    // Hidden entries are included, so that a leftover temporary file with a leading dot would be
    // found too.
    EXPECT_EQ(QDir(config.filePath(QStringLiteral("VornServerDemo"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("rest-token")})
        << "no temporary file left";

    const RestToken second = loadRestToken();
    EXPECT_EQ(second.value, first.value);
    EXPECT_NE(loadRestToken().value, QByteArray()) << "made once, read since";
}

TEST_F(TokenFile, EnvironmentWinsWhenNotEmpty)
{
    qputenv("VORN_REST_TOKEN", "from-the-environment");
    RestToken t = loadRestToken();
    EXPECT_EQ(t.value, QByteArray("from-the-environment"));
    EXPECT_EQ(t.origin, QStringLiteral("from VORN_REST_TOKEN"));
    EXPECT_FALSE(QFile::exists(path())) << "no file is made while the variable names the token";
    // A variable that is set but empty counts as not set: the load falls back to the file, which
    // does not exist yet and is made now with 43 characters.
    qputenv("VORN_REST_TOKEN", "");
    t = loadRestToken();
    EXPECT_EQ(t.origin, path());
    EXPECT_EQ(t.value.size(), 43);
    qunsetenv("VORN_REST_TOKEN");
}

TEST_F(TokenFile, RefusedFiles)
{
    // The content "abc" would also be too short for a token, yet the first two cases expect the
    // message about the mode, so the mode is judged before the content. 4097 bytes is one more
    // than a file may have; the end of this test reads one of exactly 4096.
    const struct {
        const char* name;
        QByteArray content;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"group may read", "abc\n", 0640, "may be read by others"},
        {"others may read", "abc\n", 0604, "may be read by others"},
        {"empty", "", 0600, "holds no token"},
        {"blank", " \n", 0600, "holds no token"},
        {"two words", "ab cd\n", 0600, "holds no token"},
        {"longer than 4096 bytes", QByteArray(4097, 'a'), 0600, "holds no token"},
    };
    for (const auto& c : cases) {
        write(c.content, c.mode);
        const RestToken t = loadRestToken();
        EXPECT_TRUE(t.value.isEmpty()) << c.name;
        EXPECT_TRUE(t.error.contains(QLatin1String(c.says))) << c.name << ": " << t.error.toStdString();
        EXPECT_TRUE(t.error.contains(path())) << c.name;
        EXPECT_FALSE(t.error.contains(QLatin1String("abc"))) << "the content is never shown";
    }
    // What is left after trimming has 16 characters, the shortest length accepted.
    write(" abcdefghijklmnop\n", 0600);
    EXPECT_EQ(loadRestToken().value, QByteArray("abcdefghijklmnop")) << "a private file is read, trimmed";
    write(QByteArray(4096, 'a'), 0600);
    EXPECT_EQ(loadRestToken().value, QByteArray(4096, 'a')) << "a file of 4096 bytes is read whole";
}

// The token file's folder: $XDG_CONFIG_HOME when it is an absolute path, else the .config folder of
// $HOME, else of the user's home in the password database.
TEST_F(TokenFile, ThePathFollowsXdgConfigHomeThenTheHomeFolder)
{
    const QByteArray home = qgetenv("HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so a flag
    // has to remember which it was.
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    // Copied at once, because the record belongs to the C library and a later getpwuid call may
    // overwrite it.
    const QString userHome = QFile::decodeName(pw->pw_dir);
    // An absolute XDG_CONFIG_HOME wins; a relative or empty one is passed over in favour of HOME.
    // With both unset the password database decides. cleanPath matters there for a home of "/",
    // where joining gives "//.config" but "/.config" is expected.
    const struct {
        const char* xdg; // null: unset
        const char* home;
        QString path;
    } cases[] = {
        {"/x/config", "/h", QStringLiteral("/x/config/VornServerDemo/rest-token")},
        {"x/config", "/h", QStringLiteral("/h/.config/VornServerDemo/rest-token")},
        {"", "/h", QStringLiteral("/h/.config/VornServerDemo/rest-token")},
        {nullptr, nullptr, QDir::cleanPath(userHome + QStringLiteral("/.config/VornServerDemo/rest-token"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg)
            qputenv("XDG_CONFIG_HOME", c.xdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        if (c.home)
            qputenv("HOME", c.home);
        else
            qunsetenv("HOME");
        EXPECT_EQ(restTokenPath(), c.path);
    }
    // If HOME was not set at the beginning, nothing needs doing: the last case has left it unset.
    if (hadHome)
        qputenv("HOME", home);
}

TEST_F(TokenFile, FileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    // Mode 0600 rules out a refusal for the permissions, so the owner is the only thing about the
    // file's access that can be wrong. The expected message also shows that the owner is judged
    // before the length of "abc".
    write("abc\n", 0600);
    ASSERT_EQ(::chown(QFile::encodeName(path()).constData(), 65534, 65534), 0);
    const RestToken t = loadRestToken();
    EXPECT_TRUE(t.value.isEmpty());
    EXPECT_TRUE(t.error.contains(QLatin1String("not owned by this user"))) << t.error.toStdString();
}

TEST_F(TokenFile, RefusedTokenKeepsTheServerStopped)
{
    tRestServer server;
    server.setName(QStringLiteral("demo"));
    server.setPort(0);
    server.setServerURL(QStringLiteral("http://127.0.0.1:0/demo"));
    // An empty value with an error is the form a refused load returns. LoadServer does not throw
    // for it but leaves the server stopped, and setActive cannot get past it later.
    server.setToken(RestToken{{}, path(), QStringLiteral("refused")});
    server.LoadServer();
    EXPECT_FALSE(server.active());
    server.setActive(true);
    EXPECT_FALSE(server.active()) << "the window's start button cannot start it either";
}

TEST_F(TokenFile, TokensShorterThanSixteenAreRefused)
{
    const QByteArray fifteen(15, 'k');
    const QByteArray sixteen(16, 'k');
    // One below and exactly at the limit, for both sources, so that neither can have a rule of its
    // own.
    const struct {
        const char* name;
        bool fromEnvironment;
        QByteArray token;
        bool accepted;
    } cases[] = {
        {"environment, 1", true, "x", false},
        {"environment, 15", true, fifteen, false},
        {"environment, 16", true, sixteen, true},
        {"file, 1", false, "x", false},
        {"file, 15", false, fifteen, false},
        {"file, 16", false, sixteen, true},
    };
    for (const auto& c : cases) {
        if (c.fromEnvironment) {
            qputenv("VORN_REST_TOKEN", c.token);
        } else {
            // The variable wins over the file, so one left from an earlier case would keep the
            // file from being read.
            qunsetenv("VORN_REST_TOKEN");
            // The newline is trimmed before counting: 15 characters and a newline make 16 bytes
            // and are still refused.
            write(c.token + '\n', 0600);
        }
        const RestToken t = loadRestToken();
        if (c.accepted) {
            EXPECT_TRUE(t.error.isEmpty()) << c.name << ": " << t.error.toStdString();
            EXPECT_EQ(t.value, c.token) << c.name;
            continue;
        }
        EXPECT_TRUE(t.value.isEmpty()) << c.name;
        EXPECT_TRUE(t.error.contains(QStringLiteral("characters, fewer than 16"))) << c.name << ": " << t.error.toStdString();
        EXPECT_TRUE(t.error.contains(c.fromEnvironment ? QStringLiteral("VORN_REST_TOKEN") : path())) << c.name;
        // A one-character token may well be a letter of the path or the message.
        if (c.token.size() > 1) {
            EXPECT_FALSE(t.error.contains(QLatin1String(c.token))) << "the token is never shown";
        }
    }
    qunsetenv("VORN_REST_TOKEN");
}

// Both sources: surrounding blanks are trimmed; inside, only visible ASCII (! to ~) is accepted; the
// length counts what is left. A refusal names the rule and never the token.
TEST_F(TokenFile, TokensAreTrimmedAndHoldOnlyVisibleAscii)
{
    // Two halves of 8 let a case put a bad character in the middle. They also let the check below
    // notice a message that shows only the part before or after that character.
    const QByteArray half = "Kq7-Tk9_", other = "Zp2xWm4R"; // 16 characters together
    const QByteArray sixteen = half + other;
    const char* rule = "visible ASCII characters ! to ~";
    // An empty "accepted" marks a refusal, and an empty "says" one whose wording depends on the
    // source. Fifteen characters and a blank are 16 bytes as given but 15 once trimmed. Eight
    // two-byte letters are 16 bytes as well, so a count of bytes would let them pass; the message
    // expected is the one about visible ASCII.
    const struct {
        const char* name;
        QByteArray given;
        QByteArray accepted; // empty: refused
        const char* says;    // of a refusal
    } cases[] = {
        {"trailing blank", sixteen + ' ', sixteen, ""},
        {"trailing newline", sixteen + '\n', sixteen, ""},
        {"trailing CR LF", sixteen + "\r\n", sixteen, ""},
        {"leading tab and blank", "\t " + sixteen, sixteen, ""},
        {"the first and last visible characters", "!" + sixteen.mid(1, 14) + "~", "!" + sixteen.mid(1, 14) + "~", ""},
        {"16 characters", sixteen, sixteen, ""},
        {"15 characters", sixteen.left(15), {}, "15 characters, fewer than 16"},
        {"15 characters and a trailing blank", sixteen.left(15) + ' ', {}, "15 characters, fewer than 16"},
        {"control character inside", half + '\x01' + other, {}, rule},
        {"carriage return inside", half + '\r' + other, {}, rule},
        {"DEL inside", half + '\x7f' + other, {}, rule},
        {"blank inside", half + ' ' + other, {}, rule},
        {"non-ASCII letter", half + "\xC3\xA4" + other, {}, rule},
        {"eight two-byte letters", QByteArray("\xC3\xA9").repeated(8), {}, rule},
        {"blanks only", " \t ", {}, ""},
    };
    // Each case goes through both sources, which must agree on what they accept and differ only in
    // how they name themselves.
    for (const bool fromEnvironment : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(fromEnvironment ? "environment, " : "file, ") + c.name);
            if (fromEnvironment) {
                qputenv("VORN_REST_TOKEN", c.given);
            } else {
                qunsetenv("VORN_REST_TOKEN");
                write(c.given, 0600);
            }
            const RestToken t = loadRestToken();
            if (!c.accepted.isEmpty()) {
                EXPECT_TRUE(t.error.isEmpty()) << t.error.toStdString();
                EXPECT_EQ(t.value, c.accepted);
                continue;
            }
            EXPECT_TRUE(t.value.isEmpty());
            EXPECT_FALSE(t.error.isEmpty());
            EXPECT_TRUE(t.error.contains(fromEnvironment ? QStringLiteral("VORN_REST_TOKEN") : path())) << t.error.toStdString();
            if (*c.says) {
                EXPECT_TRUE(t.error.contains(QLatin1String(c.says))) << t.error.toStdString();
            } else {
                // Only the case of blanks alone gets here: the variable is then called blank,
                // while a file is said to hold no token.
                EXPECT_TRUE(t.error.contains(fromEnvironment ? QStringLiteral("is blank") : QStringLiteral("holds no token"))) << t.error.toStdString();
            }
            // Looking for each half on its own catches a partly quoted token as well. The
            // 15-character cases are covered too, as they contain the first half in full.
            EXPECT_FALSE(t.error.contains(QLatin1String(half)) || t.error.contains(QLatin1String(other))) << "the token is never shown";
            EXPECT_FALSE(t.error.contains(QString::fromUtf8("\xC3\xA9\xC3\xA9"))) << "the token is never shown";
            // Control characters from the token must not reach the message either, as they could
            // garble or split a line where it is shown.
            EXPECT_FALSE(t.error.toUtf8().contains('\x01') || t.error.toUtf8().contains('\r'));
        }
    }
    qunsetenv("VORN_REST_TOKEN");
}

// What the program does at start: the server takes the token loaded, and runs only with one it accepts.
TEST_F(TokenFile, ServerStartsOnlyWithATokenOfSixteenOrMore)
{
    for (const int length : {15, 16}) {
        const QByteArray token(length, 't');
        qputenv("VORN_REST_TOKEN", token);
        const int port = test::freePort();
        tRestServer server;
        server.setServerURL(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        // The result is handed over as it is, error included; the server keeps it, and the refusal
        // can be read back from token() below.
        server.setToken(loadRestToken());
        server.LoadServer();
        if (length < 16) {
            EXPECT_FALSE(server.active());
            EXPECT_TRUE(server.token().error.contains(QStringLiteral("fewer than 16")));
            continue;
        }
        ASSERT_TRUE(server.active());
        RestTestClient client(port);
        // The same unknown path is asked twice. Without the token the answer is 401, so the token
        // is checked before the path is looked up; with it the 404 shows that the token was
        // accepted and only the path is wrong.
        EXPECT_EQ(client.request("GET", "/demo/Nothing/Here").status, 401);
        EXPECT_EQ(client.request("GET", "/demo/Nothing/Here", {}, {{"Authorization", "Bearer " + token.toStdString()}}).status, 404);
    }
    qunsetenv("VORN_REST_TOKEN");
}

TEST_F(TokenFile, UnsafeFoldersAreRefused)
{
    // Giving a folder to another user takes root, so those cases are left out for anyone else.
    const bool root = ::geteuid() == 0;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // The sticky bit does not excuse a folder open to all, since others can still create entries
    // in it. The last case is wrong in both owner and mode and expects the message about the
    // owner, so the owner is judged first.
    const struct {
        const char* name;
        bool needsRoot;
        bool link;          // the folder is a link to a folder elsewhere
        mode_t mode;        // of the folder (or the folder linked to)
        uid_t owner;        // 0: this user
        const char* says;   // empty: accepted
    } cases[] = {
        {"private", false, false, 0700, 0, ""},
        {"others may write", false, false, 0777, 0, "may be written by others (mode 777)"},
        {"group may write", false, false, 0770, 0, "may be written by others (mode 770)"},
        {"sticky and open to all", false, false, 01777, 0, "may be written by others"},
        {"another user's", true, false, 0700, 65534, "is not owned by this user"},
        {"link to a private folder", false, true, 0700, 0, ""},
        {"link to a folder others may write", false, true, 0777, 0, "(a link) may be written by others"},
        {"link to another user's folder", true, true, 0777, 65534, "is a link to a folder not owned by this user"},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !root)
            continue;
        // A link case gets a folder of its own, named after the case with hyphens for blanks, such
        // as "link-to-a-private-folder". Other cases use the config folder itself.
        const QString target = c.link ? elsewhere.filePath(QString::fromLatin1(c.name).replace(u' ', u'-')) : folder();
        // Clears what the previous case left. A link has to be removed as a link, because a
        // recursive removal would go through it and empty the folder it points to.
        if (QFileInfo(folder()).isSymLink())
            QFile::remove(folder());
        else
            QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target)) << c.name;
        if (c.link) {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder()).constData()), 0) << c.name;
        }
        // Set explicitly, because the umask would take bits away from the mode mkpath gives. This
        // has to come before the load, which judges the folder as it finds it.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0) << c.name;
        if (c.owner != 0) {
            ASSERT_EQ(::chown(QFile::encodeName(target).constData(), c.owner, c.owner), 0) << c.name;
        }
        const RestToken t = loadRestToken();
        if (*c.says == '\0') {
            EXPECT_TRUE(t.error.isEmpty()) << c.name << ": " << t.error.toStdString();
            // An accepted folder is empty at this point, so a token of 43 characters means that a
            // new file was made in it, through the link where there is one.
            EXPECT_EQ(t.value.size(), 43) << c.name;
            continue;
        }
        EXPECT_TRUE(t.value.isEmpty()) << c.name;
        EXPECT_TRUE(t.error.contains(QLatin1String(c.says))) << c.name << ": " << t.error.toStdString();
        // The message names the configured path even when the fault lies in the folder behind a
        // link.
        EXPECT_TRUE(t.error.contains(folder())) << c.name;
        // Looking in the target rather than at the link finds a file in either kind of case.
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/rest-token"))) << c.name << ": nothing made in a refused folder";
    }
}
