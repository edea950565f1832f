// Listings as an ordinary user sees them: the file service in a process of its own that runs as
// user 65534 when the tests run as root, asked over real HTTP on 127.0.0.1, its log records read
// from the wire. A folder that user may not read is gone around, with one warning, and everything
// else is listed.

#include "FileServiceTestSupport.h"
#include "RestTestClient.h"
#include "TestSupport.h"
#include "WirePeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using vorn::test::json;
using vorn::test::listed;
using vorn::test::RestTestClient;
using vorn::test::writeFile;

namespace {

constexpr uid_t kUser = 65534; // nobody
constexpr int kCannotDrop = 126;  // the child's exit code when it cannot become that user

// The file service server as an ordinary user; not started (port 0) where that cannot be had.
class UserServer {
public:
    UserServer(const QString& logEndpoint)
    {
        // A copy in a folder any user may read, so the user reaches it wherever the build is.
        if (!m_bin.isValid() || ::chmod(QFile::encodeName(m_bin.path()).constData(), 0755) != 0)
            return;
        const QString program = vorn::test::executableCopy(QStringLiteral(VORN_FILE_SERVICE_SERVER), m_bin.path(), QStringLiteral("file_service_server"));
        if (program.isEmpty())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(env);
        if (::geteuid() == 0) {
            m_process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
                    ::_exit(kCannotDrop); // never serve as root
            });
        }
        m_process.start(program, {logEndpoint});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(20000)) {
            const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(5000);
            m_cannotDrop = ended && m_process.exitCode() == kCannotDrop;
            return;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("ready "))
            m_port = line.mid(6).toInt();
    }
    ~UserServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    UserServer(const UserServer&) = delete;
    UserServer& operator=(const UserServer&) = delete;

    int port() const { return m_port; }
    bool cannotDrop() const { return m_cannotDrop; }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QTemporaryDir m_bin;
    QProcess m_process;
    int m_port = 0;
    bool m_cannotDrop = false;
};

class ListingAsAUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        // Open to every user but one folder, which holds a file and a folder of its own.
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("open/inner")));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("locked/hidden")));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("zlast")));
        writeFile(path("top.txt"), "top");
        writeFile(path("open/o.txt"), "ooooo");
        writeFile(path("open/inner/i.txt"), "i");
        writeFile(path("locked/secret.txt"), "secret");
        writeFile(path("zlast/z.txt"), "zz");
        ASSERT_EQ(::chmod(QFile::encodeName(path("locked")).constData(), 0), 0);
    }
    void TearDown() override { ::chmod(QFile::encodeName(path("locked")).constData(), 0755); }

    QString path(const char* name) const { return root + u'/' + QLatin1String(name); }

    // The warnings the server logged until its link is quiet.
    QStringList warnings()
    {
        QStringList out;
        for (const vorn::test::Received& r : peer.drain(500))
            if (r.level() == 2)
                out << r.text();
        return out;
    }

    vorn::test::WirePeer peer;
    QTemporaryDir tmp;
    QString root;
};

QStringList listedSorted(const QJsonObject& list)
{
    QStringList out = listed(list);
    out.sort();
    return out;
}

QJsonObject recordOf(const QJsonObject& list, const QString& path)
{
    for (const QJsonValue& v : list.value(QStringLiteral("files")).toArray())
        if (v.toObject().value(QStringLiteral("Fullfn")).toString() == path)
            return v.toObject();
    return {};
}

} // namespace

TEST_F(ListingAsAUser, AnUnreadableFolderIsGoneAroundWithOneWarning)
{
    UserServer server(peer.endpoint());
    if (server.cannotDrop())
        GTEST_SKIP() << "this process may not run a child as user " << kUser;
    ASSERT_NE(server.port(), 0) << "the server did not start: " << server.errors().toStdString();
    RestTestClient client(server.port());
    const auto post = [&](const char* op, const QByteArray& body) { return client.request("POST", std::string("/demo/FileService/") + op, body); };
    ASSERT_TRUE(peer.receiveText(QStringLiteral("connected"), 20000));

    // The folder the client names keeps its failure: the listing of it fails as a whole.
    const auto named = post("GetFiles", json({{"apath", path("locked")}, {"amask", ""}, {"recurse", true}}));
    if (named.status == 200)
        GTEST_SKIP() << "the server reads a folder of mode 000 here: it passes over permissions";
    EXPECT_EQ(named.status, 500) << named.body.constData();
    EXPECT_EQ(named.errorMessage(), QStringLiteral("Cannot open folder \"%1\". Permission denied").arg(path("locked")));
    warnings();

    const QString warning = QStringLiteral("Cannot open folder \"%1\". Permission denied").arg(path("locked"));
    struct Case {
        const char* name;
        const char* op;
        QByteArray body;
        QStringList listed; // sorted
        bool warns;
    };
    const Case cases[] = {
        {"GetFiles, recursive", "GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", true}}),
         {path("open/inner/i.txt"), path("open/o.txt"), path("top.txt"), path("zlast/z.txt")}, true},
        {"GetFiles", "GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", false}}), {path("top.txt")}, false},
        {"GetFolders, recursive", "GetFolders", json({{"apath", root}, {"recurse", true}}),
         {path("locked"), path("open"), path("open/inner"), path("zlast")}, true},
        {"GetFolders", "GetFolders", json({{"apath", root}, {"recurse", false}}), {path("locked"), path("open"), path("zlast")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = post(c.op, c.body);
        ASSERT_EQ(a.status, 200) << a.body.constData();
        const QJsonObject list = a.json();
        EXPECT_TRUE(list.value(QStringLiteral("Exists")).toBool());
        EXPECT_EQ(listedSorted(list), c.listed);
        if (c.listed.contains(path("locked"))) {
            // Listed as what it is, with the size its files cannot give.
            const QJsonObject locked = recordOf(list, path("locked"));
            EXPECT_TRUE(locked.value(QStringLiteral("fExists")).toBool());
            EXPECT_TRUE(locked.value(QStringLiteral("IsDir")).toBool());
            EXPECT_EQ(locked.value(QStringLiteral("Size")).toInt(), -1);
            EXPECT_EQ(recordOf(list, path("open")).value(QStringLiteral("Size")).toInt(), 5);
        }
        EXPECT_EQ(warnings(), c.warns ? QStringList{warning} : QStringList());
    }

    // Described on its own too: the record, not a failure.
    const auto described = post("GetFile", json({{"afile", path("locked")}}));
    ASSERT_EQ(described.status, 200) << described.body.constData();
    EXPECT_TRUE(described.json().value(QStringLiteral("fExists")).toBool());
    EXPECT_TRUE(described.json().value(QStringLiteral("IsDir")).toBool());
    EXPECT_EQ(described.json().value(QStringLiteral("Size")).toInt(), -1);
    EXPECT_EQ(described.json().value(QStringLiteral("Fullfn")).toString(), path("locked"));
    EXPECT_EQ(warnings(), QStringList{warning});
}
