// The database service client against a real REST server with an implementation of the test's own.

#include "TestSupport.h"
#include "WireLogCapture.h"

#include "dbservice/DBService.h"
#include "dbservice/RestDB.h"
#include "persistence/taObjectList.h"
#include "serializer/VornAjo.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestClient.h"
#include "server/rest/RestServer.h"
#include "server/rest/ServiceRegistry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vorn;
using namespace vorn::rest;

namespace dbtest {

// The row type of the lists. Its property names are the member names in the "rows" answer, so a
// loaded row shows them in name and qty.
class TRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int qty MEMBER qty)
public:
    Q_INVOKABLE explicit TRow(QObject* parent = nullptr) : QObject(parent) {}
    QString name;
    int qty = 0;
};

class TRowList : public taObjectList<TRow> {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "taObjectList<DBTest.TRow>")
public:
    Q_INVOKABLE explicit TRowList(QObject* parent = nullptr) : taObjectList<TRow>(true, parent) {}
};

// Tables by name.
class TTestDBService : public IDBService {
    Q_OBJECT
public:
    Q_INVOKABLE TTestDBService() = default;
    double Sum(double A, double B) override { return A + B; }
    QString EchoString(const QString& Value) override { return Value; }
    // The table name picks the kind of answer a test needs. A name not listed here, such as
    // "empty", gets an empty string.
    QString GetHotTable(const QString& atable) override
    {
        // The spaces and the line break between the tokens let a test tell the text as received
        // from the compacted text. "TRow" is the name a TRowList asks for by itself.
        if (atable == QLatin1String("rows") || atable == QLatin1String("TRow"))
            return QStringLiteral("[ { \"name\" : \"a b\", \"qty\" : 1 },\r\n  { \"name\" : \"c\", \"qty\" : 2 } ]");
        // The accented letter shows whether an answer was written anew with escapes or passed on
        // as it came.
        if (atable == QLatin1String("accent"))
            return QStringLiteral("[{\"name\":\"caf\u00e9\",\"$name-hl\":\"1\"}]");
        if (atable == QLatin1String("bad"))
            return QStringLiteral("this is not JSON");
        // A valid JSON string of 8192 letters and two quotes, 8194 characters, for the size limit.
        if (atable == QLatin1String("big"))
            return u'"' + QString(8192, u'x') + u'"';
        return QString();
    }
    QString GetHotRow(const QString&) override { return {}; }
    int GetHotTableCount(const QString&) override { return 0; }
    QVariant UpdateTable(const QString&, const QString&, const QString&) override { return {}; }
};

} // namespace dbtest

namespace {

// An HTTP server on loopback that answers every request with the same bytes and closes.
class TRawServer {
public:
    // Binds to port 0, so the system picks a free port, and reads the chosen one back with
    // getsockname(). The thread starts last, because serve() uses the listening socket at once.
    explicit TRawServer(QByteArray answer) : m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The socket is closed only after the thread has ended, so serve() never polls a closed
    // descriptor. An idle thread sees m_stop within about 50 ms; one that waits for a request may
    // take up to 5 seconds longer.
    ~TRawServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/demo").arg(m_port); }
    int requests() const { return m_requests.load(); }

private:
    // Takes one connection at a time: reads the request head, counts the request, sends the fixed
    // answer and closes. What was asked for plays no part in the answer.
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The short timeout brings the loop back to m_stop even when nobody connects.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            QByteArray request;
            char buf[4096];
            // The empty line ends the request head; a body after it is not waited for. If the peer
            // closes or stays silent for 5 seconds, the loop ends and the answer is sent all the
            // same.
            while (!request.contains("\r\n\r\n")) {
                pollfd cp{c, POLLIN, 0};
                if (::poll(&cp, 1, 5000) <= 0)
                    break;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, n);
            }
            // Counted before the answer goes out, so a caller that has its answer also finds its
            // request in requests().
            m_requests.fetch_add(1);
            qsizetype sent = 0;
            while (sent < m_answer.size()) {
                // send() may take only part of the bytes, so the loop goes on from where it
                // stopped. MSG_NOSIGNAL makes a closed connection an error result here instead of
                // a SIGPIPE that would end the test program.
                const ssize_t n = ::send(c, m_answer.constData() + sent, size_t(m_answer.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(c);
        }
    }

    QByteArray m_answer;
    int m_fd = -1;
    uint16_t m_port = 0;
    // Set by the destructor and read by the server thread, hence atomic; m_requests is shared the
    // same way in the other direction.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// Content-Length is the size of the body in bytes: for ["a"] it is 5. A body that is broken JSON
// is therefore still a complete HTTP answer.
QByteArray httpAnswer(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

class DBServiceClient : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the contract and its implementation are
    // registered a single time for all the servers the tests start.
    static void SetUpTestSuite()
    {
        RegisterDBService();
        RegisterServiceType<dbtest::TTestDBService>();
        installDBServiceClient();
    }
    // Each test gets a server on a port of its own. Address and dispatcher are set before Start(),
    // so the first request finds both in place.
    void SetUp() override
    {
        port = test::freePort();
        server.setBaseUrl(baseUrl());
        dispatcher.setThreadCount(2);
        server.setDispatcher(&dispatcher);
        dispatcher.Start();
    }
    // The REST address outlives the fixture. It is cleared so that the next test does not begin
    // with the address of a server that is gone; LoadFromServer counts on starting without one.
    void TearDown() override
    {
        dispatcher.Stop();
        setRestURI(QString());
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/demo").arg(port); }

    int port = 0;
    // Declared before the server and so destroyed after it: the server holds a pointer to this
    // dispatcher.
    HttpDispatcher dispatcher;
    RestServer server;
};

TEST_F(DBServiceClient, EmptyAnswerLeavesTheListAlone)
{
    test::WireLogCapture log;
    tRestDB db(baseUrl());
    dbtest::TRowList list;
    // A row put in beforehand shows whether the empty answer cleared the list.
    list.add(new dbtest::TRow);
    EXPECT_EQ(db.GetHotTable("empty", &list, false), "");
    EXPECT_EQ(list.count(), 1);
    EXPECT_TRUE(log.records().contains("tRestDB|GetHotTable = empty"));
}

TEST_F(DBServiceClient, ListLoadedFromTheCompactedAnswer)
{
    tRestDB db(baseUrl());
    dbtest::TRowList list;
    // This row must be gone after the call: a count of 2, not 3, shows that loading replaces the
    // content. With a list the returned text is compacted, yet the space inside "a b" stays.
    list.add(new dbtest::TRow);
    EXPECT_EQ(db.GetHotTable("rows", &list, false), R"([{"name":"a b","qty":1},{"name":"c","qty":2}])");
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->name, "a b");
    EXPECT_EQ(list.item(1)->qty, 2);
    // Without a list: the text as received.
    EXPECT_EQ(db.GetHotTable("rows", nullptr, false),
              QStringLiteral("[ { \"name\" : \"a b\", \"qty\" : 1 },\r\n  { \"name\" : \"c\", \"qty\" : 2 } ]"));
}

TEST_F(DBServiceClient, AnnotatedAnswers)
{
    test::WireLogCapture log;
    tRestDB db(baseUrl());
    const QString s = db.GetHotTable("accent", nullptr, true);
    EXPECT_EQ(s, R"([{"name":"caf\u00E9","$name-hl":"1"}])");
    EXPECT_EQ(db.GetHotTable("bad", nullptr, true), "");
    const QStringList records = log.records();
    EXPECT_TRUE(records.contains(QStringLiteral("tRestDB|Used AJO = ") + s)) << records.join('\n').toStdString();
    EXPECT_EQ(records.filter("tRestDB|tRestDB.GetHotTable = ").size(), 1) << records.join('\n').toStdString();
}

TEST_F(DBServiceClient, FailedCallsAnswerEmpty)
{
    test::WireLogCapture log;
    // No server is started on this port, so the connection itself fails. The caller sees an empty
    // string and the reason goes to the log.
    tRestDB nowhere(QStringLiteral("http://127.0.0.1:%1/demo").arg(test::freePort()));
    EXPECT_EQ(nowhere.GetHotTable("rows", nullptr, false), "");
    EXPECT_EQ(log.records().filter("tRestDB|tRestDB.GetHotTable = ").size(), 1);
}

TEST_F(DBServiceClient, ManyAnnotatedCallsKeepNoRecords)
{
    tRestDB db(baseUrl());
    // Other records may exist already, so the count is compared with its value before the loop. A
    // record left behind by each call would raise it by 10000.
    const int before = aJ()->infoCount();
    for (int i = 0; i < 10000; ++i)
        ASSERT_FALSE(db.GetHotTable("accent", nullptr, true).isEmpty());
    EXPECT_LE(aJ()->infoCount(), before);
}

TEST_F(DBServiceClient, LoadFromServer)
{
    test::WireLogCapture log;
    dbtest::TRowList list;
    // Without an address the list stays empty and one record names the reason.
    EXPECT_EQ(list.LoadFromServer(), "");
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(log.records().filter("tRestDB|LoadFromServer = no database service address").size(), 1);

    setRestURI(baseUrl());
    EXPECT_EQ(list.LoadFromServer(), ""); // the table of the item type, TRow
    EXPECT_EQ(list.count(), 2);
    dbtest::TRowList other;
    // Here the table is given by name instead of being taken from the item type.
    EXPECT_EQ(other.LoadFromServerAJO("rows"), "");
    EXPECT_EQ(other.count(), 2);
}

TEST_F(DBServiceClient, AnAnswerThatIsNotTheJsonExpectedFailsTheCall)
{
    // The bodies fail at successive stages: no JSON at all, an object cut before its closing
    // brace, valid JSON that is an array, and an object without the member "value".
    const struct {
        QByteArray body;
        const char* message; // start of the reported failure
    } cases[] = {
        {"this is not JSON", "tRestDB|tRestDB.GetHotTable = The answer is no valid JSON: "},
        {"{\"value\":\"[1]\"", "tRestDB|tRestDB.GetHotTable = The answer is no valid JSON: "},
        {"[\"a\"]", "tRestDB|tRestDB.GetHotTable = The answer is no JSON object"},
        {"{\"other\":\"[1]\"}", "tRestDB|tRestDB.GetHotTable = The answer has no \"value\""},
    };
    for (const auto& c : cases) {
        test::WireLogCapture log;
        // The raw server sends the body as it stands, which allows answers outside the service's
        // own format.
        TRawServer raw(httpAnswer(c.body));
        tRestDB db(raw.baseUrl());
        dbtest::TRowList list;
        EXPECT_EQ(db.GetHotTable("rows", &list, false), "") << c.body.constData();
        EXPECT_EQ(list.count(), 0);
        const QStringList records = log.records();
        EXPECT_EQ(records.filter(QString::fromUtf8(c.message)).size(), 1)
            << c.body.constData() << "\n" << records.join('\n').toStdString();
        // A failure is logged under "tRestDB.GetHotTable", an empty answer under "GetHotTable"
        // alone, so the two filters do not match each other's records.
        EXPECT_TRUE(records.filter("tRestDB|GetHotTable = ").isEmpty()) << "not reported as an empty answer";
    }
}

TEST_F(DBServiceClient, AnswersAreBoundedInSize)
{
    test::WireLogCapture log;
    tRestDB db(baseUrl());
    // 256 shifted left by 20 is 268435456, the number in the message checked at the end.
    EXPECT_EQ(db.client()->maxAnswerBytes(), qint64(256) << 20);
    EXPECT_EQ(db.GetHotTable("big", nullptr, false).size(), 8194);
    // Below the 8194 characters that have just come through, so the same call now fails.
    db.client()->setMaxAnswerBytes(4096);
    EXPECT_EQ(db.GetHotTable("big", nullptr, false), "");
    EXPECT_EQ(log.records().filter(QRegularExpression("tRestDB\\|tRestDB.GetHotTable = GET .*GetHotTable.*: the answer is larger than 4096 bytes")).size(), 1)
        << log.records().join('\n').toStdString();
    // Small answers still come through, also from a server that announces a huge body it never
    // sends in full.
    EXPECT_FALSE(db.GetHotTable("rows", nullptr, false).isEmpty());
    // The length announced is far over the default limit, but only the start of an object follows.
    // The record must name the size, so the announced length is enough to refuse the answer.
    TRawServer liar("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 99999999999\r\n\r\n{\"value\":");
    tRestDB bounded(liar.baseUrl());
    EXPECT_EQ(bounded.GetHotTable("rows", nullptr, false), "");
    EXPECT_EQ(log.records().filter("the answer is larger than 268435456 bytes").size(), 1)
        << log.records().join('\n').toStdString();
}

TEST_F(DBServiceClient, AChangedAddressTakesTheLaterCalls)
{
    // The table text is itself a JSON string inside the member "value", hence the escaped quotes.
    TRawServer first(httpAnswer(R"({"value":"[{\"name\":\"first\",\"qty\":9}]"})"));
    setRestURI(first.baseUrl());
    tRestDB* client = restdb();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetHotTable("rows", nullptr, false), R"([{"name":"first","qty":9}])");
    EXPECT_EQ(first.requests(), 1);
    setRestURI(baseUrl());
    // A caller may keep the pointer across a change of address. The count of the first server
    // staying at 1 shows that the later call went elsewhere.
    EXPECT_EQ(restdb(), client) << "the same client";
    EXPECT_EQ(client->GetHotTable("accent", nullptr, false), QStringLiteral("[{\"name\":\"caf\u00e9\",\"$name-hl\":\"1\"}]"));
    EXPECT_EQ(first.requests(), 1);
    setRestURI(QString());
    EXPECT_FALSE(restdb()) << "no client without an address";
}

TEST_F(DBServiceClient, SixteenConcurrentCallsShareNothing)
{
    // Annotated answers that parse and that do not, loaded lists and plain text, at once: each
    // answer owns its record, so none can be freed under another.
    tRestDB db(baseUrl());
    constexpr int kThreads = 16;
    constexpr int kCalls = 40;
    // The threads only count wrong results; the one check on the sum follows after they are
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it. The rest is taken by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Thread t starts at case t % 4, so different kinds of call overlap from the
                // beginning. In 40 calls each thread makes 10 of every kind, 640 calls in all.
                switch ((t + i) % 4) {
                case 0:
                    if (db.GetHotTable("accent", nullptr, true) != R"([{"name":"caf\u00E9","$name-hl":"1"}])")
                        wrong.fetch_add(1);
                    break;
                case 1:
                    if (!db.GetHotTable("bad", nullptr, true).isEmpty())
                        wrong.fetch_add(1);
                    break;
                case 2: {
                    // The list belongs to this one call; only the client is shared between
                    // threads.
                    dbtest::TRowList list;
                    if (db.GetHotTable("rows", &list, true).isEmpty() || list.count() != 2)
                        wrong.fetch_add(1);
                    break;
                }
                default:
                    if (db.GetHotTable("empty", nullptr, true) != "")
                        wrong.fetch_add(1);
                    break;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Text that is not JSON gets a record without a value. It must still be usable after the many
    // "bad" answers above.
    EXPECT_FALSE(aJ()->joInfo(QStringLiteral("not json"))->jv()) << "the shared record of no value lives on";
}

} // namespace

#include "DBServiceClientTest.moc"
