#include "server/files/RestServerWrapper.h"
#include "server/files/RestToken.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorn;

namespace {

// A private config folder and no token in the environment.
class TokenFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qunsetenv("VORN_REST_TOKEN");
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString path() const { return config.filePath(QStringLiteral("VornServerDemo/rest-token")); }
    static mode_t modeOf(const QString& p)
    {
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        return st.st_mode & 07777;
    }
    void write(const QByteArray& bytes, mode_t mode)
    {
        QDir().mkpath(config.filePath(QStringLiteral("VornServerDemo")));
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
    EXPECT_EQ(QByteArray::fromBase64(first.value, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors).size(), 32);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(config.filePath(QStringLiteral("VornServerDemo"))), 0700u);
    EXPECT_EQ(QDir(config.filePath(QStringLiteral("VornServerDemo"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("rest-token")})
        << "no temporary file left";

    const RestToken second = loadRestToken();
    EXPECT_EQ(second.value, first.value);
    EXPECT_NE(loadRestToken().value, QByteArray()) << "made once, read since";
}

TEST_F(TokenFile, EnvironmentWinsWhenNotEmpty)
{
    qputenv("VORN_REST_TOKEN", "from-env");
    RestToken t = loadRestToken();
    EXPECT_EQ(t.value, QByteArray("from-env"));
    EXPECT_EQ(t.origin, QStringLiteral("from VORN_REST_TOKEN"));
    EXPECT_FALSE(QFile::exists(path())) << "no file is made while the variable names the token";
    qputenv("VORN_REST_TOKEN", "");
    t = loadRestToken();
    EXPECT_EQ(t.origin, path());
    EXPECT_EQ(t.value.size(), 43);
    qunsetenv("VORN_REST_TOKEN");
}

TEST_F(TokenFile, RefusedFiles)
{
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
    };
    for (const auto& c : cases) {
        write(c.content, c.mode);
        const RestToken t = loadRestToken();
        EXPECT_TRUE(t.value.isEmpty()) << c.name;
        EXPECT_TRUE(t.error.contains(QLatin1String(c.says))) << c.name << ": " << t.error.toStdString();
        EXPECT_TRUE(t.error.contains(path())) << c.name;
        EXPECT_FALSE(t.error.contains(QLatin1String("abc"))) << "the content is never shown";
    }
    write("abc\n", 0600);
    EXPECT_EQ(loadRestToken().value, QByteArray("abc")) << "a private file is read, trimmed";
}

TEST_F(TokenFile, FileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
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
    server.setToken(RestToken{{}, path(), QStringLiteral("refused")});
    server.LoadServer();
    EXPECT_FALSE(server.active());
    server.setActive(true);
    EXPECT_FALSE(server.active()) << "the window's start button cannot start it either";
}
