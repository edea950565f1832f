#include "server/ws/WSS.h"

#include "TestSupport.h"
#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace vorn;

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A test's WebSocket client: the frames it received and whether it is connected.
struct Peer {
    QWebSocket socket;
    QStringList received;
    bool closed = false;

    explicit Peer(int port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { received << t; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    // The greeting's GUID, once it has come.
    QString greet()
    {
        if (!waitFor([this] { return !received.isEmpty() || closed; }))
            return {};
        return received.isEmpty()
            ? QString()
            : QJsonDocument::fromJson(received.first().toUtf8()).object().value("Guid").toString();
    }
    void send(const QString& kind, const QString& data)
    {
        socket.sendTextMessage(
            QStringLiteral(R"({"$type":"twsMessage","data":"","DataString":"%1","fn":"","Guid":"","Kind":"%2"})")
                .arg(data, kind));
    }
};

} // namespace

// Counts the server's client events.
class ClientEvents : public QObject {
    Q_OBJECT
public:
    QList<TWSclient*> added;
    QList<QPair<TWSclient*, int>> gone;
    bool throwOnNew = false;

public slots:
    void wsNewClient(vorn::TWSclient* client)
    {
        added << client;
        if (throwOnNew)
            throw std::runtime_error("listener failed");
    }
    void wsClientGone(vorn::TWSclient* client, int code) { gone << qMakePair(client, code); }
};

class WssTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wss = std::make_unique<tWSS>();
        wss->setport(test::freePort());
        const QMetaObject* meta = events.metaObject();
        wss->setonNewClient({&events, meta->method(meta->indexOfSlot("wsNewClient(vorn::TWSclient*)"))});
        wss->setonClientGone({&events, meta->method(meta->indexOfSlot("wsClientGone(vorn::TWSclient*,int)"))});
        wss->setActive(true);
        ASSERT_TRUE(wss->Active());
    }

    TWSclient* record(const QString& guid) const { return static_cast<TWSclient*>(wss->clients()->value(guid)); }

    ClientEvents events;
    std::unique_ptr<tWSS> wss;
};

TEST_F(WssTest, GreetsEachConnectionWithItsOwnGuid)
{
    Peer a(wss->port());
    Peer b(wss->port());
    const QString ga = a.greet();
    const QString gb = b.greet();
    ASSERT_FALSE(ga.isEmpty());
    ASSERT_FALSE(gb.isEmpty());
    EXPECT_NE(ga, gb);
    EXPECT_FALSE(QUuid::fromString(ga).isNull());
    ASSERT_TRUE(waitFor([&] { return a.received.size() == 1 && b.received.size() == 1; }));
    EXPECT_EQ(a.received.first(),
        QStringLiteral(R"({"$type":"twsMessage","data":"","DataString":"%1","fn":"","Guid":"%1","Kind":"mkGuid"})")
            .arg(ga));

    ASSERT_EQ(wss->clients()->count(), 2);
    TWSclient* ra = record(ga);
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->Guid(), ga);
    EXPECT_EQ(ra->Server(), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(ra->Connection());
    EXPECT_EQ(wss->Client(ra->Connection()), ra);
    EXPECT_EQ(events.added, (QList<TWSclient*>{ra, record(gb)}));
    EXPECT_TRUE(events.gone.isEmpty());

    // Nothing but the greeting arrives.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(a.received.size(), 1);
}

TEST_F(WssTest, CollectsInformationLinesInOrder)
{
    Peer a(wss->port());
    const QString g = a.greet();
    ASSERT_FALSE(g.isEmpty());
    a.send(QStringLiteral("mkinit"), QStringLiteral(R"(one\r\ntwo)"));
    a.send(QStringLiteral("mkinit"), QStringLiteral(R"(three\nfour\r)"));
    a.send(QStringLiteral("mkinit"), QStringLiteral(R"(five\rsix\r\n)"));
    TWSclient* r = record(g);
    ASSERT_TRUE(waitFor([&] { return r->info()->count() >= 6; }));
    EXPECT_EQ(r->info()->items(), (QStringList{"one", "two", "three", "four", "five", "six"}));
}

// Each text changes the sender's information by the lines given; a marker line sent after it
// shows it was handled.
TEST_F(WssTest, ReadsOnlyWhatTheMessageFormatAllows)
{
    const struct {
        const char* name;
        QString text;
        QStringList added;
    } cases[] = {
        {"kind in other letter case", R"({"Kind":"MKINIT","DataString":"x"})", {}},
        {"kind mkInit", R"({"Kind":"mkInit","DataString":"x"})", {}},
        {"kind mkfn", R"({"Kind":"mkfn","DataString":"x","fn":"f"})", {}},
        {"unknown kind", R"({"Kind":"other","DataString":"x"})", {}},
        {"no JSON", "this is not JSON", {}},
        {"a JSON array", R"(["mkinit","x"])", {}},
        {"empty text", "", {}},
        {"empty DataString", R"({"Kind":"mkinit","DataString":""})", {}},
        {"no $type, unknown members skipped", R"({"zz":{"a":[1,{"b":null}]},"Kind":"mkinit","DataString":"y","q":1})",
            {"y"}},
        {"another class named", R"({"$type":"TOther","Kind":"mkinit","DataString":"z"})", {"z"}},
        {"an object in data", R"({"data":{"$type":"TWSclient","Guid":"g"},"Kind":"mkinit","DataString":"w"})", {"w"}},
        {"non-ASCII text", R"({"Kind":"mkinit","DataString":"h\u00e4 \u20ac"})", {QStringLiteral(u"hä €")}},
    };
    Peer a(wss->port());
    const QString g = a.greet();
    ASSERT_FALSE(g.isEmpty());
    TWSclient* r = record(g);
    int marker = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = r->info()->items();
        a.socket.sendTextMessage(c.text);
        const QString m = QStringLiteral("marker%1").arg(++marker);
        a.send(QStringLiteral("mkinit"), m);
        ASSERT_TRUE(waitFor([&] { return r->info()->count() > 0 && r->info()->items().last() == m; }));
        EXPECT_EQ(r->info()->items(), before + c.added + QStringList{m});
    }
    EXPECT_EQ(a.received.size(), 1);
    EXPECT_FALSE(a.closed);
}

TEST_F(WssTest, HostileInputClosesAtMostItsOwnConnection)
{
    Peer a(wss->port());
    const QString ga = a.greet();
    ASSERT_FALSE(ga.isEmpty());
    a.socket.sendBinaryMessage(QByteArray("\x00\x01 binary", 9));
    a.send(QStringLiteral("mkinit"), QStringLiteral("after binary"));
    ASSERT_TRUE(waitFor([&] { return record(ga)->info()->count() == 1; }));
    EXPECT_EQ(record(ga)->info()->items(), QStringList{"after binary"});

    Peer big(wss->port());
    const QString gbig = big.greet();
    ASSERT_FALSE(gbig.isEmpty());
    big.send(QStringLiteral("mkinit"), QString(tWSS::kMaxMessageSize, u'x'));
    ASSERT_TRUE(waitFor([&] { return big.closed; })) << "an oversized message closes its connection";
    EXPECT_EQ(record(gbig)->info()->count(), 0);

    Peer abrupt(wss->port());
    const QString gabrupt = abrupt.greet();
    ASSERT_FALSE(gabrupt.isEmpty());
    abrupt.socket.abort();
    ASSERT_TRUE(waitFor([&] { return events.gone.size() == 2; }));

    // The others are still served, and new clients are greeted.
    a.send(QStringLiteral("mkinit"), QStringLiteral("still here"));
    ASSERT_TRUE(waitFor([&] { return record(ga)->info()->count() == 2; }));
    Peer c(wss->port());
    EXPECT_FALSE(c.greet().isEmpty());
    EXPECT_EQ(wss->clients()->count(), 4);
}

TEST_F(WssTest, InformationOfOneClientIsBounded)
{
    Peer a(wss->port());
    const QString g = a.greet();
    ASSERT_FALSE(g.isEmpty());
    const QString line(100 * 1024, u'l');
    const int lines = int(TWSclient::kMaxInfoChars / line.size());
    for (int i = 0; i < lines + 3; ++i)
        a.send(QStringLiteral("mkinit"), line);
    a.send(QStringLiteral("mkinit"), QStringLiteral("end"));
    TWSclient* r = record(g);
    ASSERT_TRUE(
        waitFor([&] { return r->info()->count() > 0 && r->info()->items().last() == QStringLiteral("end"); }, 20000));
    EXPECT_EQ(r->droppedInfoLines(), 3);
    EXPECT_EQ(r->info()->count(), lines + 1);
    EXPECT_EQ(r->info()->items().last(), QStringLiteral("end"));
}

TEST_F(WssTest, AClientThatLeftKeepsItsRecord)
{
    Peer a(wss->port());
    const QString g = a.greet();
    ASSERT_FALSE(g.isEmpty());
    a.send(QStringLiteral("mkinit"), QStringLiteral(R"(os=Linux\r\nuser=me)"));
    TWSclient* r = record(g);
    ASSERT_TRUE(waitFor([&] { return r->info()->count() == 2; }));
    a.socket.close();
    ASSERT_TRUE(waitFor([&] { return !events.gone.isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return !r->Connection(); }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    ASSERT_EQ(events.gone.size(), 1);
    EXPECT_EQ(events.gone.first().first, r);
    EXPECT_EQ(events.gone.first().second, int(QWebSocketProtocol::CloseCodeNormal));
    EXPECT_EQ(events.added.size(), 1);
    EXPECT_EQ(wss->clients()->count(), 1);
    EXPECT_EQ(record(g), r);
    EXPECT_EQ(r->info()->items(), (QStringList{"os=Linux", "user=me"}));
}

TEST_F(WssTest, AFailingListenerDoesNotKeepTheGreetingBack)
{
    events.throwOnNew = true;
    Peer a(wss->port());
    EXPECT_FALSE(a.greet().isEmpty());
    EXPECT_EQ(events.added.size(), 1);
    EXPECT_EQ(wss->clients()->count(), 1);
}

TEST(WssMessage, ObjectJsonBothWays)
{
    twsMessage m;
    m.setGuid(QStringLiteral("g"));
    m.setKind(QStringLiteral("mkfn"));
    m.setfn(QStringLiteral("f"));
    m.setDataString(QStringLiteral(u"a\r\n\"b\" é"));
    const QString json = m.GetJson();
    EXPECT_EQ(json,
        QStringLiteral("{\"$type\":\"twsMessage\",\"data\":\"\",\"DataString\":"
                       "\"a\\u000D\\u000A\\u0022b\\u0022 \\u00E9\",\"fn\":\"f\",\"Guid\":\"g\",\"Kind\":\"mkfn\"}"));
    twsMessage back(json);
    EXPECT_EQ(back.Guid(), m.Guid());
    EXPECT_EQ(back.Kind(), m.Kind());
    EXPECT_EQ(back.fn(), m.fn());
    EXPECT_EQ(back.DataString(), m.DataString());
    EXPECT_EQ(back.data(), nullptr);

    tWSS wss;
    std::unique_ptr<twsMessage> unreadable(wss.Msg(QStringLiteral("{not json")));
    EXPECT_EQ(unreadable->Kind(), QString());
    EXPECT_EQ(unreadable->DataString(), QString());
}

TEST(WssServer, ATakenPortFailsToActivate)
{
    tWSS first;
    first.setport(test::freePort());
    first.setActive(true);
    tWSS second;
    second.setport(first.port());
    EXPECT_THROW(second.setActive(true), Exception);
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(tWSS().port(), 5420);
    EXPECT_EQ(tWSS().Host(), QStringLiteral("127.0.0.1"));
}

TEST(WssServer, DeactivatingClosesTheLiveConnections)
{
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    Peer a(wss.port());
    ASSERT_FALSE(a.greet().isEmpty());
    wss.setActive(false);
    EXPECT_FALSE(wss.Active());
    EXPECT_TRUE(waitFor([&] { return a.closed; }));
    EXPECT_EQ(wss.clients()->count(), 1);
}

// The server's log records, as the logging server receives them.
TEST(WssServer, LogsEachEvent)
{
    test::WirePeer log;
    VornLog::Connect(log.endpoint(), QStringLiteral("test"));
    VornLog::SetLogLevel(TvlLogLevel::Info);
    {
        ClientEvents events;
        events.throwOnNew = true;
        tWSS wss;
        const QMetaObject* meta = events.metaObject();
        wss.setonNewClient({&events, meta->method(meta->indexOfSlot("wsNewClient(vorn::TWSclient*)"))});
        const int port = test::freePort();
        wss.setport(port);
        wss.setActive(true);
        Peer a(port);
        const QString g = a.greet();
        ASSERT_FALSE(g.isEmpty());
        a.send(QStringLiteral("mkinit"), QStringLiteral(R"(a\nb)"));
        a.send(QStringLiteral("mkinit"), QString());
        ASSERT_TRUE(waitFor([&] { return static_cast<TWSclient*>(wss.clients()->value(g))->info()->count() == 2; }));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        wss.setActive(false);

        QStringList texts;
        for (const test::Received& r : log.drain(500))
            if (r.logClass() == QStringLiteral("tWSS"))
                texts << r.text();
        EXPECT_EQ(texts,
            (QStringList{
                "ServerBeforeBinding (1)",
                "ServerStartup",
                "ServerException = listener failed",
                "ServerConnect = " + g,
                "ServerMessage",
                "mkInit = a\r\nb\r\n",
                "ServerMessage",
                "mkInit = ",
                "ServerShutdown",
            }));
    }
    VornLog::Disconnect();
    VornLog::SetLogLevel(VornLog::kDefaultLevel);
}

#include "WssTest.moc"
