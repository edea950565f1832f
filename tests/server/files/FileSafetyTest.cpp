// The file service with hostile paths and every kind of file, over real HTTP on 127.0.0.1: FIFOs,
// sockets and devices, hard and symbolic links, owners and modes, NUL in paths, names that are no
// UTF-8. Each case checks the answer and what the file system holds after it.

#include "RestTestClient.h"
#include "TestSupport.h"

#include "server/files/FileReplace.h"
#include "server/files/FileServiceImplementation.h"
#include "server/files/RestServerWrapper.h"
#include "server/files/UploadSpoolFolder.h"
#include "server/rest/ServiceRegistry.h"

#include "core/TextCodec.h"
#include "logging/LogTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <ftw.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::RestTestClient;

namespace {

// A JSON string literal; every character outside ASCII as its \u escape, lone surrogates too.
QByteArray literal(const QString& text)
{
    QByteArray out("\"");
    for (QChar c : text) {
        // The text is taken by UTF-16 unit, not by character. A character outside the basic plane
        // therefore becomes two escapes, and half a pair can be sent as it is, which no UTF-8 body
        // could carry.
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\') {
            out.append('\\').append(char(u));
        } else if (u >= 0x20 && u < 0x7F) {
            out.append(char(u));
        } else {
            out.append("\\u").append(QByteArray::number(u, 16).rightJustified(4, '0'));
        }
    }
    return out.append('"');
}

// Builds a JSON object of string members. Values are escaped but names are not, and extra goes in
// unchanged as finished JSON, such as "recurse":true, for members that are no strings.
QByteArray body(std::initializer_list<std::pair<const char*, QString>> members, const char* extra = nullptr)
{
    QByteArray out("{");
    for (const auto& [name, value] : members) {
        if (out.size() > 1)
            out.append(',');
        out.append('"').append(name).append("\":").append(literal(value));
    }
    // A size of 1 means that only the opening brace is there, so extra gets a comma only after at
    // least one member.
    if (extra)
        out.append(out.size() > 1 ? "," : "").append(extra);
    return out.append('}');
}

// A client's text for raw name bytes, by the name rule.
QString named(const QByteArray& bytes)
{
    return decodeFileName(bytes);
}

// Describes the entry itself and not what a link points to. A missing entry gives mode 0, which no
// existing file has because its type bits are never all zero, so the tests use 0 for "not there".
struct stat lstatOf(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

QByteArray contentOf(const QByteArray& path)
{
    // O_NONBLOCK keeps the test from hanging should the path be a FIFO without a writer. Links are
    // followed here, unlike in lstatOf, and a path that cannot be opened for any reason, a link
    // loop included, reads as "<missing>".
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    QByteArray out;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        out.append(block, n);
    ::close(fd);
    return out;
}

void put(const QByteArray& path, const QByteArray& content)
{
    // O_TRUNC rewrites an existing file under its inode, so its other hard links change too. Tests
    // that want a fresh file unlink the name first.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A fatal assertion in a helper only leaves the helper; the calling test is marked as failed
    // but goes on.
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, content.constData(), std::size_t(content.size())), content.size());
    ::close(fd);
}

// Every entry below a folder (bytes) with its kind, inode and content: what an operation that
// does nothing leaves as it was.
std::map<QByteArray, QByteArray> snapshot(const QByteArray& folder)
{
    // Keys are full byte paths, and the folder itself has no entry. Only regular files are read,
    // so taking a snapshot never opens a FIFO or device. The inode is part of the facts, so a file
    // replaced by an equal copy normally shows as a change; times are not recorded.
    std::map<QByteArray, QByteArray> out;
    std::function<void(const QByteArray&)> walk = [&](const QByteArray& dir) {
        DIR* h = opendir(dir.constData());
        if (!h)
            return;
        while (const dirent* e = readdir(h)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray p = dir + '/' + name;
            const struct stat st = lstatOf(p);
            QByteArray facts = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' '
                + QByteArray::number(st.st_uid) + ':' + QByteArray::number(st.st_gid) + ' ';
            if (S_ISREG(st.st_mode))
                facts += contentOf(p);
            out[p] = facts;
            // The kind comes from lstat, so a link to a folder is recorded as a link and not
            // entered. A link that leads back up cannot make the walk endless.
            if (S_ISDIR(st.st_mode))
                walk(p);
        }
        closedir(h);
    };
    walk(folder);
    return out;
}

class FileSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerFileServiceImplementation();
        createostel();
        ASSERT_TRUE(tmp.isValid());
        // Kept as bytes, so that tests can append names that are not valid UTF-8 and hand them
        // straight to the system calls.
        root = QFile::encodeName(tmp.path());
        port = test::freePort();
        server.setServerURL(QStringLiteral("http://127.0.0.1:%1/demo").arg(port));
        server.LoadServer();
        client = std::make_unique<RestTestClient>(port);
    }
    void TearDown() override
    {
        // The client goes first, then the server. The tests that restart the server stop the two
        // in the same order.
        client.reset();
        server.setActive(false);
        // QTemporaryDir cannot remove names that are no UTF-8: by bytes, depth first.
        nftw(root.constData(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16, FTW_DEPTH | FTW_PHYS);
    }

    QByteArray at(const char* name) const { return root + '/' + name; }
    QByteArray at(const QByteArray& name) const { return root + '/' + name; }

    RestTestClient::Answer post(const char* op, const QByteArray& json)
    {
        return client->request("POST", std::string("/demo/FileService/") + op, json);
    }
    // The answer of a request that must come within a bound; a request still waiting after it
    // fails the test, and unblock() is called so that the handler can end.
    RestTestClient::Answer postBounded(const char* op, const QByteArray& json, const std::function<void()>& unblock)
    {
        // launch::async forces a real thread. With the default policy the call could be deferred
        // until get(), and the wait below would bound nothing.
        auto answer = std::async(std::launch::async, [&] { return post(op, json); });
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << op << " did not answer";
            unblock();
        }
        // Waits for the request to end in any case. After a timeout that is possible only because
        // unblock() has let the handler go on.
        return answer.get();
    }
    // Upload with the path's bytes percent-encoded in the query.
    RestTestClient::Answer upload(const QByteArray& path, const QByteArray& content)
    {
        // The slash is left unencoded; other bytes that are not plain URL characters are escaped
        // singly, so the byte E9 goes out as %E9 whether or not it is part of valid UTF-8.
        return client->request("POST", "/demo/FileService/Uploadfile?afile=" + path.toPercentEncoding("/").toStdString(), content);
    }
    static QJsonValue value(const RestTestClient::Answer& a) { return a.json().value(QStringLiteral("value")); }

    // Members are destroyed in reverse order: the client, then the server, then the folder the
    // server works on.
    QTemporaryDir tmp;
    QByteArray root;
    int port = 0;
    tRestServer server;
    std::unique_ptr<RestTestClient> client;
};

// A writer waiting in open() for a FIFO's first reader: whatever opens the FIFO to read lets it go.
class WaitingWriter {
public:
    explicit WaitingWriter(const QByteArray& fifo)
        : m_fifo(fifo)
        , m_thread([this] {
            // The kernel's thread id, which std::thread does not offer, names the folder under
            // /proc/self/task that waiting() reads.
            m_tid = pid_t(::syscall(SYS_gettid));
            const int fd = ::open(m_fifo.constData(), O_WRONLY | O_CLOEXEC);
            // Set once open() has returned, whether or not it succeeded. Until then no reader has
            // opened the FIFO.
            m_released = true;
            if (fd >= 0)
                ::close(fd);
        })
    {
        // Waits up to 500 times 10 ms, that is five seconds, until the thread sleeps. Without
        // this, released() could be false merely because the thread had not yet got to its open().
        for (int i = 0; i < 500 && !waiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~WaitingWriter()
    {
        // Opening the read end without blocking succeeds at once and releases a writer that still
        // waits. It is closed only after the join, so that the thread's open() is sure to find a
        // reader. If somebody opened the FIFO before, the join simply returns.
        const int reader = ::open(m_fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread.join();
        if (reader >= 0)
            ::close(reader);
    }
    WaitingWriter(const WaitingWriter&) = delete;
    WaitingWriter& operator=(const WaitingWriter&) = delete;

    bool released() const { return m_released; }

private:
    // The thread sleeps, in its open().
    bool waiting() const
    {
        QFile status(QStringLiteral("/proc/self/task/%1/stat").arg(m_tid.load()));
        // The id is 0 until the thread has stored it, and no such task exists.
        if (m_tid == 0 || !status.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = status.readAll();
        // The line reads like "1234 (name) S ...". The name may itself contain spaces and
        // brackets, so the last ")" is searched; the state letter stands two characters after it,
        // and S means sleeping.
        const qsizetype end = text.lastIndexOf(')');
        return end > 0 && text.mid(end + 2, 1) == "S";
    }

    QByteArray m_fifo;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_released{false};
    // Declared last because members are initialised in this order: the path, the id and the flag
    // have to exist before the thread starts to use them.
    std::thread m_thread;
};

// One kind of special file: how to make it, and the type bits lstat must then show, so that a test
// cannot run on the wrong kind unnoticed.
struct Special {
    const char* kind;
    std::function<bool(const QByteArray& path)> make; // false: cannot be made here (skipped)
    mode_t type;
};

// Lowers or raises, on the calling thread, the rights to change a file's owner and to pass over its
// permissions; threads started meanwhile inherit the state. False when it cannot be changed.
bool ownerRights(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes two 32-bit halves. Both capabilities used here have
    // numbers below 32, so only the first half is changed; the second is written back as it was
    // read.
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const quint32 bits = (1u << CAP_CHOWN) | (1u << CAP_FOWNER);
    // Only the effective set changes. The permitted set keeps both rights, which is what allows
    // them to be raised again later; asking for more than it holds would make capset fail.
    if (on)
        data[0].effective |= bits & data[0].permitted;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

bool makeSocket(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than the field so that a zero byte remains after it. A long
    // temporary folder therefore counts as "cannot be made here".
    if (fd < 0 || std::size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.constData(), std::size_t(path.size()));
    // It is bind() that creates the entry in the file system, and the entry stays when the
    // descriptor is closed.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TEST_F(FileSafetyTest, SpecialFilesAreNeverOpenedReplacedOrMoved)
{
    const Special specials[] = {
        {"FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0666) == 0; }, S_IFIFO},
        {"socket", makeSocket, S_IFSOCK},
        // A device like /dev/zero: opening and reading it would never end.
        {"character device", [](const QByteArray& p) { return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 5)) == 0; }, S_IFCHR},
        {"block device", [](const QByteArray& p) { return ::mknod(p.constData(), S_IFBLK | 0600, makedev(7, 0)) == 0; }, S_IFBLK},
    };
    // Counts the kinds that could really be made. Without the check at the end, a run in which
    // every kind was skipped would pass.
    int made = 0;
    for (const Special& s : specials) {
        SCOPED_TRACE(s.kind);
        const QByteArray special = at("special");
        const QByteArray link = at("link");
        // Device nodes usually need root, so a failure here is a skip and not an error.
        if (!s.make(special)) {
            std::printf("[  SKIPPED ] a %s cannot be made here: %s\n", s.kind, strerror(errno));
            continue;
        }
        ++made;
        ASSERT_EQ(::symlink(special.constData(), link.constData()), 0);
        // Taken once, with the special file and its link in place. Every case is compared with it,
        // so each has to leave the folder exactly as it found it.
        const auto before = snapshot(root);
        ASSERT_EQ(lstatOf(special).st_mode & S_IFMT, s.type);
        // Only a FIFO can report that it was opened. The same writer waits through all the cases,
        // so a single open by any of them is still seen at the end.
        std::optional<WaitingWriter> writer;
        if (s.type == S_IFIFO)
            writer.emplace(special);

        const QString path = named(special);
        const QString viaLink = named(link);
        const QString moved = named(at("moved"));
        // With O_NONBLOCK this open fails at once when no reader waits, so calling it cannot hang
        // the test itself.
        const auto unblock = [&] { // lets a handler stuck in open() of the FIFO go on
            const int fd = ::open(special.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        };
        struct Case {
            const char* name;
            std::function<RestTestClient::Answer()> call;
            int status;
            QJsonValue value; // of {"value": ...} answers
        };
        // The operations refuse in different ways: an upload answers 200 with the value false, a
        // download answers 204 without a body, and the ones that would describe the resulting file
        // answer 404.
        const Case cases[] = {
            {"upload onto it", [&] { return upload(special, "new"); }, 200, false},
            {"upload through a link to it", [&] { return upload(link, "new"); }, 200, false},
            {"text file onto it", [&] { return post("CreateTextFile", body({{"afile", path}, {"acontent", "new"}})); }, 404, {}},
            {"text file through a link", [&] { return post("CreateTextFile", body({{"afile", viaLink}, {"acontent", "new"}})); }, 404, {}},
            {"download: no content at once", [&] { return postBounded("DownloadFile", body({{"afile", path}}), unblock); }, 204, {}},
            {"download through a link", [&] { return postBounded("DownloadFile", body({{"afile", viaLink}}), unblock); }, 204, {}},
            {"rename", [&] { return post("RenameFile", body({{"afile", path}, {"aNewFile", moved}})); }, 404, {}},
            {"rename through a link", [&] { return post("RenameFile", body({{"afile", viaLink}, {"aNewFile", moved}})); }, 404, {}},
            {"rename a file onto it", [&] {
                 // The plain file is made and removed inside the call, so that the folder matches
                 // the snapshot again when it is compared.
                 put(at("plain"), "plain");
                 const auto a = post("RenameFile", body({{"afile", named(at("plain"))}, {"aNewFile", path}}));
                 ::unlink(at("plain").constData());
                 return a;
             }, 404, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto a = c.call();
            EXPECT_EQ(a.status, c.status) << a.body.constData();
            if (c.status == 200) {
                EXPECT_EQ(value(a), c.value) << a.body.constData();
            }
            EXPECT_TRUE(a.body.isEmpty() || c.status != 204);
            EXPECT_EQ(snapshot(root), before);
        }
        // It is described without being opened: no archive bit, no folder.
        const QJsonObject described = post("GetFile", body({{"afile", path}})).json();
        EXPECT_TRUE(described.value(QStringLiteral("fExists")).toBool());
        EXPECT_FALSE(described.value(QStringLiteral("IsDir")).toBool());
        EXPECT_EQ(described.value(QStringLiteral("attr")).toInt() & 32, 0);
        // Listed as a file, recursively too, by the walk that never opens it.
        const QJsonObject listed = postBounded("GetFiles", body({{"apath", named(root)}, {"amask", "special"}}, "\"recurse\":true"), unblock).json();
        ASSERT_EQ(listed.value(QStringLiteral("files")).toArray().size(), 1);
        EXPECT_EQ(listed.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("Fullfn")).toString(), path);
        EXPECT_EQ(snapshot(root), before);
        if (writer) {
            // Checked once after all the requests, as the flag never goes back to false.
            EXPECT_FALSE(writer->released()) << "the FIFO was opened";
        }
        // Has to come before the FIFO is unlinked. The destructor opens it by name to release the
        // thread; with the name gone that open would fail and the join would wait for ever.
        writer.reset();
        ::unlink(special.constData());
        ::unlink(link.constData());
    }
    EXPECT_GE(made, 2); // a FIFO and a socket can be made anywhere
}

TEST_F(FileSafetyTest, AnUploadKeepsWhatTheFileIs)
{
    ASSERT_EQ(::mkdir(at("other").constData(), 0755), 0);
    struct Case {
        const char* name;
        // Prepares the entries for one case. The cases share the folder, so each uses names of its
        // own.
        std::function<bool()> arrange; // false: cannot be arranged here (skipped)
        const char* afile;             // the path written
        bool ok;
        std::function<void()> check;   // the file system afterwards
    };
    // Giving a file to another user takes root. Without it the owner cases return false from
    // arrange() and are skipped.
    const bool root_ = ::geteuid() == 0;
    // A file of the given owner and group, which the server (as root) may give its new content:
    // replaced whole, by a file of its own owner, group and mode.
    ino_t replaced = 0;
    const auto ownedBy = [&](const char* name, uid_t uid, gid_t gid) {
        put(at(name), "old");
        // The inode from before the upload lets keptOwner tell a replaced file, which has a new
        // inode, from one rewritten in place.
        replaced = lstatOf(at(name)).st_ino;
        return root_ && ::chown(at(name).constData(), uid, gid) == 0 && ::chmod(at(name).constData(), 0640) == 0;
    };
    // Expects a new inode with the old owner, group and mode. The hard link case further down
    // demands the opposite, the same inode, because a replacement would leave the other name with
    // the old content.
    const auto keptOwner = [&](const char* name, uid_t uid, gid_t gid) {
        const struct stat st = lstatOf(at(name));
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_NE(st.st_ino, replaced) << "rewritten in place";
        EXPECT_EQ(contentOf(at(name)), "new");
    };
    const Case cases[] = {
        {"mode kept", [&] { put(at("m.txt"), "old"); return ::chmod(at("m.txt").constData(), 0604) == 0; }, "m.txt", true, [&] {
             // 0604 is not what a new file would get under the common mask 022, which is 0644, so
             // the mode must have been carried over.
             EXPECT_EQ(lstatOf(at("m.txt")).st_mode & 07777, 0604u);
             EXPECT_EQ(contentOf(at("m.txt")), "new");
         }},
        {"owner and group kept (as root)", [&] { return ownedBy("o.txt", 4321, 8765); }, "o.txt", true, [&] { keptOwner("o.txt", 4321, 8765); }},
        {"owner kept, the group the server's (as root)", [&] { return ownedBy("ou.txt", 4321, ::getegid()); }, "ou.txt", true,
         [&] { keptOwner("ou.txt", 4321, ::getegid()); }},
        {"group kept, the owner the server (as root)", [&] { return ownedBy("og.txt", ::geteuid(), 8765); }, "og.txt", true,
         [&] { keptOwner("og.txt", ::geteuid(), 8765); }},
        {"every hard link sees the new content", [&] {
             // The old text is longer than "new", so a rewrite that did not shorten the file would
             // leave a tail behind.
             put(at("h1"), "old content, longer than the new");
             return ::link(at("h1").constData(), at("other/h2").constData()) == 0;
         }, "h1", true, [&] {
             EXPECT_EQ(contentOf(at("h1")), "new");
             EXPECT_EQ(contentOf(at("other/h2")), "new");
             EXPECT_EQ(lstatOf(at("h1")).st_ino, lstatOf(at("other/h2")).st_ino);
             EXPECT_EQ(lstatOf(at("h1")).st_nlink, 2u);
         }},
        {"a symbolic link is written through and stays a link", [&] {
             // The link's text is relative and counts from the folder the link stands in. The
             // upload has to arrive at the target while the name sl remains a link.
             put(at("other/target"), "old");
             return ::symlink("other/target", at("sl").constData()) == 0;
         }, "sl", true, [&] {
             EXPECT_TRUE(S_ISLNK(lstatOf(at("sl")).st_mode));
             EXPECT_EQ(contentOf(at("other/target")), "new");
         }},
        {"a link to a link", [&] {
             put(at("other/t2"), "old"); // l2 -> (absolute) l1 -> other/l3 -> (relative to other/) t2
             // The three links mix absolute and relative texts. "t2" has to be resolved against
             // other/, where l3 stands; taken from the top folder it would name a file that does
             // not exist.
             return ::symlink("t2", at("other/l3").constData()) == 0 && ::symlink("other/l3", at("l1").constData()) == 0
                 && ::symlink(at("l1").constData(), at("l2").constData()) == 0;
         }, "l2", true, [&] {
             EXPECT_TRUE(S_ISLNK(lstatOf(at("l1")).st_mode));
             EXPECT_TRUE(S_ISLNK(lstatOf(at("l2")).st_mode));
             EXPECT_EQ(contentOf(at("other/t2")), "new");
         }},
        {"a dangling link makes the file it names", [&] { return ::symlink("other/made", at("dl").constData()) == 0; }, "dl", true, [&] {
             EXPECT_TRUE(S_ISLNK(lstatOf(at("dl")).st_mode));
             EXPECT_EQ(contentOf(at("other/made")), "new");
         }},
        {"a dangling link whose folder is missing", [&] { return ::symlink("nowhere/x", at("dm").constData()) == 0; }, "dm", false, [&] {
             EXPECT_TRUE(S_ISLNK(lstatOf(at("dm")).st_mode));
             // Mode 0 means that there is no such entry: an upload does not create missing folders
             // on the way to the target.
             EXPECT_EQ(lstatOf(at("nowhere")).st_mode, 0u);
         }},
        {"a link loop", [&] {
             return ::symlink("loop2", at("loop1").constData()) == 0 && ::symlink("loop1", at("loop2").constData()) == 0;
         }, "loop1", false, [&] {
             EXPECT_TRUE(S_ISLNK(lstatOf(at("loop1")).st_mode));
             EXPECT_TRUE(S_ISLNK(lstatOf(at("loop2")).st_mode));
         }},
        {"a link to itself", [&] { return ::symlink("self", at("self").constData()) == 0; }, "self", false, [&] {
             EXPECT_TRUE(S_ISLNK(lstatOf(at("self")).st_mode));
         }},
        {"a folder's link", [&] { return ::symlink("other", at("fl").constData()) == 0; }, "fl", false, [&] {
             EXPECT_TRUE(S_ISDIR(lstatOf(at("other")).st_mode));
         }},
        {"a new file", [] { return true; }, "fresh.txt", true, [&] {
             EXPECT_EQ(contentOf(at("fresh.txt")), "new");
             EXPECT_EQ(lstatOf(at("fresh.txt")).st_nlink, 1u);
             // The mode any new file gets, whatever the received body was kept in meanwhile.
             const mode_t mask = ::umask(022);
             ::umask(mask);
             // With a mask of 022 this is 0644. The server runs in this process, so it works under
             // the mask just read, and a narrower mode of a temporary file must not show through.
             EXPECT_EQ(lstatOf(at("fresh.txt")).st_mode & 07777, 0666u & ~mask);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.arrange()) {
            std::printf("[  SKIPPED ] %s: cannot be arranged here\n", c.name);
            continue;
        }
        // Taken after arrange(), so it holds the case's own entries and a refused upload can be
        // compared with it.
        const auto before = snapshot(root);
        const auto a = upload(at(c.afile), "new");
        // A refused upload answers 200 as well; whether it was written stands only in the value.
        ASSERT_EQ(a.status, 200) << a.body.constData();
        EXPECT_EQ(value(a), QJsonValue(c.ok));
        c.check();
        if (!c.ok) {
            EXPECT_EQ(snapshot(root), before);
        }
    }
    // Only the files the cases name: no content left behind under another name.
    for (const QString& name : QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

// As the kernel: a chain of 40 symbolic links is followed, one of 41 is refused.
TEST_F(FileSafetyTest, AnUploadFollowsAsManyLinksAsTheKernel)
{
    const struct {
        int links;
        bool ok;
    } cases[] = {{40, true}, {41, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.links);
        // Each length gets a folder of its own, named by its number, so the two chains do not mix.
        const QByteArray folder = at(QByteArray::number(c.links));
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        put(folder + "/file", "old");
        // l0 -> l1 -> ... -> the last link -> file
        for (int i = 0; i < c.links; ++i) {
            // For 40 links these are l0 to l39, and the last one points to the file, so opening l0
            // passes through exactly 40 links.
            const QByteArray next = i + 1 < c.links ? "l" + QByteArray::number(i + 1) : QByteArray("file");
            ASSERT_EQ(::symlink(next.constData(), (folder + "/l" + QByteArray::number(i)).constData()), 0);
        }
        const auto before = snapshot(folder);
        const auto a = upload(folder + "/l0", "new");
        ASSERT_EQ(a.status, 200) << a.body.constData();
        EXPECT_EQ(value(a), QJsonValue(c.ok));
        EXPECT_TRUE(S_ISLNK(lstatOf(folder + "/l0").st_mode));
        EXPECT_EQ(contentOf(folder + "/file"), QByteArray(c.ok ? "new" : "old"));
        EXPECT_EQ(contentOf(folder + "/l0"), QByteArray(c.ok ? "new" : "<missing>")); // the kernel's own walk agrees
        if (!c.ok) {
            EXPECT_EQ(snapshot(folder), before);
        }
    }
}

TEST_F(FileSafetyTest, AFileTheServerMayNotGiveItsOwnerIsRewrittenInPlace)
{
    // Another user's file, writable by the server, which may not hand a new file to that user.
    put(at("theirs.txt"), "old content");
    if (::geteuid() != 0 || ::chown(at("theirs.txt").constData(), 4321, 8765) != 0 || ::chmod(at("theirs.txt").constData(), 0666) != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const ino_t inode = lstatOf(at("theirs.txt")).st_ino;
    // The running server's threads have their rights already. It is stopped, the rights are
    // lowered on this thread, and the threads started afterwards inherit the lowered state.
    client.reset();
    server.setActive(false);
    ASSERT_TRUE(ownerRights(false));
    server.setActive(true);
    client = std::make_unique<RestTestClient>(port);
    // Both ways of writing go through the same file. The upload is judged by its answer, as the
    // text file then overwrites its content.
    const auto a = upload(at("theirs.txt"), "new");
    const auto b = post("CreateTextFile", body({{"afile", named(at("theirs.txt"))}, {"acontent", "text"}}));
    client.reset();
    server.setActive(false);
    // Raised again once the server has stopped and before any check, so that the rest of the
    // process goes on with its full rights.
    ownerRights(true);
    EXPECT_EQ(value(a), QJsonValue(true));
    EXPECT_EQ(b.status, 200) << b.body.constData();
    const struct stat st = lstatOf(at("theirs.txt"));
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    // The same inode shows the rewrite in place. In the upload test above, where the server may
    // hand over ownership, the inode has to differ.
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(contentOf(at("theirs.txt")), "text");
}

TEST_F(FileSafetyTest, AHardLinkedFileIsRewrittenInPlaceByATextFileToo)
{
    put(at("a"), "old");
    ASSERT_EQ(::link(at("a").constData(), at("b").constData()), 0);
    const auto a = post("CreateTextFile", body({{"afile", named(at("a"))}, {"acontent", QStringLiteral("n\u00e9w")}}));
    ASSERT_EQ(a.status, 200) << a.body.constData();
    EXPECT_EQ(a.json().value(QStringLiteral("Size")).toInt(), 4);
    EXPECT_EQ(contentOf(at("b")), "n\xC3\xA9w");
    EXPECT_EQ(lstatOf(at("a")).st_ino, lstatOf(at("b")).st_ino);
}

// Empty new content over a file with two names: rewritten in place to no bytes, both names see it.
TEST_F(FileSafetyTest, EmptyContentEmptiesEveryNameOfAHardLinkedFile)
{
    ASSERT_EQ(::mkdir(at("other").constData(), 0755), 0);
    const struct {
        const char* name;
        std::function<RestTestClient::Answer()> call;
    } cases[] = {
        {"upload of no bytes", [&] { return upload(at("h1"), QByteArray()); }},
        {"empty text file", [&] { return post("CreateTextFile", body({{"afile", named(at("h1"))}, {"acontent", ""}})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(at("h1").constData());
        ::unlink(at("other/h2").constData());
        // Both names are removed and made anew for each case, otherwise the second case would
        // start with a file that is already empty.
        put(at("h1"), "old content of both names");
        ASSERT_EQ(::link(at("h1").constData(), at("other/h2").constData()), 0);
        const ino_t inode = lstatOf(at("h1")).st_ino;
        const auto a = c.call();
        ASSERT_EQ(a.status, 200) << a.body.constData();
        // The two operations answer differently: an upload with a value, a text file with the
        // description of the file.
        if (a.json().contains(QStringLiteral("value"))) {
            EXPECT_EQ(value(a), QJsonValue(true));
        } else {
            EXPECT_TRUE(a.json().value(QStringLiteral("fExists")).toBool());
            // The default of -1 keeps a missing Size from passing as 0.
            EXPECT_EQ(a.json().value(QStringLiteral("Size")).toInt(-1), 0);
        }
        EXPECT_EQ(contentOf(at("h1")), QByteArray());
        EXPECT_EQ(contentOf(at("other/h2")), QByteArray());
        EXPECT_EQ(lstatOf(at("h1")).st_ino, inode);
        EXPECT_EQ(lstatOf(at("other/h2")).st_ino, inode);
        EXPECT_EQ(lstatOf(at("h1")).st_nlink, 2u);
        EXPECT_EQ(lstatOf(at("h1")).st_size, 0);
    }
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("h1"), QStringLiteral("other")}))
        << "no content left behind under another name";
}

TEST_F(FileSafetyTest, NulIsRefusedInEveryPathBeforeTheFileSystem)
{
    put(at("keep.txt"), "keep");
    ASSERT_EQ(::mkdir(at("dir").constData(), 0755), 0);
    put(at("dir/inner.txt"), "inner");
    const QString keep = named(at("keep.txt"));
    const QString dir = named(at("dir"));
    // One character whose code is 0, not an empty string. The system calls end a path at NUL, so
    // keep.txt, NUL and any tail would reach them as plain keep.txt, which exists here.
    const QString nul(QChar(0));
    const auto before = snapshot(root);
    struct Case {
        const char* name;
        const char* op;
        QByteArray json;
        int status;
        std::function<void(const QJsonObject&)> check;
    };
    // Makes a check for one expected value. The value is copied into the inner lambda, as the
    // outer call has returned long before the check runs.
    const auto answers = [](QJsonValue v) { return [v](const QJsonObject& o) { EXPECT_EQ(o.value(QStringLiteral("value")), v); }; };
    const auto missing = [](const QJsonObject& o) { EXPECT_FALSE(o.value(QStringLiteral("fExists")).toBool()); };
    const auto noFolder = [](const QJsonObject& o) {
        EXPECT_FALSE(o.value(QStringLiteral("Exists")).toBool());
        EXPECT_EQ(o.value(QStringLiteral("files")).toArray().size(), 0);
    };
    const auto none = [](const QJsonObject&) {};
    // In the rows on existing entries, cutting the text at the NUL would leave a valid path, so an
    // operation that did so would succeed and show in the answer or the snapshot. The mask row
    // differs: a mask is no path, and it is answered with an error code.
    const Case cases[] = {
        {"GetFile", "GetFile", body({{"afile", keep + nul + QStringLiteral("...")}}), 200, missing},
        {"GetFile of the folder", "GetFile", body({{"afile", dir + nul}}), 200, missing},
        {"GetFiles apath", "GetFiles", body({{"apath", dir + nul + QStringLiteral("x")}, {"amask", ""}}, "\"recurse\":true"), 200, noFolder},
        {"GetFiles amask", "GetFiles", body({{"apath", dir}, {"amask", QStringLiteral("*") + nul}}, "\"recurse\":true"), 500,
         [](const QJsonObject& o) { EXPECT_EQ(o.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("MaskException")); }},
        {"GetFolders apath", "GetFolders", body({{"apath", named(root) + nul}}, "\"recurse\":false"), 200, noFolder},
        {"RenameFile afile", "RenameFile", body({{"afile", keep + nul + QStringLiteral("...")}, {"aNewFile", named(at("moved"))}}), 404, none},
        {"RenameFile aNewFile", "RenameFile", body({{"afile", keep}, {"aNewFile", named(at("moved")) + nul + QStringLiteral("x")}}), 404, none},
        {"DeleteFile", "DeleteFile", body({{"afile", keep + nul + QStringLiteral("...")}}), 200, answers(false)},
        {"DeleteFile in a folder", "DeleteFile", body({{"afile", dir + nul + QStringLiteral("/inner.txt")}}), 200, answers(false)},
        {"CreateTextFile", "CreateTextFile", body({{"afile", keep + nul + QStringLiteral("x")}, {"acontent", "changed"}}), 404, none},
        {"CreateDir", "CreateDir", body({{"apath", dir + nul + QStringLiteral("/sub")}}), 404, none},
        {"DownloadFile", "DownloadFile", body({{"afile", keep + nul + QStringLiteral("x")}}), 204, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = post(c.op, c.json);
        EXPECT_EQ(a.status, c.status) << a.body.constData();
        c.check(a.json());
        EXPECT_EQ(snapshot(root), before);
    }
    const std::string keepQuery = at("keep.txt").toPercentEncoding("/").toStdString();
    // NUL in the middle, at the end and at the start. It stays written as %00 in these strings and
    // becomes a zero byte only when the server decodes the query.
    for (const std::string& query : {keepQuery + "%00x", keepQuery + "%00", std::string("%00") + keepQuery}) {
        SCOPED_TRACE(query);
        const auto a = client->request("POST", "/demo/FileService/Uploadfile?afile=" + query, "changed");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(value(a), QJsonValue(false));
        // The same texts are given as the extension for an automatically named upload, which must
        // refuse them too and leave no new file.
        const auto b = client->request("POST", "/demo/FileService/UploadfileAUtoName?aExt=" + query, "changed");
        EXPECT_EQ(b.json().value(QStringLiteral("Error")).toString(), QStringLiteral("Error"));
        EXPECT_EQ(snapshot(root), before);
    }
}

TEST_F(FileSafetyTest, NamesThatAreNoUtf8AreListedAndUsedByTheListedText)
{
    const QByteArray folder = at("d\xE9");          // Latin-1 "dé": no UTF-8
    // A hex escape in a C++ literal takes in all the hex digits that follow it. These names work
    // because the next character is none; a letter from a to f there would change the byte.
    const QByteArray file = folder + "/f\xFF.txt";
    const QByteArray flat = at("n\xE9\xC3\xA9.txt"); // a stray byte beside a valid "é"
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/sub\x80").constData(), 0755), 0);
    put(file, "inner");
    put(folder + "/sub\x80/deep", "deep");
    put(flat, "flat");

    // Listed, recursively too, with the bytes as \udcXX escapes in the answer.
    const auto listed = post("GetFiles", body({{"apath", named(root)}, {"amask", ""}}, "\"recurse\":true"));
    ASSERT_EQ(listed.status, 200) << listed.body.constData();
    // Checked in the raw body, since parsing would turn an escape and a directly written character
    // into the same text.
    EXPECT_TRUE(listed.body.contains("d\\udce9/f\\udcff.txt")) << listed.body.constData();
    QStringList names;
    for (const QJsonValue& v : listed.json().value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = v.toObject();
        names << o.value(QStringLiteral("Fullfn")).toString();
        EXPECT_TRUE(o.value(QStringLiteral("fExists")).toBool());
        EXPECT_GT(o.value(QStringLiteral("Size")).toInt(), 0);
    }
    const QString fileText = named(file), flatText = named(flat), deepText = named(folder + "/sub\x80/deep");
    // The order of a listing is not fixed by the file system, so both lists are sorted before they
    // are compared.
    names.sort();
    QStringList expected{fileText, flatText, deepText};
    expected.sort();
    EXPECT_EQ(names, expected);
    // Spells the rule out without named(): a byte that is no UTF-8 becomes the character 0xDC00
    // plus the byte, so E9 gives DCE9 and FF gives DCFF.
    EXPECT_EQ(fileText, named(root) + QStringLiteral("/d") + QChar(0xDCE9) + QStringLiteral("/f") + QChar(0xDCFF) + QStringLiteral(".txt"));

    // Below such a folder, and the folders themselves.
    const QJsonObject below = post("GetFiles", body({{"apath", named(folder)}, {"amask", "*.txt"}}, "\"recurse\":false")).json();
    EXPECT_TRUE(below.value(QStringLiteral("Exists")).toBool());
    ASSERT_EQ(below.value(QStringLiteral("files")).toArray().size(), 1);
    EXPECT_EQ(below.value(QStringLiteral("root")).toString(), named(folder));
    const QJsonObject folders = post("GetFolders", body({{"apath", named(root)}}, "\"recurse\":true")).json();
    QStringList folderNames;
    for (const QJsonValue& v : folders.value(QStringLiteral("files")).toArray())
        folderNames << v.toObject().value(QStringLiteral("Fullfn")).toString();
    folderNames.sort();
    // The folder asked for is not in its own listing; only those below it are, at both depths.
    EXPECT_EQ(folderNames, (QStringList{named(folder), named(folder + "/sub\x80")}));
    // A mask matches the decoded name.
    const QJsonObject masked = post("GetFiles", body({{"apath", named(folder)}, {"amask", QStringLiteral("f") + QChar(0xDCFF) + QStringLiteral(".*")}}, "\"recurse\":false")).json();
    EXPECT_EQ(masked.value(QStringLiteral("files")).toArray().size(), 1);

    // Described, downloaded, renamed and deleted by the listed text.
    const QJsonObject one = post("GetFile", body({{"afile", fileText}})).json();
    EXPECT_EQ(one.value(QStringLiteral("Fullfn")).toString(), fileText);
    EXPECT_EQ(one.value(QStringLiteral("Size")).toInt(), 5);
    EXPECT_EQ(post("DownloadFile", body({{"afile", fileText}})).body, "inner");
    EXPECT_EQ(post("DownloadFile", body({{"afile", flatText}})).body, "flat");
    const QString renamed = named(folder + "/g\xFE");
    const auto moved = post("RenameFile", body({{"afile", fileText}, {"aNewFile", renamed}}));
    ASSERT_EQ(moved.status, 200) << moved.body.constData();
    EXPECT_EQ(moved.json().value(QStringLiteral("Fullfn")).toString(), renamed);
    EXPECT_EQ(contentOf(folder + "/g\xFE"), "inner");
    // The old name has to be gone as well, so the file was moved and not copied.
    EXPECT_EQ(lstatOf(file).st_mode, 0u);
    EXPECT_EQ(value(post("DeleteFile", body({{"afile", renamed}}))), QJsonValue(true));
    EXPECT_EQ(lstatOf(folder + "/g\xFE").st_mode, 0u);
    EXPECT_EQ(value(post("DeleteFile", body({{"afile", flatText}}))), QJsonValue(true));
    EXPECT_EQ(lstatOf(flat).st_mode, 0u);

    // Written: a text file and a folder by the text, an upload by the bytes in its query.
    ASSERT_EQ(post("CreateDir", body({{"apath", named(folder + "/new\xA0")}})).status, 200);
    EXPECT_TRUE(S_ISDIR(lstatOf(folder + "/new\xA0").st_mode));
    ASSERT_EQ(post("CreateTextFile", body({{"afile", named(folder + "/t\xE9.txt")}, {"acontent", "text"}})).status, 200);
    EXPECT_EQ(contentOf(folder + "/t\xE9.txt"), "text");
    EXPECT_EQ(value(upload(folder + "/up\xE9", "up")), QJsonValue(true));
    EXPECT_EQ(contentOf(folder + "/up\xE9"), "up");
    // Beside the stray byte above, valid UTF-8 has to be stored with just the bytes that were
    // sent.
    EXPECT_EQ(value(upload(folder + "/u\xC3\xA9", "utf8")), QJsonValue(true));
    EXPECT_EQ(contentOf(folder + "/u\xC3\xA9"), "utf8");

    // A text that stands for no bytes names no file.
    const QString stray = named(root) + QStringLiteral("/x") + QChar(0xD800);
    EXPECT_FALSE(post("GetFile", body({{"afile", stray}})).json().value(QStringLiteral("fExists")).toBool());
    EXPECT_EQ(post("CreateTextFile", body({{"afile", stray}, {"acontent", "x"}})).status, 404);
}

namespace {

// A small ext2 file system, mounted from an image in a temporary folder (root only): a file system
// that cannot reserve space ahead (no fallocate).
class Ext2Mount {
public:
    // Every step may fail, and then the path stays empty, so a test asks path() before it goes on
    // and skips itself.
    explicit Ext2Mount(int mebibytes)
    {
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext2"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (::geteuid() != 0 || !m_dir.isValid() || mkfs.isEmpty())
            return;
        const QString image = m_dir.filePath(QStringLiteral("fs.img"));
        const QString mount = m_dir.filePath(QStringLiteral("mnt"));
        QFile file(image);
        // The shift turns mebibytes into bytes: 8 becomes 8388608. Setting the length reserves no
        // blocks, so the image takes up space only as it is written.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(mebibytes) << 20) || !QDir().mkdir(mount))
            return;
        file.close();
        // mkfs needs -F because the image is a regular file and not a block device. The loop
        // option lets mount treat it as one.
        if (run(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), image}) && run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mount}))
            m_path = QFile::encodeName(mount);
    }
    ~Ext2Mount()
    {
        // A busy mount is detached lazily instead. The temporary folder is a member and is removed
        // after this body, so the mount has to be gone from it by then.
        if (!m_path.isEmpty() && !run(QStringLiteral("umount"), {QFile::decodeName(m_path)}))
            run(QStringLiteral("umount"), {QStringLiteral("-l"), QFile::decodeName(m_path)});
    }
    Ext2Mount(const Ext2Mount&) = delete;
    Ext2Mount& operator=(const Ext2Mount&) = delete;

    // Empty when it could not be mounted here.
    const QByteArray& path() const { return m_path; }

private:
    static bool run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        // False also when the program could not be started, ran longer than 30 seconds or was
        // ended by a signal.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QTemporaryDir m_dir;
    QByteArray m_path;
};

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // i * 7 alone would repeat every 26 bytes. The step every 4099 bytes, just off the usual block
    // size of 4096, makes misplaced blocks show. Seeds one apart differ at every position: for i =
    // 0, 'o' is 111, 111 % 26 is 7, giving 'h', while 'n' gives 'g'.
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char('a' + (seed + i * 7 + i / 4099) % 26); // ASCII: a text file's bytes too
    return out;
}

// The names on a file system that are not the test's own.
QList<QByteArray> strayNames(const QByteArray& folder, std::initializer_list<const char*> own)
{
    QList<QByteArray> out;
    for (const auto& [path, facts] : snapshot(folder)) {
        // Cuts off the folder and the slash. Entries in subfolders keep their relative path and so
        // count as strays unless listed by it.
        const QByteArray name = path.mid(folder.size() + 1);
        // mkfs creates lost+found itself, so it does not count.
        if (name != "lost+found" && std::find(own.begin(), own.end(), name) == own.end())
            out << name;
    }
    return out;
}

// A file bind-mounted over another one's name (root only), unmounted at the end: a name on one
// file system for a file on another, where nothing can be renamed.
class BindMount {
public:
    BindMount(const QByteArray& file, const QByteArray& at) : m_at(at)
    {
        // The name must exist already as a file to be mounted over, which is why the tests first
        // put an empty file there. A failure is kept for operator bool.
        m_mounted = ::mount(file.constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (m_mounted)
            ::umount2(m_at.constData(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    explicit operator bool() const { return m_mounted; }

private:
    QByteArray m_at;
    bool m_mounted = false;
};

} // namespace

// Uploads to a small file system of its own, their bodies spooled beside their targets as the
// program does: a file there reached from the temporary folder's file system, through a link or
// bind-mounted at a name (rewritten in place, as it has a second name and a rename cannot replace
// a mount), and a body that the disk holds once but not twice.
TEST_F(FileSafetyTest, AnUploadToAnotherFileSystemIsWrittenThere)
{
    const Ext2Mount fs(8);
    if (fs.path().isEmpty())
        GTEST_SKIP() << "needs root and a loop device to mount an ext2 image";
    client.reset();
    // Stopped while the spool folder is registered, so that the server starts with the setting in
    // place.
    server.setActive(false);
    registerUploadSpoolFolder();
    // The registry is shared by the whole process. The destructor takes the hook out again even
    // when a fatal assertion leaves the test early.
    struct Unhook {
        ~Unhook() { rest::ServiceRegistry::instance().setSpoolFolderHook(&IFileService::staticMetaObject, {}); }
    } unhook;
    server.setActive(true);
    client = std::make_unique<RestTestClient>(port);
    put(fs.path() + "/linked", "old");
    ASSERT_EQ(::symlink((fs.path() + "/linked").constData(), at("link").constData()), 0);
    put(fs.path() + "/a", "old content");
    // The second name gives the file a link count of 2, and it stays reachable as b, where the
    // content is read without going through the mount.
    ASSERT_EQ(::link((fs.path() + "/a").constData(), (fs.path() + "/b").constData()), 0);
    put(at("mounted"), "");
    const BindMount bound(fs.path() + "/a", at("mounted"));
    ASSERT_TRUE(bound);
    struct statvfs room {};
    // Read after the small files were written, so it describes the room that is left for the large
    // body.
    ASSERT_EQ(::statvfs(fs.path().constData(), &room), 0);
    // The last size is three fifths of the free blocks in bytes. One copy fits, but two would need
    // six fifths, so the body cannot lie in the spool and in the target as separate copies.
    const struct {
        const char* name;
        QByteArray afile;
        QByteArray file; // where the content lands
        QByteArray content;
    } cases[] = {
        {"through a link", at("link"), fs.path() + "/linked", "new"},
        {"bind-mounted", at("mounted"), fs.path() + "/b", "new"},
        {"three fifths of the free space", fs.path() + "/big", fs.path() + "/big", pattern(qsizetype(room.f_bfree * room.f_frsize * 3 / 5), 'u')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = upload(c.afile, c.content);
        EXPECT_EQ(value(a), QJsonValue(true)) << a.body.constData();
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of content
        // when it fails.
        EXPECT_TRUE(contentOf(c.file) == c.content) << "size now " << lstatOf(c.file).st_size;
    }
    EXPECT_TRUE(S_ISLNK(lstatOf(at("link")).st_mode));
    // Still two names on the file, so the upload through the mount wrote into it and did not put
    // another file in its place.
    EXPECT_EQ(lstatOf(fs.path() + "/a").st_nlink, 2u);
    EXPECT_EQ(strayNames(fs.path(), {"linked", "a", "b", "big"}), QList<QByteArray>());
}

// On a file system that cannot reserve space, a file rewritten in place (it has another name, or
// an owner the server may not give a new file) is only written when the space is there: a full
// disk answers false and leaves every name of it byte for byte as it was.
TEST_F(FileSafetyTest, AnInPlaceRewriteWithoutRoomKeepsTheOldContent)
{
    const Ext2Mount fs(8);
    if (fs.path().isEmpty())
        GTEST_SKIP() << "needs root and a loop device to mount an ext2 image";
    const QByteArray a = fs.path() + "/a", b = fs.path() + "/b";
    const QByteArray old = pattern(3 << 20, 'o');
    struct Case {
        const char* name;
        bool hardLink;  // else another user's file
        bool text;      // CreateTextFile, else Uploadfile
        qsizetype size; // of the new content
        bool ok;
    };
    // 4 << 20 is 4 MiB and 512 << 10 is 512 KiB. On 8 MiB, the old 3 MiB with 4 MiB beside it
    // leaves less than 1 MiB, since the file system's own tables take some; that is the amount by
    // which the file would have to grow.
    const Case cases[] = {
        {"hard link, upload, no room", true, false, 4 << 20, false},
        {"hard link, text file, no room", true, true, 4 << 20, false},
        {"foreign owner, upload, no room", false, false, 4 << 20, false},
        {"foreign owner, text file, no room", false, true, 4 << 20, false},
        {"hard link, upload, room", true, false, 512 << 10, true},
        {"foreign owner, text file, room", false, true, 512 << 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(a.constData());
        ::unlink(b.constData());
        // Both names have just been unlinked, so this makes a new file of the server's own user,
        // with no link or foreign owner left from the case before.
        put(a, old);
        if (c.hardLink) {
            ASSERT_EQ(::link(a.constData(), b.constData()), 0);
        } else {
            // The file is given away while the rights are still there; only then are they lowered
            // and the server started again under them.
            ASSERT_EQ(::chown(a.constData(), 4321, 8765), 0);
            ASSERT_EQ(::chmod(a.constData(), 0666), 0);
            client.reset();
            server.setActive(false);
            ASSERT_TRUE(ownerRights(false));
            server.setActive(true);
            client = std::make_unique<RestTestClient>(port);
        }
        const ino_t inode = lstatOf(a).st_ino;
        const QByteArray fresh = pattern(c.size, 'n');
        // The pattern is plain ASCII, so as text it has as many bytes in UTF-8 as it has
        // characters, and both operations write the same size.
        const auto answer = c.text ? post("CreateTextFile", body({{"afile", named(a)}, {"acontent", QString::fromLatin1(fresh)}}))
                                   : upload(a, fresh);
        // The rights come back for the chown of a later case, and the server is started again so
        // that its new threads have them too.
        if (!c.hardLink) {
            client.reset();
            server.setActive(false);
            ownerRights(true);
            server.setActive(true);
            client = std::make_unique<RestTestClient>(port);
        }
        // The same refusal shows in two ways: 404 for the text file, 200 with the value false for
        // the upload.
        if (c.text) {
            EXPECT_EQ(answer.status, c.ok ? 200 : 404) << answer.body.left(300).constData();
        } else {
            EXPECT_EQ(value(answer), QJsonValue(c.ok)) << answer.body.left(300).constData();
        }
        EXPECT_EQ(lstatOf(a).st_ino, inode);
        EXPECT_TRUE(contentOf(a) == (c.ok ? fresh : old)) << "size now " << lstatOf(a).st_size;
        if (c.hardLink) {
            EXPECT_TRUE(contentOf(b) == contentOf(a));
        }
        EXPECT_EQ(strayNames(fs.path(), {"a", "b"}), QList<QByteArray>());
    }
}

// A rewrite in place that fails half-way where the space could not be reserved (here the file size
// limit stops it) puts the old bytes and length back.
TEST_F(FileSafetyTest, AnInPlaceRewriteThatFailsHalfWayPutsTheOldContentBack)
{
    // With 32 MiB there is room for the old and the new content, so the failure below comes from
    // the limit and not from a full disk.
    const Ext2Mount fs(32);
    if (fs.path().isEmpty())
        GTEST_SKIP() << "needs root and a loop device to mount an ext2 image";
    const QByteArray a = fs.path() + "/a", b = fs.path() + "/b";
    const QByteArray old = pattern(3 << 20, 'o');
    const QByteArray fresh = pattern(4 << 20, 'n');
    // Only a name to mount over. The bind mount below puts the file a there, so both targets lead
    // to the same inode.
    put(at("mounted"), "");
    // By its own name, and bind-mounted on another file system (copied there without the kernel's copy).
    for (const QByteArray& target : {a, at("mounted")}) {
        SCOPED_TRACE(target.constData());
        ::unlink(a.constData());
        ::unlink(b.constData());
        put(a, old);
        ASSERT_EQ(::link(a.constData(), b.constData()), 0);
        // Declared inside the loop, so it is unmounted at the end of each pass, before the next
        // one unlinks a and makes it again.
        const BindMount bound(a, at("mounted"));
        ASSERT_TRUE(bound);

        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // By default, passing the file size limit ends the process with SIGXFSZ. With the signal
        // ignored, the write fails with an error that the code under test can handle.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        bool limited = false;
        // Called directly and not over HTTP. The callback fills the temporary file first and
        // lowers the limit only then, so the new content is complete and it is the writing into
        // the target that fails.
        EXPECT_ANY_THROW(files::replaceContent(named(target), [&](files::TempFile& file) {
            ASSERT_EQ(::write(file.fd(), fresh.constData(), std::size_t(fresh.size())), fresh.size());
            rlimit limit = before;
            // 7 MiB halved is 3.5 MiB: beyond the old 3 MiB, so they can be written back under the
            // same limit, and below the new 4 MiB. Only the soft limit is lowered, as a lowered
            // hard limit could not be raised again without privileges.
            limit.rlim_cur = (7 << 20) / 2; // past the old content, short of the new one
            limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }));
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldSignal);
        // The assertion in the callback leaves only the callback. This flag shows that it ran to
        // its end and that the limit was really in force.
        ASSERT_TRUE(limited);
        // The length is checked as well as the bytes, as the broken rewrite may already have made
        // the file longer than it was.
        EXPECT_EQ(lstatOf(a).st_size, old.size());
        EXPECT_TRUE(contentOf(a) == old);
        EXPECT_TRUE(contentOf(b) == old);
        EXPECT_EQ(strayNames(fs.path(), {"a", "b"}), QList<QByteArray>());
    }
}
