#include "server/ws/WSS.h"

#include "TestSupport.h"
#include "WirePeer.h"
#include "WsWire.h"

#include "core/DescriptorBudget.h"
#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "server/ws/WsListener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <QProcess>
#include <QSet>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace vorn;

namespace {

bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    return test::waitFor(done, timeoutMs);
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

// Counts the server's client events, by GUID: a gone client's record object is let go of.
class ClientEvents : public QObject {
    Q_OBJECT
public:
    QStringList added;
    QList<QPair<QString, int>> gone;
    bool throwOnNew = false;

public slots:
    void wsNewClient(vorn::TWSclient* client)
    {
        added << client->Guid();
        if (throwOnNew)
            throw std::runtime_error("listener failed");
    }
    void wsClientGone(vorn::TWSclient* client, int code) { gone << qMakePair(client->Guid(), code); }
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

    TWSclient* record(const QString& guid) const { return wss->clients()->value(guid); }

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
    // A client that sent no lines has an empty list of its own, the same one each time.
    ASSERT_TRUE(ra->info());
    EXPECT_EQ(ra->info(), ra->info());
    EXPECT_EQ(ra->info()->parent(), ra);
    EXPECT_EQ(ra->info()->count(), 0);
    EXPECT_NE(record(gb)->info(), ra->info());
    // Two clients that connect at once may finish their handshakes in either order.
    EXPECT_EQ(QSet<QString>(events.added.begin(), events.added.end()), (QSet<QString>{ga, gb}));
    EXPECT_EQ(events.added.size(), 2);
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

// A surrogate without its pair has no UTF-8 form: it is kept as U+FFFD, counted as the three bytes
// kept, while the client is connected and after it has left.
TEST_F(WssTest, ALoneSurrogateIsKeptAsTheReplacementCharacter)
{
    Peer a(wss->port());
    const QString g = a.greet();
    ASSERT_FALSE(g.isEmpty());
    a.socket.sendTextMessage(QStringLiteral(R"({"Kind":"mkinit","DataString":"a\ud800b\udc00\ud83d\ude00"})"));
    TWSclient* r = record(g);
    ASSERT_TRUE(waitFor([&] { return r->infoCount() == 1; }));
    const QString kept = QStringLiteral(u"a\uFFFDb\uFFFD\U0001F600");
    EXPECT_EQ(r->infoLine(0), kept);
    EXPECT_EQ(r->infoBytes(), kept.toUtf8().size());
    a.socket.close();
    ASSERT_TRUE(waitFor([&] { return events.gone.size() == 1; }));
    r = record(g);
    EXPECT_EQ(r->infoLine(0), kept);
    EXPECT_EQ(r->infoBytes(), kept.toUtf8().size());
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

// A text message of 1 MiB is read; one byte more closes its connection, and only that one.
TEST_F(WssTest, AMessageOfOneMiBIsReadOneByteMoreClosesItsConnection)
{
    constexpr qsizetype kBound = 1 << 20;
    const struct {
        qsizetype size;
        bool closed;
    } cases[] = {{kBound, false}, {kBound + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Peer a(wss->port());
        const QString g = a.greet();
        ASSERT_FALSE(g.isEmpty());
        QString text = QStringLiteral(R"({"Kind":"mkinit","DataString":")");
        text += QString(c.size - text.size() - 2, u'x') + QStringLiteral("\"}");
        ASSERT_EQ(text.toUtf8().size(), c.size);
        a.socket.sendTextMessage(text);
        a.send(QStringLiteral("mkinit"), QStringLiteral("after"));
        // Looked up each time: a departed client's record is made again.
        ASSERT_TRUE(waitFor([&] { return a.closed || record(g)->info()->count() == 2; }, 20000));
        EXPECT_EQ(a.closed, c.closed);
        EXPECT_EQ(record(g)->info()->count(), c.closed ? 0 : 2);
    }
}

// The information of one client is bounded in lines and in bytes (UTF-8); what reaches a limit
// exactly is kept, what goes beyond is refused, and the client stays connected.
TEST_F(WssTest, InformationOfOneClientIsBoundedInLinesAndBytes)
{
    constexpr qsizetype kLines = 10000; // the bounds of a server not told others
    constexpr qsizetype kBytes = 1 << 20;
    const QString half(kBytes / 2, u'a');
    const struct {
        const char* name;
        qsizetype maxBytes; // 0: the bounds the server started with
        qsizetype maxLines;
        QStringList messages; // DataString texts, JSON-escaped
        qsizetype kept;
        qint64 refused;
    } cases[] = {
        {"empty lines up to the line limit", 0, 0, {QStringLiteral("\\n").repeated(kLines)}, kLines, 0},
        {"one empty line more", 0, 0, {QStringLiteral("\\n").repeated(kLines), QStringLiteral("\\n")}, kLines, 1},
        {"a flood of empty lines", 0, 0, {QStringLiteral("\\r\\n").repeated(150000)}, kLines, 150000 - kLines},
        {"bytes up to the byte limit", 0, 0, {half, half}, 2, 0},
        {"one byte more", 0, 0, {half, half, "b"}, 2, 1},
        {"bytes are UTF-8 bytes", 7, 100, {"\\u00e9\\u00e9\\u00e9", "\\u20ac", "xy"}, 1, 2},
        {"a line that fits after one that did not", 4, 100, {"abc\\nde\\nf"}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.maxBytes > 0) {
            wss->setMaxInfoBytes(c.maxBytes);
            wss->setMaxInfoLines(c.maxLines);
        }
        Peer a(wss->port());
        const QString g = a.greet();
        ASSERT_FALSE(g.isEmpty());
        for (const QString& m : c.messages)
            a.send(QStringLiteral("mkinit"), m);
        TWSclient* r = record(g);
        ASSERT_TRUE(waitFor([&] { return r->info()->count() + r->droppedInfoLines() >= c.kept + c.refused; }, 20000));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(r->info()->count(), c.kept);
        EXPECT_EQ(r->droppedInfoLines(), c.refused);
        EXPECT_LE(r->infoBytes(), c.maxBytes > 0 ? c.maxBytes : kBytes);
        EXPECT_FALSE(a.closed);
        ASSERT_TRUE(r->Connection());
        EXPECT_EQ(r->Connection()->state(), QAbstractSocket::ConnectedState);
    }
}

namespace {

// A raw client socket on 127.0.0.1, non-blocking, so the test decides when it reads.
class RawClient {
public:
    RawClient(int port, int receiveBuffer)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ~RawClient() { ::close(m_fd); }

    // Ends what this client sends.
    void closeWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Sends what the socket takes now; the rest stays in pending.
    void pump()
    {
        while (!pending.isEmpty()) {
            const ssize_t n = ::send(m_fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            pending.remove(0, n);
        }
    }
    // Reads what has come; false at the end of the stream.
    bool drain()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    QByteArray pending;
    QByteArray received;

private:
    int m_fd = -1;
};

// A masked ping with a payload of 125 bytes.
QByteArray ping()
{
    QByteArray frame("\x89\xFD\x01\x02\x03\x04", 6);
    frame.append(QByteArray(125, 'p'));
    return frame;
}

} // namespace

// A client that sends its lines and leaves as soon as its upgrade is answered is listed, keeps its
// lines and is ended, once each.
TEST_F(WssTest, AClientThatLeavesRightAfterItsHandshakeIsServedInOrder)
{
    RawClient stays(wss->port(), 64 * 1024);
    stays.pending = test::upgradeRequest(wss->port());
    RawClient leaves(wss->port(), 64 * 1024);
    leaves.pending = test::upgradeRequest(wss->port());
    bool sent = false;
    ASSERT_TRUE(waitFor([&] {
        stays.pump();
        leaves.pump();
        leaves.drain();
        if (!sent && leaves.received.contains("\r\n\r\n")) {
            leaves.pending = test::textFrame(R"({"Kind":"mkinit","DataString":"first"})")
                + test::textFrame(R"({"Kind":"mkinit","DataString":"second"})");
            leaves.pump();
            leaves.closeWrite();
            sent = true;
        }
        stays.drain();
        return sent && events.gone.size() == 1 && !test::frames(stays.received).isEmpty();
    }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(events.added.size(), 2);
    EXPECT_EQ(events.gone.size(), 1);
    TWSclient* left = record(events.gone.first().first);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->info()->items(), (QStringList{"first", "second"}));
    EXPECT_EQ(test::frames(stays.received).first().first, 0x1) << "the greeting";
}

// Clients that send their lines as soon as their handshake is answered, before the greeting: no
// line is lost, each reaches its own record.
TEST_F(WssTest, LinesSentBeforeTheGreetingAreKept)
{
    const int n = 300;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < n; ++i) {
        peers.push_back(std::make_unique<Peer>(wss->port()));
        QWebSocket* s = &peers.back()->socket;
        QObject::connect(s, &QWebSocket::connected, s, [s, i] {
            s->sendTextMessage(QStringLiteral(R"({"Kind":"mkinit","DataString":"n%1"})").arg(i));
        });
    }
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return !p->received.isEmpty(); }); },
        20000));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        TWSclient* r = record(peers[size_t(i)]->greet());
        ASSERT_TRUE(r);
        ASSERT_TRUE(waitFor([&] { return r->info()->count() == 1; }));
        EXPECT_EQ(r->info()->items(), QStringList{QStringLiteral("n%1").arg(i)});
    }
    EXPECT_EQ(events.added.size(), n);
}

// Sockets still in their handshake are closed when the server stops and freed when it goes: each
// gives its connection slot back.
TEST(WssServer, HandshakesInFlightEndWithTheServer)
{
    using Use = DescriptorBudget::Use;
    const int before = DescriptorBudget::process().used(Use::WebSocket);
    const int n = 20;
    auto halfHandshakes = [](int port) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<RawClient>(port, 64 * 1024));
            clients.back()->pending = test::upgradeRequest(port).left(30);
        }
        return clients;
    };
    auto pumpAll = [](auto& clients) {
        for (auto& c : clients)
            c->pump();
    };
    auto allEnded = [](auto& clients) {
        return std::all_of(clients.begin(), clients.end(), [](auto& c) { return !c->drain(); });
    };
    std::vector<std::unique_ptr<RawClient>> later;
    {
        tWSS wss;
        wss.setport(test::freePort());
        wss.setActive(true);
        auto first = halfHandshakes(wss.port());
        ASSERT_TRUE(waitFor([&] {
            pumpAll(first);
            return wss.connectionCount() == n;
        }));
        // From the event loop, as the window does: what it frees later is freed there.
        QTimer::singleShot(0, &wss, [&] { wss.setActive(false); });
        EXPECT_TRUE(waitFor([&] { return allEnded(first) && wss.connectionCount() == 0; }));

        wss.setActive(true);
        later = halfHandshakes(wss.port());
        ASSERT_TRUE(waitFor([&] {
            pumpAll(later);
            return wss.connectionCount() == n;
        }));
        Peer served(wss.port());
        EXPECT_FALSE(served.greet().isEmpty());
        EXPECT_EQ(wss.clients()->count(), 1);
    }
    EXPECT_TRUE(waitFor([&] { return allEnded(later); }));
    EXPECT_EQ(DescriptorBudget::process().used(Use::WebSocket), before);
}

// A request that has come whole when the server stops makes no client: its socket, made already,
// is closed once its upgrade is done, before anything is sent.
TEST(WssServer, ARequestWholeWhenTheServerStopsMakesNoClient)
{
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    // Connected through the backlog, its request whole in the kernel before the server runs.
    RawClient client(wss.port(), 64 * 1024);
    client.pending = test::upgradeRequest(wss.port());
    client.pump();
    ASSERT_TRUE(client.pending.isEmpty());
    // The server stops in the pass after the accept, before the socket has read its request.
    QObject::connect(wss.listener(), &WsListener::accepted, &wss,
        [&] { QMetaObject::invokeMethod(&wss, [&] { wss.setActive(false); }, Qt::QueuedConnection); });
    EXPECT_TRUE(waitFor([&] { return !client.drain(); })) << "still open";
    EXPECT_TRUE(client.received.isEmpty()) << client.received.toStdString();
    EXPECT_EQ(wss.clients()->count(), 0);
    EXPECT_TRUE(waitFor([&] { return wss.connectionCount() == 0; }));
}

// A server stopped, started again and destroyed while clients keep arriving: every client it listed
// is ended once, and every connection slot goes back.
TEST(WssServer, StoppingInTheMiddleOfABurstGivesEverySlotBack)
{
    using Use = DescriptorBudget::Use;
    const int before = DescriptorBudget::process().used(Use::WebSocket);
    ClientEvents events;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    auto burst = [&](int port) {
        for (int i = 0; i < 300; ++i) {
            sockets.push_back(std::make_unique<QWebSocket>());
            sockets.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        }
    };
    {
        tWSS wss;
        const QMetaObject* meta = events.metaObject();
        wss.setonNewClient({&events, meta->method(meta->indexOfSlot("wsNewClient(vorn::TWSclient*)"))});
        wss.setonClientGone({&events, meta->method(meta->indexOfSlot("wsClientGone(vorn::TWSclient*,int)"))});
        wss.setport(test::freePort());
        wss.setActive(true);
        burst(wss.port());
        ASSERT_TRUE(waitFor([&] { return events.added.size() >= 50; }, 20000));
        // From the event loop, as the window does: what it frees later is freed there.
        QTimer::singleShot(0, &wss, [&] { wss.setActive(false); });
        ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 0 && events.gone.size() == events.added.size(); }, 20000))
            << events.gone.size() << " gone of " << events.added.size() << ", " << wss.connectionCount() << " open";
        const QSet<QString> added(events.added.begin(), events.added.end());
        EXPECT_EQ(added.size(), events.added.size());
        EXPECT_EQ(wss.clients()->count(), events.added.size());

        QTimer::singleShot(0, &wss, [&] { wss.setActive(true); });
        const qsizetype listed = events.added.size();
        ASSERT_TRUE(waitFor([&] { return wss.Active(); }));
        burst(wss.port());
        ASSERT_TRUE(waitFor([&] { return events.added.size() >= listed + 50; }, 20000));
    }
    EXPECT_EQ(DescriptorBudget::process().used(Use::WebSocket), before);
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(sockets.begin(), sockets.end(),
            [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }, 20000));
}

// A client that sends pings and does not read: once the pongs queued for it pass the limit, it is
// closed with 1008; it gets the close frame behind its pongs; the others are still served.
TEST_F(WssTest, AClientThatDoesNotReadIsClosedAtItsQueueLimit)
{
    RawClient flood(wss->port(), 16 * 1024);
    flood.pending = test::upgradeRequest(wss->port());
    // It waits for the handshake's answer and its greeting, as a client must, then reads no more.
    ASSERT_TRUE(waitFor([&] {
        flood.pump();
        flood.drain();
        return !test::frames(flood.received).isEmpty();
    }));
    const QByteArray one = ping();
    QElapsedTimer timer;
    timer.start();
    while (wss->queueClosures() == 0 && timer.elapsed() < 30000) {
        if (flood.pending.size() < 64 * 1024)
            flood.pending += one.repeated(1000);
        flood.pump();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_EQ(wss->queueClosures(), 1u);
    ASSERT_EQ(wss->clients()->count(), 1);
    const QString guid = wss->clients()->key(0);
    EXPECT_TRUE(events.gone.isEmpty() || events.gone.first().second == tWSS::kQueueFullCloseCode);

    // Now it reads: its pongs, then the close frame with 1008, then the end.
    ASSERT_TRUE(waitFor([&] { return !flood.drain(); }, 20000));
    const auto got = test::frames(flood.received);
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.first().first, 0x1) << "the greeting first";
    const qsizetype pongs = std::count_if(got.begin(), got.end(), [](const auto& f) { return f.first == 0xA; });
    EXPECT_GE(pongs * 127, 4 << 20) << "a server's queue bound unless told otherwise: 4 MiB";
    ASSERT_EQ(got.last().first, 0x8);
    ASSERT_GE(got.last().second.size(), 2);
    EXPECT_EQ((uchar(got.last().second[0]) << 8) | uchar(got.last().second[1]), 1008) << "policy violation";

    ASSERT_TRUE(waitFor([&] { return events.gone.size() == 1; }));
    EXPECT_EQ(events.gone.first().first, guid);
    EXPECT_EQ(events.gone.first().second, tWSS::kQueueFullCloseCode);
    EXPECT_TRUE(waitFor([&] { return wss->connectionCount() == 0; }));

    Peer other(wss->port());
    EXPECT_FALSE(other.greet().isEmpty());
}

// The queue's limit is the most a client may have waiting: pongs that fill its queue to exactly the
// limit leave it served; one byte less of limit closes it with 1008.
TEST_F(WssTest, AQueueExactlyAtItsLimitIsKept)
{
    constexpr int kPings = 100;
    const QByteArray payload(100, 'q');
    const qint64 queued = kPings * (2 + payload.size()); // a server's frame: no mask, a length byte
    for (const qint64 under : {0, 1}) {
        SCOPED_TRACE(under);
        RawClient client(wss->port(), 64 * 1024);
        client.pending = test::upgradeRequest(wss->port());
        ASSERT_TRUE(waitFor([&] {
            client.pump();
            client.drain();
            return !test::frames(client.received).isEmpty();
        }));
        const uint64_t closures = wss->queueClosures();
        wss->setMaxQueuedBytes(queued - under);
        // One send on loopback: read at once and answered in one pass, nothing sent in between.
        client.pending = test::maskedFrame(0x9, payload).repeated(kPings);
        client.pump();
        ASSERT_TRUE(client.pending.isEmpty());
        auto count = [&](int opcode) {
            const auto got = test::frames(client.received);
            return std::count_if(got.begin(), got.end(), [&](const auto& f) { return f.first == opcode; });
        };
        ASSERT_TRUE(waitFor([&] {
            client.drain();
            return count(0xA) == kPings || count(0x8) > 0;
        }));
        if (under == 0) {
            EXPECT_EQ(count(0xA), kPings);
            EXPECT_EQ(count(0x8), 0);
            EXPECT_EQ(wss->queueClosures(), closures);
        } else {
            ASSERT_TRUE(waitFor([&] {
                client.drain();
                return count(0x8) > 0;
            }));
            EXPECT_EQ(wss->queueClosures(), closures + 1);
            const auto got = test::frames(client.received);
            EXPECT_EQ((uchar(got.last().second[0]) << 8) | uchar(got.last().second[1]), tWSS::kQueueFullCloseCode);
        }
    }
    wss->setMaxQueuedBytes(tWSS::kDefaultMaxQueuedBytes);
}

// The limit of departed records is the most that are kept: clients that left, exactly as many as
// the limit, all stay listed and nothing is said; one more, and a batch of those that left first
// goes (a 64th of the limit beyond it).
TEST_F(WssTest, DepartedRecordsExactlyAtTheirLimitAreKept)
{
    constexpr int kLimit = 64;
    wss->setMaxDepartedClients(kLimit);
    int told = 0;
    QStringList removed;
    QObject::connect(wss.get(), &tWSS::clientsRemoved, [&](const QStringList& guids) {
        ++told;
        removed += guids;
    });
    QStringList left;
    for (int i = 0; i <= kLimit; ++i) {
        Peer peer(wss->port());
        left << peer.greet();
        ASSERT_FALSE(left.last().isEmpty());
        peer.socket.close();
        ASSERT_TRUE(waitFor([&] { return wss->connectionCount() == 0; }));
        if (i == kLimit - 1) {
            EXPECT_EQ(wss->departedClients(), kLimit);
            EXPECT_EQ(told, 0);
        }
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(removed, left.mid(0, 2));
    EXPECT_EQ(wss->clients()->keys(), left.mid(2));
}

// The server's process runs out of descriptors: accepting pauses and resumes once some are free.
TEST(WssServer, AcceptingResumesAfterDescriptorsRunOut)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' run time opens descriptors of its own to check objects, and reports a
    // false fault when there are none left.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    QProcess child;
    child.setProgram(QStringLiteral(VORN_FD_LIMITED_SERVER));
    child.setArguments({QStringLiteral("16")});
    child.start();
    ASSERT_TRUE(child.waitForReadyRead(10000));
    const int port = child.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);

    const int count = 40;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < count; ++i)
        peers.push_back(std::make_unique<Peer>(port));
    auto greeted = [&] {
        return int(std::count_if(peers.begin(), peers.end(), [](const auto& p) { return !p->received.isEmpty(); }));
    };
    // Some are served, the others wait: the server cannot accept them.
    int first = 0;
    QElapsedTimer steady;
    steady.start();
    waitFor([&] {
        if (greeted() != first) {
            first = greeted();
            steady.restart();
        }
        return first > 0 && steady.elapsed() > 1000;
    }, 20000);
    ASSERT_GT(first, 0);
    ASSERT_LT(first, count);

    // The greeted ones leave; every other one is greeted in turn.
    for (auto& p : peers)
        if (!p->received.isEmpty())
            p->socket.close();
    int served = first;
    for (int round = 0; round < count && served < count; ++round) {
        ASSERT_TRUE(waitFor([&] { return greeted() > served; }, 5000)) << served << " of " << count;
        served = greeted();
        for (auto& p : peers)
            if (!p->received.isEmpty() && p->socket.state() == QAbstractSocket::ConnectedState)
                p->socket.close();
    }
    EXPECT_EQ(greeted(), count);

    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_GT(child.readLine().trimmed().toInt(), 0) << "accept failures were seen";
    // Each failure pauses accepting: 100 ms after an accept that worked, twice the last pause
    // after a failure, at most 1 s.
    const QList<QByteArray> pauses = child.readLine().trimmed().split(' ');
    ASSERT_FALSE(pauses.isEmpty());
    EXPECT_EQ(pauses.first(), "100");
    int longest = 0;
    for (qsizetype i = 1; i < pauses.size(); ++i) {
        const int pause = pauses[i].toInt();
        longest = std::max(longest, pause);
        EXPECT_TRUE(pause == 100 || pause == std::min(2 * pauses[i - 1].toInt(), 1000)) << pauses.join(' ').toStdString();
    }
    EXPECT_GE(longest, 400) << pauses.join(' ').toStdString();
    EXPECT_LE(longest, 1000);
}

// Clients come and go fast, in every order of connect, message and close: each one that
// completed its handshake is listed once and marked gone once.
TEST_F(WssTest, ChurnListsEveryClientOnceAndEndsItOnce)
{
    const int total = 2000;
    const int batch = 200;
    int handshaken = 0;
    for (int done = 0; done < total; done += batch) {
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        for (int i = 0; i < batch; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket* s = socket.get();
            const int kind = (done + i) % 4;
            QObject::connect(s, &QWebSocket::connected, s, [s, kind, &handshaken] {
                ++handshaken;
                if (kind == 0)
                    s->abort(); // gone before its greeting is read
                else if (kind == 1)
                    s->close();
                else if (kind == 2) {
                    s->sendTextMessage(QStringLiteral(
                        R"({"$type":"twsMessage","DataString":"a\nb","Kind":"mkinit"})"));
                    s->close();
                }
            });
            QObject::connect(s, &QWebSocket::textMessageReceived, s, [s, kind] {
                if (kind == 3)
                    s->abort(); // gone right after its greeting
            });
            s->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(wss->port())));
            sockets.push_back(std::move(socket));
        }
        ASSERT_TRUE(waitFor(
            [&] {
                return std::all_of(sockets.begin(), sockets.end(),
                    [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
            },
            20000));
    }
    ASSERT_TRUE(waitFor([&] { return wss->connectionCount() == 0 && events.gone.size() == events.added.size(); }, 20000))
        << events.gone.size() << " gone of " << events.added.size();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    EXPECT_GE(int(events.added.size()), handshaken);
    EXPECT_EQ(events.added.size(), wss->clients()->count());
    const QSet<QString> added(events.added.begin(), events.added.end());
    EXPECT_EQ(added.size(), events.added.size()) << "listed once";
    QSet<QString> gone;
    for (const auto& g : events.gone)
        gone.insert(g.first);
    EXPECT_EQ(gone.size(), events.gone.size()) << "gone once";
    EXPECT_EQ(gone, added);
}

// A connection beyond the limit is closed at once; the others are served; a slot freed is
// taken again.
TEST_F(WssTest, ConnectionsBeyondTheLimitAreRefused)
{
    wss->setMaxConnections(2);
    Peer a(wss->port());
    Peer b(wss->port());
    ASSERT_FALSE(a.greet().isEmpty());
    ASSERT_FALSE(b.greet().isEmpty());
    Peer c(wss->port());
    ASSERT_TRUE(waitFor([&] { return c.closed; }));
    EXPECT_TRUE(c.received.isEmpty());
    EXPECT_EQ(wss->refusedConnections(), 1u);
    EXPECT_EQ(wss->connectionCount(), 2);

    a.socket.close();
    ASSERT_TRUE(waitFor([&] { return wss->connectionCount() == 1; }));
    Peer d(wss->port());
    EXPECT_FALSE(d.greet().isEmpty());
    EXPECT_EQ(wss->clients()->count(), 3);
}

// The process's descriptor budget bounds the connections too, and every slot is given back.
TEST_F(WssTest, ConnectionsBeyondTheDescriptorShareAreRefused)
{
    using Use = DescriptorBudget::Use;
    DescriptorBudget& budget = DescriptorBudget::process();
    const int before = budget.used(Use::WebSocket);
    const int share = budget.limit(Use::WebSocket);
    budget.setLimit(Use::WebSocket, before + 1);
    {
        Peer a(wss->port());
        ASSERT_FALSE(a.greet().isEmpty());
        EXPECT_EQ(budget.used(Use::WebSocket), before + 1);
        Peer b(wss->port());
        ASSERT_TRUE(waitFor([&] { return b.closed; }));
        EXPECT_TRUE(b.received.isEmpty());
        EXPECT_EQ(wss->refusedConnections(), 1u);
        a.socket.close();
        ASSERT_TRUE(waitFor([&] { return wss->connectionCount() == 0; }));
    }
    EXPECT_EQ(budget.used(Use::WebSocket), before);
    budget.setLimit(Use::WebSocket, share);
}

// A client that left keeps its record: the record object it had is let go of, and one made from
// the few bytes kept holds the same GUID, server, lines and count of refused lines, the same
// object each time it is asked for.
TEST_F(WssTest, AClientThatLeftKeepsItsRecord)
{
    wss->setMaxInfoLines(2);
    Peer a(wss->port());
    const QString g = a.greet();
    ASSERT_FALSE(g.isEmpty());
    a.send(QStringLiteral("mkinit"), QStringLiteral(R"(os=Linux\r\nuser=m\u00e9\r\nrefused)"));
    const QPointer<TWSclient> live = record(g);
    ASSERT_TRUE(waitFor([&] { return live->info()->count() == 2; }));
    a.socket.close();
    ASSERT_TRUE(waitFor([&] { return !events.gone.isEmpty() && !live; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    ASSERT_EQ(events.gone.size(), 1);
    EXPECT_EQ(events.gone.first().first, g);
    EXPECT_EQ(events.gone.first().second, int(QWebSocketProtocol::CloseCodeNormal));
    EXPECT_EQ(events.added.size(), 1);
    EXPECT_EQ(wss->clients()->count(), 1);
    EXPECT_EQ(wss->clients()->keys(), QStringList{g});
    TWSclient* r = record(g);
    ASSERT_TRUE(r);
    EXPECT_EQ(record(g), r);
    EXPECT_EQ(r->Guid(), g);
    EXPECT_EQ(r->Server(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(r->Connection());
    EXPECT_EQ(r->info()->items(), (QStringList{"os=Linux", QStringLiteral("user=m\u00e9")}));
    EXPECT_EQ(r->droppedInfoLines(), 1);
    EXPECT_EQ(wss->departedInfoBytes(), r->infoHeldBytes());
    // Other texts of the GUID name no record.
    for (const QString& other : {g.toUpper(), QStringLiteral("{") + g + QStringLiteral("}"), g.left(35), QString()})
        EXPECT_FALSE(record(other)) << other.toStdString();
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
    // From the event loop, as the window does: what it frees later is freed there.
    QTimer::singleShot(0, &wss, [&] { wss.setActive(false); });
    EXPECT_TRUE(waitFor([&] { return !wss.Active(); }));
    EXPECT_TRUE(waitFor([&] { return a.closed; }));
    EXPECT_EQ(wss.clients()->count(), 1);
    EXPECT_TRUE(waitFor([&] { return wss.connectionCount() == 0; })) << wss.connectionCount() << " open";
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
        wss.setMaxInfoLines(3);
        a.send(QStringLiteral("mkinit"), QStringLiteral(R"(a\nb)"));
        a.send(QStringLiteral("mkinit"), QString());
        a.send(QStringLiteral("mkinit"), QStringLiteral(R"(c\nd\ne)"));
        TWSclient* r = wss.clients()->value(g);
        ASSERT_TRUE(waitFor([&] { return r->info()->count() == 3 && r->droppedInfoLines() == 2; }));
        // A client that drops its connection is an ordinary disconnect, no error.
        Peer b(port);
        const QString gb = b.greet();
        ASSERT_FALSE(gb.isEmpty());
        b.socket.abort();
        ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 1; }));
        // Clients that leave before their request has ended, closing or resetting, go without a
        // record; a request that outgrows its bound is refused with one.
        {
            test::WireClient closes(port);
            ASSERT_TRUE(closes.send(test::upgradeRequest(port).left(30)));
            closes.close();
            test::WireClient resets(port);
            ASSERT_TRUE(resets.send(test::upgradeRequest(port).left(30)));
            resets.reset();
        }
        test::WireClient tooLong(port);
        ASSERT_TRUE(tooLong.send(QByteArray(tWSS::kMaxHandshakeBytes, 'x')));
        ASSERT_TRUE(waitFor([&] { return tooLong.ended(); }));
        ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 1; }));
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
                "ServerMessage",
                "mkInit = c\r\n",
                "mkInit refused = " + g + ": 2 information lines refused; a client keeps at most 3 lines and 1048576 bytes",
                "ServerException = listener failed",
                "ServerConnect = " + gb,
                "ServerRefused = an upgrade request longer than 16384 bytes",
                "ServerShutdown",
            }));
    }
    VornLog::Disconnect();
    VornLog::SetLogLevel(VornLog::kDefaultLevel);
}

#include "WssTest.moc"
