// The file service over real HTTP on 127.0.0.1, in temporary folders.

#include "FileServiceTestSupport.h"
#include "RestTestClient.h"
#include "TestSupport.h"
#include "WirePeer.h"

#include "server/files/FileServiceImplementation.h"
#include "server/files/RestServerWrapper.h"
#include "server/files/WalkAhead.h"
#include "server/rest/RestJson.h"

#include "core/DateTimeText.h"
#include "core/DescriptorBudget.h"
#include "core/ExePath.h"
#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "persistence/TAO.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::json;
using vorn::test::listed;
using vorn::test::RestTestClient;
using vorn::test::writeFile;

namespace {

const QString kFileMembers = QStringLiteral(
    "$id,fAOName,AOIcon,fn,info,Fullfn,fExists,Size,attr,IsDir,fonclient,fDownloaded,fError,dlskipped,"
    "WriteTimeS,AccessTimeS,CreateTimeS,CheckTimeS,svWriteTime,svAccessTime,svCreateTime,svCheckTime");

// The member names of the objects at one indentation, in the order written (answers are indented
// 4 blanks per level).
QStringList memberNames(const QByteArray& body, int level)
{
    QStringList out;
    static const QRegularExpression member(QStringLiteral("^( *)\"([^\"]+)\":"));
    for (const QByteArray& line : body.split('\n')) {
        const auto m = member.match(QString::fromUtf8(line));
        if (m.hasMatch() && m.captured(1).size() == 4 * level && !out.contains(m.captured(2)))
            out << m.captured(2);
    }
    return out;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Sets a path's access and write times (UTC seconds and milliseconds).
void setTimes(const QString& path, qint64 atimeSec, int atimeMs, qint64 mtimeSec, int mtimeMs)
{
    timespec t[2];
    t[0].tv_sec = atimeSec;
    t[0].tv_nsec = atimeMs * 1000000L;
    t[1].tv_sec = mtimeSec;
    t[1].tv_nsec = mtimeMs * 1000000L;
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, AT_SYMLINK_NOFOLLOW), 0);
}

QString today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// Lowers or raises, on the calling thread, the effective rights to pass over file permissions;
// threads started meanwhile inherit the state. False when it cannot be changed.
bool permissionOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const quint32 bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective |= bits & data[0].permitted;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

// New contents being written in a folder by this process (the server runs in it): files open here
// that have no name yet, or a hidden name of their own.
int contentsBeingWritten(const QString& folder)
{
    int n = 0;
    const QByteArray prefix = QFile::encodeName(folder);
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t len = readlink(("/proc/self/fd/" + fd.toStdString()).c_str(), target, sizeof target);
        const QByteArray t(target, len > 0 ? len : 0);
        if (t.startsWith(prefix + "/#") || t.startsWith(prefix + "/.upload-"))
            ++n;
    }
    return n;
}

std::string encoded(const QString& text)
{
    return QUrl::toPercentEncoding(text).toStdString();
}

class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerFileServiceImplementation();
        createostel();
        VornLog::Disconnect();
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(peer.endpoint(), QStringLiteral("test"));
        ASSERT_TRUE(peer.receiveText(QStringLiteral("connected")));
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path();
        port = test::freePort();
        server.setServerURL(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        server.LoadServer();
        client = std::make_unique<RestTestClient>(port);
        setFileServiceDataDir(QString());
        setFileServiceURL(QString());
    }
    void TearDown() override
    {
        client.reset();
        server.setActive(false);
        setFileServiceDataDir(QString());
        setFileServiceURL(QString());
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    RestTestClient::Answer post(const char* op, const QByteArray& body)
    {
        return client->request("POST", std::string("/demo/FileService/") + op, body);
    }
    QJsonObject postJson(const char* op, const QByteArray& body, int status = 200)
    {
        const auto a = post(op, body);
        EXPECT_EQ(a.status, status) << op << " " << a.body.constData();
        return a.json();
    }
    RestTestClient::Answer upload(const QString& afile, const QByteArray& body)
    {
        return client->request("POST", "/demo/FileService/Uploadfile?afile=" + encoded(afile), body);
    }

    // The texts logged until the link is quiet.
    QStringList logged()
    {
        QStringList out;
        for (const test::Received& r : peer.drain(300))
            out << r.text();
        return out;
    }

    QString path(const QString& name) const { return root + u'/' + name; }
    QString path(const char* name) const { return path(QString::fromUtf8(name)); }

    // A tree: root/{a.txt,B.TXT,ab.txt,c.log,x.txt,y.dat,README}, sub/d.txt, sub/deeper/e.txt, empty/
    void makeTree()
    {
        for (const char* n : {"a.txt", "B.TXT", "ab.txt", "c.log", "x.txt", "y.dat", "README"})
            writeFile(path(QLatin1String(n)), QByteArray(n));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("sub/deeper")));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("empty")));
        writeFile(path(QStringLiteral("sub/d.txt")), "dddd");
        writeFile(path(QStringLiteral("sub/deeper/e.txt")), "eeeee");
    }

    test::WirePeer peer;
    QTemporaryDir tmp;
    QString root;
    int port = 0;
    tRestServer server;
    std::unique_ptr<RestTestClient> client;
};

// The reference listing: the system's order of each folder, a subfolder's contents where it is met.
void referenceWalk(const QString& folder, bool recurse, bool folders, const QRegularExpression& names, QStringList& out)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString p = folder + u'/' + info.fileName();
        if (info.isDir() == folders && names.match(info.fileName()).hasMatch())
            out << p;
        if (recurse && info.isDir() && !info.isSymLink())
            referenceWalk(p, recurse, folders, names, out);
    }
}

} // namespace

TEST_F(FileServiceTest, GetFileDescribesAFileWithEveryMemberInOrder)
{
    const QString file = path(QStringLiteral("a.txt"));
    writeFile(file, "hello");
    // 2023-06-29 14:05:07.250 and 14:05:00 UTC (the tests run in UTC)
    setTimes(file, 1688047500, 0, 1688047507, 250);

    const auto a = post("GetFile", json({{"afile", file}}));
    ASSERT_EQ(a.status, 200) << a.body.constData();
    EXPECT_EQ(memberNames(a.body, 1).join(u','), kFileMembers);
    EXPECT_TRUE(a.body.startsWith("{\n    \"$id\": 1,\n")) << a.body.constData();
    const QJsonObject o = a.json();
    EXPECT_EQ(o.value(QStringLiteral("fAOName")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("AOIcon")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("fn")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("info")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("Fullfn")).toString(), file);
    EXPECT_EQ(o.value(QStringLiteral("fExists")).toBool(), true);
    EXPECT_EQ(o.value(QStringLiteral("Size")).toInteger(), 5);
    EXPECT_EQ(o.value(QStringLiteral("attr")).toInt(), 32);
    EXPECT_EQ(o.value(QStringLiteral("IsDir")).toBool(), false);
    for (const char* flag : {"fonclient", "fDownloaded", "dlskipped"})
        EXPECT_EQ(o.value(QLatin1String(flag)), QJsonValue(false)) << flag;
    EXPECT_EQ(o.value(QStringLiteral("fError")).toString(), QString());
    EXPECT_EQ(o.value(QStringLiteral("svWriteTime")).toString(), QStringLiteral("2023-06-29T14:05:07.250"));
    EXPECT_EQ(o.value(QStringLiteral("WriteTimeS")).toString(), QStringLiteral("6/29/2023 2:05:07 PM"));
    EXPECT_EQ(o.value(QStringLiteral("svAccessTime")).toString(), QStringLiteral("2023-06-29T14:05"));
    EXPECT_EQ(o.value(QStringLiteral("AccessTimeS")).toString(), QStringLiteral("6/29/2023 2:05:00 PM"));
    EXPECT_TRUE(o.value(QStringLiteral("svCheckTime")).toString().startsWith(today()));
    EXPECT_FALSE(o.value(QStringLiteral("CheckTimeS")).toString().isEmpty());
    EXPECT_FALSE(o.value(QStringLiteral("CreateTimeS")).toString().isEmpty());
    EXPECT_TRUE(o.value(QStringLiteral("svCreateTime")).toString().startsWith(QStringLiteral("20")));
}

TEST_F(FileServiceTest, GetFileOfMissingPathsFoldersAndSpecialFiles)
{
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("folder/inner")));
    writeFile(path(QStringLiteral("folder/one")), "123");
    writeFile(path(QStringLiteral("folder/two")), "4567");
    writeFile(path(QStringLiteral("folder/inner/big")), QByteArray(100, 'x'));
    writeFile(path(QStringLiteral(".hidden")), "h");
    ASSERT_EQ(chmod(QFile::encodeName(path(QStringLiteral(".hidden"))).constData(), 0444), 0);
    ASSERT_EQ(symlink("nowhere", QFile::encodeName(path(QStringLiteral("dangling"))).constData()), 0);

    struct Case {
        const char* name;
        QString afile;
        bool exists;
        bool isDir;
        qint64 size;
        int attr;
        bool checkTimeText;
    };
    const Case cases[] = {
        {"missing file", path(QStringLiteral("missing")), false, false, 0, 0, false},
        {"empty path", QString(), false, false, 0, 0, false},
        {"folder: size of its own files", path(QStringLiteral("folder")), true, true, 7, 16, false},
        {"folder with a trailing slash", path(QStringLiteral("folder/")), true, true, 7, 16, false},
        {"hidden read-only file", path(QStringLiteral(".hidden")), true, false, 1, 1 | 2 | 32, true},
        {"dangling link exists, size unreadable", path(QStringLiteral("dangling")), true, false, -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = post("GetFile", json({{"afile", c.afile}}));
        ASSERT_EQ(a.status, 200) << a.body.constData();
        EXPECT_EQ(memberNames(a.body, 1).join(u','), kFileMembers);
        const QJsonObject o = a.json();
        EXPECT_EQ(o.value(QStringLiteral("fExists")).toBool(), c.exists);
        EXPECT_EQ(o.value(QStringLiteral("IsDir")).toBool(), c.isDir);
        EXPECT_EQ(o.value(QStringLiteral("Size")).toInteger(), c.size);
        EXPECT_EQ(o.value(QStringLiteral("attr")).toInt(), c.attr);
        EXPECT_EQ(o.value(QStringLiteral("Fullfn")).toString(), c.exists ? c.afile : QString());
        EXPECT_EQ(o.value(QStringLiteral("CheckTimeS")).toString().isEmpty(), !c.checkTimeText);
        EXPECT_TRUE(o.value(QStringLiteral("svCheckTime")).toString().startsWith(today()));
        if (!c.exists) {
            EXPECT_EQ(o.value(QStringLiteral("svWriteTime")).toString(), QStringLiteral("1899-12-30"));
            EXPECT_EQ(o.value(QStringLiteral("WriteTimeS")).toString(), QString());
        } else {
            EXPECT_FALSE(o.value(QStringLiteral("WriteTimeS")).toString().isEmpty());
        }
    }
}

TEST_F(FileServiceTest, GetFilesMasksAndRecursion)
{
    makeTree();
    // Names that begin with dots are names like any other.
    writeFile(path(".hidden"), "h");
    writeFile(path("..two"), "t");
    struct Case {
        const char* mask;
        bool recurse;
        const char* pattern; // names the reference listing keeps
    };
    const Case cases[] = {
        {"", false, ".*"},
        {"*.*", false, ".*"},
        {"*.TXT", false, "(?i)^.*\\.txt$"},
        {"?.txt", false, "(?i)^.\\.txt$"},
        {"[xy].txt", false, "^[xy]\\.txt$"},
        {"[xy].*", false, "^[xy]\\..*$"},
        {"[!a-b]*.txt", false, "(?i)^[^ab].*\\.txt$"},
        {"[w-y].*", false, "^[w-y]\\..*$"},
        {"a.txt.bak", false, "^a\\.txt\\.bak$"}, // longer than a name it begins with
        {"*.txt", true, "(?i)^.*\\.txt$"},
        {"", true, ".*"},
        {"nothing*", true, "^nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + (c.recurse ? " recursive" : ""));
        const auto a = post("GetFiles", json({{"apath", root}, {"amask", QLatin1String(c.mask)}, {"recurse", c.recurse}}));
        ASSERT_EQ(a.status, 200) << a.body.constData();
        const QJsonObject o = a.json();
        QStringList expected;
        referenceWalk(root, c.recurse, false, QRegularExpression(QLatin1String(c.pattern)), expected);
        EXPECT_EQ(listed(o), expected);
        EXPECT_EQ(o.value(QStringLiteral("Exists")).toBool(), true);
        EXPECT_EQ(o.value(QStringLiteral("root")).toString(), root);
        EXPECT_EQ(o.value(QStringLiteral("Checktime")).toString(), QStringLiteral("1899-12-30"));
        // "$id": the list has 1, its records 2, 3, ... in order.
        EXPECT_EQ(o.value(QStringLiteral("$id")).toInt(), 1);
        const QJsonArray files = o.value(QStringLiteral("files")).toArray();
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(files[i].toObject().value(QStringLiteral("$id")).toInt(), i + 2);
    }
    // A recursive listing holds the files of every level, each in full.
    const QJsonObject all = postJson("GetFiles", json({{"apath", root}, {"amask", "*.txt"}, {"recurse", true}}));
    EXPECT_TRUE(listed(all).contains(path(QStringLiteral("sub/deeper/e.txt"))));
    EXPECT_EQ(listed(all).size(), 6);
    // A folder named with a trailing slash: one slash before each name, at every level.
    const QJsonObject slashed = postJson("GetFiles", json({{"apath", root + u'/'}, {"amask", "*.txt"}, {"recurse", true}}));
    EXPECT_EQ(listed(slashed), listed(all));
}

TEST_F(FileServiceTest, GetFilesAnswerShapeAndItsLog)
{
    makeTree();
    logged();
    const auto a = post("GetFiles", json({{"apath", path(QStringLiteral("sub"))}, {"amask", ""}, {"recurse", false}}));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(memberNames(a.body, 1).join(u','), QStringLiteral("$id,fAOName,AOIcon,fn,info,files,root,Exists,Checktime"));
    EXPECT_EQ(memberNames(a.body, 3).join(u','), kFileMembers);
    const QJsonObject record = a.json().value(QStringLiteral("files")).toArray().at(0).toObject();
    EXPECT_EQ(record.value(QStringLiteral("Fullfn")).toString(), path(QStringLiteral("sub/d.txt")));
    EXPECT_EQ(record.value(QStringLiteral("Size")).toInt(), 4);
    EXPECT_EQ(logged(), (QStringList{QStringLiteral("GetFiles = ") + path(QStringLiteral("sub")), path(QStringLiteral("sub/d.txt")),
                                     path(QStringLiteral("sub/d.txt"))}));

    struct Case {
        const char* name;
        QString apath;
        bool exists;
        const char* root;
    };
    const Case cases[] = {
        {"a file", path(QStringLiteral("a.txt")), false, ""},
        {"a missing path", path(QStringLiteral("nope")), false, ""},
        {"an empty folder", path(QStringLiteral("empty")), true, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject o = postJson("GetFiles", json({{"apath", c.apath}, {"amask", "*.*"}, {"recurse", true}}));
        EXPECT_EQ(o.value(QStringLiteral("Exists")).toBool(), c.exists);
        EXPECT_EQ(o.value(QStringLiteral("root")).toString(), *c.root ? path(QLatin1String(c.root)) : QString());
        EXPECT_EQ(o.value(QStringLiteral("files")), QJsonValue(QJsonArray()));
    }
}

// Each record of a listing has the time texts of its own file, as GetFile writes them for it
// alone: also where the file before it had other times, or the same second at midnight sharp.
TEST_F(FileServiceTest, EachListedFileHasItsOwnTimeTexts)
{
    struct File {
        const char* name;
        qint64 atime;
        int atimeMs;
        qint64 mtime;
        int mtimeMs;
        const char* writeText;
        const char* accessText;
    };
    struct Case {
        const char* folder;
        File files[2];
    };
    // 2023-06-29 00:00:00 UTC (the tests run in UTC)
    constexpr qint64 kMidnight = 1687996800;
    const Case cases[] = {
        {"apart", {{"one", 1688047500, 0, 1688047507, 250, "6/29/2023 2:05:07 PM", "6/29/2023 2:05:00 PM"},
                   {"two", 1000000020, 0, 1000000000, 0, "9/9/2001 1:46:40 AM", "9/9/2001 1:47:00 AM"}}},
        {"midnight", {{"sharp", kMidnight, 0, kMidnight, 0, "6/29/2023", "6/29/2023"},
                      {"after", kMidnight, 500, kMidnight, 500, "6/29/2023 12:00:00 AM", "6/29/2023 12:00:00 AM"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_TRUE(QDir(root).mkdir(QLatin1String(c.folder)));
        const QString folder = path(c.folder);
        for (const File& f : c.files) {
            // The second file is made in another second, so the creation times differ too (file
            // times come from a coarser clock, a few milliseconds behind).
            if (&f != c.files) {
                const qint64 second = QDateTime::currentSecsSinceEpoch();
                QElapsedTimer timer;
                timer.start();
                while (QDateTime::currentSecsSinceEpoch() == second && timer.elapsed() < 2000)
                    QThread::msleep(10);
                QThread::msleep(50);
            }
            const QString file = folder + u'/' + QLatin1String(f.name);
            writeFile(file, f.name);
            setTimes(file, f.atime, f.atimeMs, f.mtime, f.mtimeMs);
        }
        const QJsonArray files = postJson("GetFiles", json({{"apath", folder}, {"amask", ""}, {"recurse", false}}))
                                     .value(QStringLiteral("files"))
                                     .toArray();
        ASSERT_EQ(files.size(), 2);
        QSet<QString> createTexts;
        for (const QJsonValue& v : files) {
            const QJsonObject listed = v.toObject();
            const QString file = listed.value(QStringLiteral("Fullfn")).toString();
            SCOPED_TRACE(file.toStdString());
            const QJsonObject alone = postJson("GetFile", json({{"afile", file}}));
            for (const char* member : {"WriteTimeS", "AccessTimeS", "CreateTimeS", "svWriteTime", "svAccessTime", "svCreateTime"})
                EXPECT_EQ(listed.value(QLatin1String(member)).toString(), alone.value(QLatin1String(member)).toString()) << member;
            const File& f = c.files[file.endsWith(QLatin1String(c.files[0].name)) ? 0 : 1];
            EXPECT_EQ(listed.value(QStringLiteral("WriteTimeS")).toString(), QLatin1String(f.writeText));
            EXPECT_EQ(listed.value(QStringLiteral("AccessTimeS")).toString(), QLatin1String(f.accessText));
            createTexts.insert(listed.value(QStringLiteral("CreateTimeS")).toString());
        }
        EXPECT_EQ(createTexts.size(), 2) << "creation times a second apart";
    }
}

TEST_F(FileServiceTest, RecursionNeverFollowsFolderLinks)
{
    makeTree();
    ASSERT_EQ(symlink(QFile::encodeName(root).constData(), QFile::encodeName(path(QStringLiteral("sub/loop"))).constData()), 0);
    ASSERT_EQ(symlink(QFile::encodeName(path(QStringLiteral("sub"))).constData(), QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);

    const QJsonObject files = postJson("GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", true}}));
    QStringList expected;
    referenceWalk(root, true, false, QRegularExpression(QStringLiteral(".*")), expected);
    EXPECT_EQ(listed(files), expected);
    EXPECT_EQ(listed(files).size(), 9);

    const QJsonObject folders = postJson("GetFolders", json({{"apath", root}, {"recurse", true}}));
    expected.clear();
    referenceWalk(root, true, true, QRegularExpression(QStringLiteral(".*")), expected);
    EXPECT_EQ(listed(folders), expected);
    // The links are listed as folders and described through themselves.
    EXPECT_TRUE(listed(folders).contains(path(QStringLiteral("sub/loop"))));
    EXPECT_TRUE(listed(folders).contains(path(QStringLiteral("link"))));
    EXPECT_EQ(listed(folders).size(), 5);
    EXPECT_TRUE(folders.value(QStringLiteral("Checktime")).toString().startsWith(today()));
    for (const QJsonValue& v : folders.value(QStringLiteral("files")).toArray())
        EXPECT_TRUE(v.toObject().value(QStringLiteral("IsDir")).toBool());

    const QJsonObject flat = postJson("GetFolders", json({{"apath", root}, {"recurse", false}}));
    EXPECT_EQ(listed(flat).size(), 3); // sub, empty, link
    // Every folder could be read and summed (the empty one to 0): nothing to warn of.
    for (const test::Received& r : peer.drain(300))
        EXPECT_NE(r.level(), 2) << r.text().toStdString();
    const QJsonObject missing = postJson("GetFolders", json({{"apath", path(QStringLiteral("nope"))}, {"recurse", false}}));
    EXPECT_EQ(missing.value(QStringLiteral("Checktime")).toString(), QStringLiteral("1899-12-30"));
    EXPECT_FALSE(missing.value(QStringLiteral("Exists")).toBool());
}

TEST_F(FileServiceTest, ReadingOperationsAnswerTheirFailuresWith500)
{
    makeTree();
    const auto bad = post("GetFiles", json({{"apath", root}, {"amask", "[ab"}, {"recurse", false}}));
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.errorCode(), QStringLiteral("MaskException"));
    EXPECT_EQ(bad.errorMessage(), QStringLiteral("'[ab' is an invalid mask at (1)"));
    EXPECT_TRUE(logged().contains(QStringLiteral("ModuleException '[ab' is an invalid mask at (1)")));

    // The folder the client names, without read permission: its listing fails as a whole. The
    // server's threads run without the right to pass over it.
    client.reset();
    server.setActive(false);
    ASSERT_TRUE(permissionOverride(false));
    server.setActive(true);
    client = std::make_unique<RestTestClient>(port);
    ASSERT_EQ(chmod(QFile::encodeName(path(QStringLiteral("sub"))).constData(), 0), 0);
    struct Case {
        const char* op;
        QByteArray body;
    };
    const Case cases[] = {
        {"GetFiles", json({{"apath", path("sub")}, {"amask", ""}, {"recurse", false}})},
        {"GetFiles", json({{"apath", path("sub")}, {"amask", ""}, {"recurse", true}})},
        {"GetFolders", json({{"apath", path("sub")}, {"recurse", false}})},
        {"GetFolders", json({{"apath", path("sub")}, {"recurse", true}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        const auto a = post(c.op, c.body);
        EXPECT_EQ(a.status, 500) << a.body.constData();
        EXPECT_EQ(a.errorCode(), QStringLiteral("InOutError"));
        EXPECT_EQ(a.errorMessage(), QStringLiteral("Cannot open folder \"%1\". Permission denied").arg(path("sub")));
    }
    // Listing the folder around it without descending still works.
    EXPECT_EQ(post("GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", false}})).status, 200);
    chmod(QFile::encodeName(path(QStringLiteral("sub"))).constData(), 0755);
    client.reset();
    server.setActive(false);
    permissionOverride(true);
}

namespace {

// The subfolder removed, with all it holds, as a walk is about to open it.
QString g_removeAt;
std::atomic<int> g_removals{0};

void removeAtFolder(const QString& folder)
{
    if (folder == g_removeAt && QDir(folder).exists() && QDir(folder).removeRecursively())
        ++g_removals;
}

} // namespace

// A subfolder removed after its folder was read and before the walk opens it is gone around: the
// listing answers 200 with everything else, the folder (where folders are listed) with the facts
// read before and Size -1, and one warning for it.
TEST_F(FileServiceTest, ASubfolderRemovedDuringAListingIsGoneAround)
{
    writeFile(path("a.txt"), "aa");
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("stay")));
    writeFile(path("stay/s.txt"), "sss");
    const QString gone = path("gone");
    const QString warning = QStringLiteral("Cannot open folder \"%1\". No such file or directory").arg(gone);
    struct Case {
        const char* name;
        const char* op;
        QByteArray body;
        QStringList listed; // sorted
    };
    const Case cases[] = {
        {"GetFiles, recursive", "GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", true}}),
         {path("a.txt"), path("stay/s.txt")}},
        {"GetFolders, recursive", "GetFolders", json({{"apath", root}, {"recurse", true}}), {gone, path("stay")}},
        {"GetFolders", "GetFolders", json({{"apath", root}, {"recurse", false}}), {gone, path("stay")}},
    };
    g_removeAt = gone;
    files::setBeforeOpeningFolder(removeAtFolder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("gone/deeper")));
        writeFile(path("gone/g.txt"), "gggg");
        writeFile(path("gone/deeper/d.txt"), "d");
        g_removals = 0;
        logged();
        const auto a = post(c.op, c.body);
        ASSERT_EQ(g_removals.load(), 1) << "the walk never opened the folder";
        ASSERT_EQ(a.status, 200) << a.body.constData();
        QStringList names = listed(a.json());
        names.sort();
        EXPECT_EQ(names, c.listed);
        for (const QJsonValue& v : a.json().value(QStringLiteral("files")).toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("Fullfn")).toString() == gone) {
                EXPECT_TRUE(o.value(QStringLiteral("fExists")).toBool());
                EXPECT_EQ(o.value(QStringLiteral("Size")).toInt(), -1);
            } else if (o.value(QStringLiteral("Fullfn")).toString() == path("stay")) {
                EXPECT_EQ(o.value(QStringLiteral("Size")).toInt(), 3);
            }
        }
        QStringList warnings;
        for (const test::Received& r : peer.drain(300))
            if (r.level() == 2)
                warnings << r.text();
        EXPECT_EQ(warnings, QStringList{warning});
    }
    files::setBeforeOpeningFolder(nullptr);
}

TEST_F(FileServiceTest, RenameDeleteCreate)
{
    makeTree();
    logged();
    struct Case {
        const char* name;
        const char* op;
        QByteArray body;
        int status;
        QJsonValue value; // {"value": ...} answers
        const char* fullfn; // object answers
    };
    const Case cases[] = {
        {"rename", "RenameFile", json({{"afile", path("a.txt")}, {"aNewFile", path("sub/moved.txt")}}), 200, {}, "sub/moved.txt"},
        {"rename onto an existing file", "RenameFile", json({{"afile", path("ab.txt")}, {"aNewFile", path("x.txt")}}), 404, {}, nullptr},
        {"rename a folder", "RenameFile", json({{"afile", path("empty")}, {"aNewFile", path("empty2")}}), 404, {}, nullptr},
        {"rename a missing file", "RenameFile", json({{"afile", path("gone")}, {"aNewFile", path("gone2")}}), 404, {}, nullptr},
        {"delete", "DeleteFile", json({{"afile", path("c.log")}}), 200, true, nullptr},
        {"delete again", "DeleteFile", json({{"afile", path("c.log")}}), 200, false, nullptr},
        {"delete a folder", "DeleteFile", json({{"afile", path("empty")}}), 200, false, nullptr},
        {"create a text file", "CreateTextFile", json({{"afile", path("new.txt")}, {"acontent", QStringLiteral("h\u00e4")}}), 200, {}, "new.txt"},
        {"replace a text file", "CreateTextFile", json({{"afile", path("x.txt")}, {"acontent", "new"}}), 200, {}, "x.txt"},
        {"create a folder", "CreateDir", json({{"apath", path("n1/n2/n3")}}), 200, {}, "n1/n2/n3"},
        {"create it again", "CreateDir", json({{"apath", path("n1/n2/n3")}}), 200, {}, "n1/n2/n3"},
        {"upper-case member names", "CreateDir", json({{"APATH", path("n4")}}), 200, {}, "n4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = post(c.op, c.body);
        ASSERT_EQ(a.status, c.status) << a.body.constData();
        if (c.status == 404) {
            EXPECT_EQ(a.errorMessage(), QStringLiteral("Requested entity does not exist"));
        } else if (c.fullfn) {
            EXPECT_EQ(a.json().value(QStringLiteral("Fullfn")).toString(), path(QLatin1String(c.fullfn)));
        } else {
            EXPECT_EQ(a.json().value(QStringLiteral("value")), c.value);
        }
    }
    // None of these is a failure that is logged.
    EXPECT_TRUE(logged().filter(QStringLiteral(" = ")).isEmpty());

    EXPECT_FALSE(QFile::exists(path("a.txt")));
    EXPECT_EQ(readFile(path("sub/moved.txt")), "a.txt");
    EXPECT_EQ(readFile(path("ab.txt")), "ab.txt");
    EXPECT_EQ(readFile(path("x.txt")), "new");
    EXPECT_EQ(readFile(path("new.txt")), QByteArray("h\xC3\xA4"));
    EXPECT_TRUE(QFileInfo(path("empty")).isDir());
    EXPECT_TRUE(QFileInfo(path("n1/n2/n3")).isDir());

    const QJsonObject created = postJson("CreateTextFile", json({{"afile", path("size.txt")}, {"acontent", QStringLiteral("h\u00e4")}}));
    EXPECT_EQ(created.value(QStringLiteral("Size")).toInt(), 3);
    const QJsonObject dir = postJson("CreateDir", json({{"apath", path("n1")}}));
    EXPECT_TRUE(dir.value(QStringLiteral("IsDir")).toBool());
    EXPECT_TRUE(dir.value(QStringLiteral("CheckTimeS")).toString().isEmpty());
}

TEST_F(FileServiceTest, CreateFailuresAreLoggedAndAnswer404)
{
    makeTree();
    logged();
    const QString inMissing = path(QStringLiteral("no/such/file.txt"));
    EXPECT_EQ(post("CreateTextFile", json({{"afile", inMissing}, {"acontent", "x"}})).status, 404);
    EXPECT_EQ(post("CreateDir", json({{"apath", path(QStringLiteral("a.txt/below"))}})).status, 404);
    const QStringList texts = logged();
    EXPECT_EQ(texts.filter(QStringLiteral("CreateTextFile ") + inMissing + QStringLiteral(" = ")).size(), 1) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts.filter(QStringLiteral("Create Directory ") + path(QStringLiteral("a.txt/below")) + QStringLiteral(" = ")).size(), 1);
}

TEST_F(FileServiceTest, UploadThenDownloadByteForByte)
{
    QByteArray big(5 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator rng(14);
    for (qsizetype i = 0; i < big.size(); i += 4) {
        const quint32 v = rng.generate();
        memcpy(big.data() + i, &v, std::min<qsizetype>(4, big.size() - i));
    }
    const QString file = path(QStringLiteral("big.bin"));
    const auto up = upload(file, big);
    ASSERT_EQ(up.status, 200);
    EXPECT_EQ(up.json().value(QStringLiteral("value")), QJsonValue(true));
    EXPECT_EQ(readFile(file), big);

    const auto down = post("DownloadFile", json({{"afile", file}}));
    ASSERT_EQ(down.status, 200);
    EXPECT_EQ(down.header("content-length"), std::to_string(big.size()));
    EXPECT_TRUE(down.body == big);

    // Replacing keeps the file's permissions and leaves no other file behind.
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0640), 0);
    EXPECT_EQ(upload(file, "small").json().value(QStringLiteral("value")), QJsonValue(true));
    EXPECT_EQ(readFile(file), "small");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("big.bin")});
}

TEST_F(FileServiceTest, AFileThatShrinksWhileSentEndsTheConnection)
{
    const QString file = path(QStringLiteral("shrinks.bin"));
    const qint64 size = 64 * 1024 * 1024;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.open(boost::asio::ip::tcp::v4());
    socket.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    const QByteArray body = json({{"afile", file}});
    const std::string request = "POST /demo/FileService/DownloadFile HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.toStdString();
    boost::asio::write(socket, boost::asio::buffer(request));
    char block[65536];
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::size_t n = socket.read_some(boost::asio::buffer(block));
        head.append(block, n);
    }
    ASSERT_NE(head.find("Content-Length: " + std::to_string(size)), std::string::npos) << head.substr(0, 200);
    ASSERT_EQ(truncate(QFile::encodeName(file).constData(), 1024 * 1024), 0);
    qint64 received = qint64(head.size() - head.find("\r\n\r\n") - 4);
    boost::system::error_code ec;
    while (!ec)
        received += qint64(socket.read_some(boost::asio::buffer(block), ec));
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    EXPECT_LT(received, size);
}

TEST_F(FileServiceTest, DownloadAnswers)
{
    writeFile(path(QStringLiteral("empty.bin")), {});
    writeFile(path(QStringLiteral("one")), "1");
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("folder")));
    struct Case {
        const char* name;
        QString afile;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"one byte", path(QStringLiteral("one")), 200, "1"},
        {"empty file", path(QStringLiteral("empty.bin")), 204, {}},
        {"missing file", path(QStringLiteral("missing")), 204, {}},
        {"folder", path(QStringLiteral("folder")), 204, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = post("DownloadFile", json({{"afile", c.afile}}));
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
    }
    EXPECT_TRUE(logged().filter(QStringLiteral("Downloadfile")).isEmpty());
}

TEST_F(FileServiceTest, UploadFailuresAnswerFalseAndKeepTheOldFile)
{
    writeFile(path(QStringLiteral("keep.txt")), "old");
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("folder")));
    logged();
    struct Case {
        const char* name;
        QString afile;
    };
    const Case cases[] = {
        {"missing folder", path(QStringLiteral("no/such.txt"))},
        {"a folder", path(QStringLiteral("folder"))},
        {"an empty path", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = upload(c.afile, "data");
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.json().value(QStringLiteral("value")), QJsonValue(false));
        EXPECT_EQ(logged().filter(QStringLiteral("Uploadfile ") + c.afile + QStringLiteral(" = Cannot create file")).size(), 1);
    }
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder"))).isDir());

    // A body cut off midway: the operation never runs (the body is received whole first), the old
    // file stays as it was, and nothing else is left behind.
    {
        RestTestClient raw(port);
        raw.sendRaw("POST /demo/FileService/Uploadfile?afile=" + encoded(path(QStringLiteral("keep.txt")))
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\n\r\n" + std::string(256 * 1024, 'n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.txt")}); // spooled unnamed
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(logged().filter(QStringLiteral("Uploadfile ") + path(QStringLiteral("keep.txt"))).isEmpty());
    EXPECT_EQ(readFile(path(QStringLiteral("keep.txt"))), "old");
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(contentsBeingWritten(root), 0);
}

TEST_F(FileServiceTest, TwoUploadsToOneFileAtOnce)
{
    // A body still arriving touches nothing: another upload to the same file goes through meanwhile,
    // and the upload whose body is whole last is the one that stays.
    const QString file = path(QStringLiteral("shared.bin"));
    writeFile(file, "old");
    const std::string first(1024 * 1024, 'f');
    const std::size_t part = 256 * 1024;
    RestTestClient slow(port);
    slow.sendRaw("POST /demo/FileService/Uploadfile?afile=" + encoded(file) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                 + std::to_string(first.size()) + "\r\n\r\n" + first.substr(0, part));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 1);

    EXPECT_EQ(upload(file, "second").json().value(QStringLiteral("value")), QJsonValue(true));
    EXPECT_EQ(readFile(file), "second");

    slow.sendRaw(first.substr(part));
    const auto a = slow.read();
    EXPECT_EQ(a.json().value(QStringLiteral("value")), QJsonValue(true));
    EXPECT_EQ(readFile(file), QByteArray::fromStdString(first));
}

TEST_F(FileServiceTest, UploadWithGeneratedNames)
{
    const QString store = path(QStringLiteral("store"));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("store")));
    setFileServiceDataDir(store);
    setFileServiceURL(QStringLiteral("http://files.example/up"));
    static const QRegularExpression guid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    struct Case {
        const char* ext;
        const char* suffix; // after the GUID
    };
    const Case cases[] = {{".txt", ".txt"}, {"txt", ".txt"}, {"tar.gz", "tar.gz"}, {"", "."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const auto a = client->request("POST", "/demo/FileService/UploadfileAUtoName?aExt=" + encoded(QLatin1String(c.ext)), "body");
        ASSERT_EQ(a.status, 200) << a.body.constData();
        EXPECT_EQ(memberNames(a.body, 1).join(u','), QStringLiteral("$id,fAOName,AOIcon,fn,info,FullFN,URL,Error"));
        const QJsonObject o = a.json();
        const QString full = o.value(QStringLiteral("FullFN")).toString();
        ASSERT_TRUE(full.startsWith(store + u'/')) << full.toStdString();
        const QString name = full.mid(store.size() + 1);
        EXPECT_TRUE(guid.match(name).hasMatch()) << name.toStdString();
        EXPECT_EQ(name.mid(36), QLatin1String(c.suffix));
        EXPECT_EQ(o.value(QStringLiteral("URL")).toString(), QStringLiteral("http://files.example/up/") + name);
        EXPECT_EQ(o.value(QStringLiteral("Error")).toString(), QString());
        EXPECT_EQ(readFile(full), "body");
    }
    const int stored = int(QDir(store).entryList(QDir::Files).size());
    for (const char* refused : {"/x", "../x", "a\\b", "x%00y"}) {
        SCOPED_TRACE(refused);
        const std::string ext = refused == std::string("x%00y") ? refused : encoded(QLatin1String(refused));
        const QJsonObject o = client->request("POST", "/demo/FileService/UploadfileAUtoName?aExt=" + ext, "body").json();
        EXPECT_EQ(o.value(QStringLiteral("Error")).toString(), QStringLiteral("Error"));
        EXPECT_EQ(o.value(QStringLiteral("FullFN")).toString(), QString());
        EXPECT_EQ(o.value(QStringLiteral("URL")).toString(), QString());
    }
    EXPECT_EQ(QDir(store).entryList(QDir::Files).size(), stored);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("store")});

    // A folder given with its trailing slash: one slash before the name.
    setFileServiceDataDir(store + u'/');
    const QString slashed = client->request("POST", "/demo/FileService/UploadfileAUtoName?aExt=txt", "body").json().value(QStringLiteral("FullFN")).toString();
    EXPECT_TRUE(slashed.startsWith(store + u'/') && !slashed.startsWith(store + QStringLiteral("//"))) << slashed.toStdString();
    EXPECT_EQ(readFile(slashed), "body");

    // A folder that cannot be written: "Error".
    setFileServiceDataDir(path(QStringLiteral("missing")));
    EXPECT_EQ(client->request("POST", "/demo/FileService/UploadfileAUtoName?aExt=txt", "body").json().value(QStringLiteral("Error")).toString(),
              QStringLiteral("Error"));
}

TEST_F(FileServiceTest, UrlOfAStoredPath)
{
    struct Case {
        const char* dir;
        const char* url;
        const char* fn;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", "/A1.txt", "/A1.txt"},
        {"/data/Up", "http://h/f", "/DATA/up/A1.txt", "http://h/f/A1.txt"},
        {"/data/up", "http://h/f", "/other/A1.txt", "/other/A1.txt"},
        {"/data/up", "", "\\data\\up\\x\\A1.txt", "/data/up/x/A1.txt"},
    };
    for (const Case& c : cases) {
        setFileServiceDataDir(QLatin1String(c.dir));
        setFileServiceURL(QLatin1String(c.url));
        EXPECT_EQ(fntoURL(QLatin1String(c.fn)), QLatin1String(c.expected)) << c.fn;
    }
}

TEST_F(FileServiceTest, ParametersServerDirAndFreedResults)
{
    struct Case {
        const char* method;
        std::string target;
        QByteArray body;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"POST", "/demo/FileService/GetFile", "{}", 400, "Missing value for parameter \"afile\""},
        {"POST", "/demo/FileService/GetFiles", json({{"apath", root}, {"amask", ""}}), 400, "Missing value for parameter \"recurse\""},
        {"POST", "/demo/FileService/Uploadfile", "x", 400, "Missing value for parameter \"afile\""},
        {"POST", "/demo/FileService/UploadfileAUtoName", "x", 400, "Missing value for parameter \"aExt\""},
        {"POST", "/demo/FileService/GetServerDir", "{}", 405, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto a = client->request(c.method, c.target, c.body);
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        if (c.message) {
            EXPECT_EQ(a.errorMessage(), QLatin1String(c.message));
        }
    }

    logged();
    const auto dir = client->request("GET", "/demo/FileService/GetServerDir", {}, {{"wsg", "G-1"}});
    ASSERT_EQ(dir.status, 200);
    EXPECT_EQ(dir.json().value(QStringLiteral("value")).toString(), exeDir());
    EXPECT_FALSE(exeDir().endsWith(u'/'));
    client->request("GET", "/demo/FileService/GetServerDir");
    EXPECT_EQ(logged(), (QStringList{QStringLiteral("GUID from rest server = G-1"), QStringLiteral("GUID from rest server = ")}));

    // Every result object leaves the named-object list once the answer is written.
    makeTree();
    const int before = AO()->count();
    postJson("GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", true}}));
    postJson("GetFile", json({{"afile", root}}));
    postJson("CreateTextFile", json({{"afile", path(QStringLiteral("t.txt"))}, {"acontent", "t"}}));
    client->request("POST", "/demo/FileService/UploadfileAUtoName?aExt=/", "x");
    // The objects are freed just after the answer is written.
    for (int i = 0; i < 100 && AO()->count() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(AO()->count(), before);
}

namespace {

// An answer with the times a listing takes at the moment it is made written as "*".
QByteArray withoutCheckTimes(QByteArray body)
{
    static const QRegularExpression times(QStringLiteral(R"x(("(?:svCheckTime|CheckTimeS|Checktime)": )"[^"]*")x"));
    return QString::fromUtf8(body).replace(times, QStringLiteral(R"x(\1"*")x")).toUtf8();
}

void makeEntry(const QByteArray& path, int kind)
{
    switch (kind) {
    case 0: ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.constData(); break;
    case 1: ASSERT_EQ(::mkfifo(path.constData(), 0644), 0) << path.constData(); break;
    default: {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0640);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, path.constData(), std::size_t(path.size() % 7)), path.size() % 7);
        ::close(fd);
    }
    }
}

} // namespace

// A listing answered over HTTP goes out as it is found (chunked once it is large) with the same
// bytes as the listing built whole, for every kind of entry.
TEST_F(FileServiceTest, AStreamedListingHasTheBytesOfTheWholeAnswer)
{
    makeTree();
    const QByteArray r = QFile::encodeName(root);
    makeEntry(r + "/pad", 0);
    for (int i = 0; i < 500; ++i)
        makeEntry(r + "/pad/file" + QByteArray::number(i) + ".txt", 2);
    makeEntry(r + "/n\xE9.txt", 2);              // no UTF-8
    makeEntry(r + "/d\xE9", 0);                  // a folder with no UTF-8 name
    makeEntry(r + "/d\xE9/inner \"q\"\\.txt", 2); // quote and backslash
    makeEntry(r + "/\xC3\xA9t\xC3\xA9.txt", 2);  // UTF-8
    makeEntry(r + "/\x7F\xC2\x80.txt", 2);        // the last ASCII character, the first after it
    makeEntry(r + "/.hidden", 2);
    makeEntry(r + "/fifo", 1);
    ASSERT_EQ(::symlink("a.txt", (r + "/to-file").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", (r + "/dangling").constData()), 0);
    ASSERT_EQ(::symlink("sub", (r + "/to-folder").constData()), 0);
    setTimes(path("a.txt"), 1000000000, 0, 1000000000, 500);
    // Times whose texts leave parts out: a whole second, a whole minute, midnight, before 1970.
    setTimes(path("ab.txt"), 1000000020, 0, 1000000000, 0);
    tm midnight{};
    midnight.tm_year = 2003 - 1900;
    midnight.tm_mon = 4;
    midnight.tm_mday = 6;
    midnight.tm_isdst = -1;
    setTimes(path("c.log"), std::mktime(&midnight), 0, std::mktime(&midnight) + 61, 7);
    setTimes(path("x.txt"), -1000000000, 250, -1000000000, 0);
    {
        // Folders read once, so reading them again leaves their access times alone.
        TFileService service;
        for (tbsFileList* warm : {service.GetFiles(root, QString(), true), service.GetFolders(root, true)}) {
            qDeleteAll(warm->Ffiles->items());
            delete warm;
        }
    }

    struct Case {
        const char* op;
        QByteArray body;
        bool large;
    };
    const Case cases[] = {
        {"GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", true}}), true},
        {"GetFiles", json({{"apath", root}, {"amask", "*.txt"}, {"recurse", false}}), false},
        {"GetFiles", json({{"apath", path("pad")}, {"amask", ""}, {"recurse", false}}), true},
        {"GetFolders", json({{"apath", root}, {"recurse", true}}), false},
        {"GetFiles", json({{"apath", path("empty")}, {"amask", ""}, {"recurse", true}}), false},
        {"GetFiles", json({{"apath", path("nope")}, {"amask", ""}, {"recurse", true}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const auto a = post(c.op, c.body);
        ASSERT_EQ(a.status, 200) << a.body.left(300).constData();
        EXPECT_EQ(a.header("transfer-encoding") == "chunked", c.large);

        const QJsonObject args = QJsonDocument::fromJson(c.body).object();
        TFileService service;
        tbsFileList* whole = std::string(c.op) == "GetFiles"
                                 ? service.GetFiles(args.value(u"apath").toString(), args.value(u"amask").toString(), args.value(u"recurse").toBool())
                                 : service.GetFolders(args.value(u"apath").toString(), args.value(u"recurse").toBool());
        const QByteArray expected = rest::objectAnswer(whole);
        qDeleteAll(whole->Ffiles->items());
        delete whole;
        const QByteArray got = withoutCheckTimes(a.body), want = withoutCheckTimes(expected);
        EXPECT_EQ(got.size(), want.size());
        const qsizetype at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
        EXPECT_EQ(at, got.size()) << "first difference: " << got.mid(std::max<qsizetype>(0, at - 200), 300).constData()
                                  << "\n----\n" << want.mid(std::max<qsizetype>(0, at - 200), 300).constData();
        if (c.large) {
            EXPECT_GT(a.body.size(), 256 * 1024);
        }
    }
    // Names the temporary folder's own clean-up cannot spell.
    ::unlink((r + "/n\xE9.txt").constData());
    ::unlink((r + "/d\xE9/inner \"q\"\\.txt").constData());
    ::rmdir((r + "/d\xE9").constData());
}

// A listing that fails after part of it was sent cuts the connection: the client never takes the
// part for a whole answer. Before anything was sent, the failure is the usual 500.
namespace {

// The subfolder at which a walk fails as if the process were out of descriptors.
QString g_failAt;

void failAtFolder(const QString& folder)
{
    if (folder == g_failAt)
        throw EInOutError(QStringLiteral("Cannot open folder \"%1\". Too many open files").arg(folder));
}

} // namespace

// A listing that fails once its answer has begun (the walk stops at a failure it does not go
// around) cuts the connection: the client cannot take a short answer for a whole one.
TEST_F(FileServiceTest, AStreamedListingThatFailsCutsTheConnection)
{
    const QByteArray r = QFile::encodeName(root);
    makeEntry(r + "/x", 0);
    for (int i = 0; i < 1000; ++i)
        makeEntry(r + "/x/f" + QByteArray::number(i), 2);
    for (int i = 0; i < 10; ++i)
        makeEntry(r + "/x/s" + QByteArray::number(i), 0);
    // The subfolder the walk meets last, and how many files come before it.
    QByteArray last;
    int before = 0, files = 0;
    {
        DIR* d = ::opendir((r + "/x").constData());
        ASSERT_NE(d, nullptr);
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name.startsWith('f')) {
                ++files;
            } else if (name.startsWith('s')) {
                last = name;
                before = files;
            }
        }
        ::closedir(d);
    }
    ASSERT_GE(before, 500) << "this folder's order puts its last subfolder too early";

    logged();
    g_failAt = root + QStringLiteral("/x/") + QString::fromLatin1(last);
    files::setBeforeOpeningFolder(failAtFolder);
    EXPECT_THROW(post("GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", true}})), boost::system::system_error);
    files::setBeforeOpeningFolder(nullptr);
    // Every entry found before the failure was reported, with its two log records.
    EXPECT_EQ(logged().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(root) + QStringLiteral("/x/f"))).size(), 2 * before);

    // Failing in the first folder, which the client named: nothing was sent yet.
    client.reset();
    server.setActive(false);
    ASSERT_TRUE(permissionOverride(false));
    server.setActive(true);
    client = std::make_unique<RestTestClient>(port);
    ASSERT_EQ(::chmod((r + "/x/" + last).constData(), 0), 0);
    const auto early = post("GetFiles", json({{"apath", path(QLatin1String("x/") + QLatin1String(last))}, {"amask", ""}, {"recurse", true}}));
    EXPECT_EQ(early.status, 500);
    EXPECT_EQ(early.errorCode(), QStringLiteral("InOutError"));
    // The server goes on serving.
    EXPECT_EQ(post("GetFiles", json({{"apath", root}, {"amask", ""}, {"recurse", false}})).status, 200);

    ::chmod((r + "/x/" + last).constData(), 0755);
    client.reset();
    server.setActive(false);
    permissionOverride(true);
}

namespace {

// Descriptors of this process open on something under folder.
int descriptorsUnder(const QString& folder)
{
    int n = 0;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        n += QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd).startsWith(folder);
    return n;
}

// A tree of folders of files under folder, created directly.
void makeFiles(const QByteArray& folder, int folders, int files)
{
    makeEntry(folder, 0);
    for (int d = 0; d < folders; ++d) {
        const QByteArray sub = folder + "/d" + QByteArray::number(d);
        makeEntry(sub, 0);
        for (int f = 0; f < files; ++f)
            makeEntry(sub + "/file" + QByteArray::number(f) + ".txt", 2);
    }
}

// The folders walks are about to open; with g_holding set, each walk waits there until it is
// cleared (10 s at most).
std::atomic<int> g_opening{0};
std::atomic<bool> g_holding{false};

void countOpening(const QString&)
{
    ++g_opening;
    for (int i = 0; i < 1000 && g_holding.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

// A client that leaves in the middle of a long listing: the walk running ahead of the answer stops,
// its threads end and its folders are closed; the server goes on serving.
TEST_F(FileServiceTest, AListingWhoseClientLeavesStopsItsWalk)
{
    VornLog::SetLogLevel(TvlLogLevel::Warning); // no log records per entry: the listing runs at full speed
    makeFiles(QFile::encodeName(path("big")), 20, 1000);
    ASSERT_EQ(files::walksAhead(), 0);

    // A consumer that is slow with the first entry (until the walk reached the last of the 20
    // folders of 1,000 files, 5 s at most) and then stops: the walk runs ahead no further than its
    // queue's room, a few folders, and never walks the rest of the tree.
    g_opening = 0;
    files::setBeforeOpeningFolder(countOpening);
    const auto slowThenStop = [](const files::Entry&) {
        for (int i = 0; i < 500 && g_opening.load() < 20; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw std::runtime_error("enough");
    };
    EXPECT_THROW(files::walkAhead(path("big"), files::FileMask(QString()), true, false, slowThenStop, [](const QString&) {}),
                 std::runtime_error);
    files::setBeforeOpeningFolder(nullptr);
    EXPECT_GE(g_opening.load(), 1);
    EXPECT_LT(g_opening.load(), 20);

    for (int round = 0; round < 3; ++round) {
        RestTestClient leaving(port);
        const std::string body = json({{"apath", path("big")}, {"amask", ""}, {"recurse", true}}).toStdString();
        leaving.sendRaw("POST /demo/FileService/GetFiles HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        char some[4096];
        boost::asio::read(leaving.socket(), boost::asio::buffer(some, round * 1500 + 1));
        leaving.socket().close(); // what the server still sends meets a closed connection
    }
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = files::walksAhead() == 0 && descriptorsUnder(root) == 0;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "walks still running: " << files::walksAhead() << ", folders open: " << descriptorsUnder(root);
    const QJsonObject small = postJson("GetFiles", json({{"apath", path("big/d3")}, {"amask", ""}, {"recurse", false}}));
    EXPECT_EQ(small.value(u"files").toArray().size(), 1000);
}

// More listings at once than there are walk threads: those without one walk on their handler's
// thread; every answer has the bytes of the whole listing.
TEST_F(FileServiceTest, ListingsAtOnceAllHaveTheirWholeBytes)
{
    VornLog::SetLogLevel(TvlLogLevel::Warning);
    makeFiles(QFile::encodeName(path("many")), 6, 400);

    // Six walks held at once at their first subfolder (whose files they sum): four of them on walk
    // threads of their own.
    g_opening = 0;
    g_holding = true;
    files::setBeforeOpeningFolder(countOpening);
    std::vector<std::future<void>> held;
    for (int i = 0; i < 6; ++i)
        held.push_back(std::async(std::launch::async, [&] {
            files::walkAhead(path("many"), files::FileMask(QString()), false, true, [](const files::Entry&) {}, [](const QString&) {});
        }));
    for (int i = 0; i < 1000 && g_opening.load() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_opening.load(), 6);
    EXPECT_EQ(files::walksAhead(), 4);
    g_holding = false;
    for (auto& h : held)
        h.get();
    files::setBeforeOpeningFolder(nullptr);
    EXPECT_EQ(files::walksAhead(), 0);

    const QByteArray request = json({{"apath", path("many")}, {"amask", "*.txt"}, {"recurse", true}});
    QByteArray expected;
    {
        TFileService service;
        tbsFileList* whole = service.GetFiles(path("many"), QStringLiteral("*.txt"), true);
        expected = withoutCheckTimes(rest::objectAnswer(whole));
        qDeleteAll(whole->Ffiles->items());
        delete whole;
    }
    std::vector<std::future<QByteArray>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            RestTestClient c(port);
            return c.request("POST", "/demo/FileService/GetFiles", request).body;
        }));
    for (auto& a : answers)
        EXPECT_TRUE(withoutCheckTimes(a.get()) == expected);
}

// Deeper than the folders a walk keeps open, with more entries at each level than it reads at
// once: folders closed on the way down are opened again and read on where they were left, so the
// listing is the reference listing, in its order.
TEST_F(FileServiceTest, ADeepTreeIsListedInTheReferenceOrder)
{
    VornLog::SetLogLevel(TvlLogLevel::Warning);
    QByteArray level = QFile::encodeName(root) + "/deep";
    makeEntry(level, 0);
    for (int depth = 0; depth < 40; ++depth) {
        for (int i = 0; i < 20; ++i)
            makeEntry(level + "/f" + QByteArray::number(i) + ".txt", 2);
        makeEntry(level + "/side", 0);
        makeEntry(level + "/side/s.txt", 2);
        level += "/level" + QByteArray::number(depth);
        makeEntry(level, 0);
    }
    makeEntry(level + "/last.txt", 2);
    const QString top = path("deep");
    struct Case {
        const char* op;
        const char* mask;
        const char* pattern;
    };
    for (const Case& c : {Case{"GetFiles", "", ".*"}, Case{"GetFiles", "s.*", "^s\\."}, Case{"GetFolders", nullptr, ".*"}}) {
        SCOPED_TRACE(std::string(c.op) + " " + (c.mask ? c.mask : ""));
        const bool folders = !c.mask;
        const QByteArray request = folders ? json({{"apath", top}, {"recurse", true}}) : json({{"apath", top}, {"amask", QLatin1String(c.mask)}, {"recurse", true}});
        QStringList expected;
        referenceWalk(top, true, folders, QRegularExpression(QLatin1String(c.pattern)), expected);
        EXPECT_EQ(listed(postJson(c.op, request)), expected);
    }
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDeepLevels = 500; // each GetFolders answer of 2,000 levels is 512 MB of text, slow under the sanitizers
#else
constexpr int kDeepLevels = 2000;
#endif

// A chain of kDeepLevels folders of 255-byte names with one file at its end: its paths are far
// longer than PATH_MAX, so it is made and removed relative to descriptors.
class DeepChain {
public:
    explicit DeepChain(const QByteArray& top) : m_top(top)
    {
        EXPECT_EQ(::mkdir(top.constData(), 0755), 0);
        int fd = ::open(top.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < kDeepLevels && fd >= 0; ++i) {
            EXPECT_EQ(::mkdirat(fd, folderName().constData(), 0755), 0);
            const int next = ::openat(fd, folderName().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        EXPECT_GE(fd, 0);
        const int file = ::openat(fd, fileName().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(file, 0);
        ::close(file);
        ::close(fd);
    }
    // Lifts the chain's second folder into the top folder's place, one level at a time.
    ~DeepChain()
    {
        const int top = ::open(m_top.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < kDeepLevels; ++i) {
            const int fd = ::openat(top, folderName().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::unlinkat(fd, fileName().constData(), 0);
            const bool lifted = ::renameat(fd, folderName().constData(), top, "next") == 0;
            ::close(fd);
            ::unlinkat(top, folderName().constData(), AT_REMOVEDIR);
            if (!lifted || ::renameat(top, "next", top, folderName().constData()) != 0)
                break;
        }
        ::close(top);
        ::rmdir(m_top.constData());
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

    static QByteArray folderName() { return QByteArray(255, 'd'); }
    static QByteArray fileName() { return QByteArray(255, 'f'); }

private:
    QByteArray m_top;
};

// While it runs, the most descriptors of this process open under a folder (those whose paths are
// too long to read are deep in it), and the most of all.
class DescriptorWatch {
public:
    explicit DescriptorWatch(const QByteArray& folder) : m_folder(folder), m_thread([this] { watch(); }) {}
    ~DescriptorWatch() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int mostUnder() const { return m_mostUnder; }
    int mostOpen() const { return m_mostOpen; }

private:
    void watch()
    {
        while (!m_stop) {
            int under = 0, open = 0;
            if (DIR* d = ::opendir("/proc/self/fd")) {
                while (const dirent* e = ::readdir(d)) {
                    if (e->d_name[0] == '.')
                        continue;
                    ++open;
                    char target[4096];
                    const ssize_t n = ::readlinkat(dirfd(d), e->d_name, target, sizeof target);
                    if ((n < 0 && errno == ENAMETOOLONG) || (n > m_folder.size() && QByteArray(target, n).startsWith(m_folder + '/')))
                        ++under;
                }
                ::closedir(d);
            }
            m_mostUnder = std::max(m_mostUnder.load(), under);
            m_mostOpen = std::max(m_mostOpen.load(), open);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    QByteArray m_folder;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_mostUnder{0};
    std::atomic<int> m_mostOpen{0};
    std::thread m_thread;
};

qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Resets the peak to what is resident now, and answers it.
qint64 residentNow()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return peakResidentBytes();
}

// A listing's answer read as it comes and not kept: its status, whether it ended as a whole
// answer ends, and how many records it held.
struct Listed {
    int status = 0;
    bool whole = false;
    int records = 0;
    QByteArray tail;
};

Listed listStreamed(int port, const char* op, const QByteArray& request)
{
    RestTestClient c(port);
    c.sendRaw(std::string("POST /demo/FileService/") + op + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n"
              "Content-Length: " + std::to_string(request.size()) + "\r\n\r\n" + request.toStdString());
    Listed out;
    static const QByteArray record = "\"Fullfn\": \"";
    QByteArray head, tail;
    std::vector<char> block(1 << 20);
    boost::system::error_code ec;
    for (;;) {
        const std::size_t n = c.socket().read_some(boost::asio::buffer(block), ec);
        if (ec)
            break;
        QByteArray seen = tail + QByteArray::fromRawData(block.data(), qsizetype(n));
        if (head.size() < 64)
            head += seen.left(64);
        for (qsizetype at = 0; (at = seen.indexOf(record, at)) >= 0; at += record.size())
            if (at + record.size() > tail.size())
                ++out.records;
        tail = seen.right(64);
    }
    out.status = head.startsWith("HTTP/1.1 ") ? head.mid(9, 3).toInt() : 0;
    out.tail = tail;
    // The last chunk after the object's end, or the object's end.
    QByteArray end = tail;
    if (end.endsWith("\r\n0\r\n\r\n"))
        end.chop(7);
    out.whole = end.trimmed().endsWith('}');
    return out;
}

} // namespace

// Listing a chain of 2,000 folders of 255-byte names costs memory in proportion to its depth, not
// to the sum of its paths' lengths, and a bounded number of descriptors, from the walks' share of
// the process's budget; eight at once too.
TEST_F(FileServiceTest, ADeepChainIsListedInBoundedMemoryAndDescriptors)
{
    VornLog::SetLogLevel(TvlLogLevel::Warning);
    const QByteArray top = QFile::encodeName(path("chain"));
    const DeepChain chain(top);
    const QByteArray files = json({{"apath", path("chain")}, {"amask", ""}, {"recurse", true}});
    const QByteArray folders = json({{"apath", path("chain")}, {"recurse", true}});
    const auto timeNow = [] { return std::chrono::steady_clock::now(); };

    for (const auto& [op, request, records] : {std::tuple{"GetFiles", files, 1}, std::tuple{"GetFolders", folders, kDeepLevels}}) {
        SCOPED_TRACE(op);
        const qint64 before = residentNow();
        const auto start = timeNow();
        DescriptorWatch watch(top);
        const Listed a = listStreamed(port, op, request);
        watch.stop();
        const qint64 growth = peakResidentBytes() - before;
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.whole) << a.tail.toStdString();
        EXPECT_EQ(a.records, records);
        EXPECT_LE(watch.mostUnder(), 64);
        EXPECT_GE(watch.mostUnder(), 1) << "the watch saw no walk";
        std::printf("%s: %lld ms, peak growth %lld MiB, descriptors under the tree %d\n", op,
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(timeNow() - start).count(),
                    growth >> 20, watch.mostUnder());
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(growth, 64LL << 20) << "peak growth " << (growth >> 20) << " MiB";
#endif
    }

    const qint64 before = residentNow();
    DescriptorWatch watch(top);
    std::vector<std::future<Listed>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&, i] { return listStreamed(port, i % 2 ? "GetFolders" : "GetFiles", i % 2 ? folders : files); }));
    for (int i = 0; i < 8; ++i) {
        const Listed a = answers[std::size_t(i)].get();
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.whole);
        EXPECT_EQ(a.records, i % 2 ? kDeepLevels : 1);
    }
    watch.stop();
    const qint64 growth = peakResidentBytes() - before;
    std::printf("8 at once: peak growth %lld MiB, descriptors under the tree %d, open %d\n", growth >> 20, watch.mostUnder(), watch.mostOpen());
    EXPECT_LE(watch.mostOpen(), DescriptorBudget::process().total());
    EXPECT_LE(watch.mostUnder(), DescriptorBudget::process().limit(DescriptorBudget::Use::Walk));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(growth, 256LL << 20) << "peak growth " << (growth >> 20) << " MiB";
#endif
}

namespace {

// A chain of depth folders "next" below folder, each level with 40 files named prefix and a
// number; answers the deepest folder.
QByteArray makeLadder(QByteArray folder, int depth, const char* prefix)
{
    makeEntry(folder, 0);
    for (int level = 0; level < depth; ++level) {
        for (int i = 0; i < 40; ++i)
            makeEntry(folder + prefix + QByteArray::number(i), 2);
        folder += "/next";
        makeEntry(folder, 0);
    }
    return folder;
}

} // namespace

// A folder the walk closed on its way down and meets again must be the one it left: one replaced
// meanwhile by a link or by another folder is not entered again (reported once), nothing of what
// now stands there is listed, and the walk goes on above it.
TEST(FolderWalk, AFolderReplacedWhileClosedIsNotEnteredAgain)
{
    for (const bool byLink : {true, false}) {
        SCOPED_TRACE(byLink ? "a link" : "another folder");
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QByteArray top = QFile::encodeName(tmp.path());
        // What stands there instead has the same names down to the bottom.
        makeLadder(top + "/elsewhere", 31, "/secret");
        makeEntry(makeLadder(top + "/tree", 30, "/f") + "/bottom", 2);

        QStringList seen;
        const auto found = [&](const files::Entry& e) {
            seen << e.path;
            if (!e.path.endsWith(QLatin1String("/bottom")))
                return;
            // The walk's first folders below the tree are closed now.
            ASSERT_EQ(::rename((top + "/tree/next").constData(), (top + "/moved").constData()), 0);
            if (byLink)
                ASSERT_EQ(::symlink((top + "/elsewhere").constData(), (top + "/tree/next").constData()), 0);
            else
                ASSERT_EQ(::rename((top + "/elsewhere").constData(), (top + "/tree/next").constData()), 0);
        };
        QStringList skipped;
        EXPECT_NO_THROW(files::walkEntries(tmp.path() + QStringLiteral("/tree"), files::FileMask(QString()), true, false, found,
                                           [&](const QString& why) { skipped << why; }));
        EXPECT_TRUE(seen.filter(QStringLiteral("/bottom")).size() == 1) << "the walk did not reach the bottom";
        EXPECT_TRUE(seen.filter(QStringLiteral("secret")).isEmpty()) << seen.filter(QStringLiteral("secret")).join(u' ').toStdString();
        EXPECT_EQ(skipped, QStringList{QStringLiteral("Cannot open folder \"%1/tree/next\". It was moved or replaced during the listing").arg(tmp.path())});
        // The files of the top folder, met before and after the folder left, are all there.
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(seen.contains(tmp.path() + QStringLiteral("/tree/f") + QString::number(i))) << i;
    }
}

namespace {

// How many descriptors of this process are open on paths below folder.
int openBelow(const QByteArray& folder)
{
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            char target[4096];
            const ssize_t n = e->d_name[0] == '.' ? -1 : ::readlinkat(dirfd(d), e->d_name, target, sizeof target);
            if (n > folder.size() && QByteArray(target, n).startsWith(folder + '/'))
                ++count;
        }
        ::closedir(d);
    }
    return count;
}

} // namespace

// A walk's descriptors come from the walks' share: a walk keeps no more folders open than the
// share holds however deep the tree, and one that finds the share spent waits until a walk that
// holds it ends.
TEST(FolderWalk, WalksKeepToTheirShareOfDescriptors)
{
    using Use = DescriptorBudget::Use;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray top = QFile::encodeName(tmp.path());
    makeLadder(top + "/tree", 30, "/f");
    DescriptorBudget& budget = DescriptorBudget::process();
    ASSERT_EQ(budget.used(Use::Walk), 0) << "no other walk runs";
    struct Restore {
        DescriptorBudget& budget;
        int share;
        ~Restore() { budget.setLimit(Use::Walk, share); }
    } restore{budget, budget.limit(Use::Walk)};
    constexpr int kShare = 6;
    budget.setLimit(Use::Walk, kShare);

    std::atomic<int> mostOpen{0};
    std::promise<void> firstIn, goOn;
    std::future<void> in = firstIn.get_future();
    const std::shared_future<void> go = goOn.get_future().share();
    const auto walk = [&](bool pause) {
        int files = 0;
        files::walkEntries(tmp.path() + QStringLiteral("/tree"), files::FileMask(QString()), true, false, [&](const files::Entry&) {
            const int open = openBelow(top);
            for (int was = mostOpen.load(); open > was && !mostOpen.compare_exchange_weak(was, open);) {
            }
            if (pause && files == 0) {
                firstIn.set_value();
                go.wait_for(std::chrono::seconds(10));
            }
            ++files;
        }, [](const QString& why) { ADD_FAILURE() << why.toStdString(); });
        return files;
    };
    auto first = std::async(std::launch::async, walk, true);
    ASSERT_EQ(in.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(budget.used(Use::Walk), kShare) << "a walk takes what the share holds, up to what it wants";
    auto second = std::async(std::launch::async, walk, false);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the second walk waits while the share is spent";
    goOn.set_value();
    EXPECT_EQ(first.get(), 30 * 40);
    // Woken when the first walk gives the share back, well before its own wait would end.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(second.get(), 30 * 40);
    EXPECT_LE(mostOpen.load(), kShare);
    EXPECT_GE(mostOpen.load(), 3) << "the walks were seen with folders open";
    EXPECT_EQ(budget.used(Use::Walk), 0) << "given back at the end";
}
