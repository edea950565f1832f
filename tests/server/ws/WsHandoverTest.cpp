// The life of a connection on the wire: clients that reset at any step of their handshake or
// greeting, and handshakes that never finish. The main thread runs the program's own event
// dispatcher, as the handshake threads do.

#include "server/ws/WSS.h"

#include "TestSupport.h"

#include "core/DescriptorBudget.h"
#include "core/EpollEventDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vorn;

void vornBeforeTestApplication()
{
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher([] { return new QEventDispatcherUNIX; }));
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStressSeconds = 3;
#else
constexpr int kStressSeconds = 10;
#endif

// The bound is wide: the server shares the machine with the client threads.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return test::waitFor(done, timeoutMs);
}

QByteArray upgradeRequest(int port)
{
    return QStringLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        .arg(port)
        .toLatin1();
}

// A blocking client socket on 127.0.0.1 whose reads give up after a second.
class WireClient {
public:
    explicit WireClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval bound{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~WireClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    bool send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until done(received) or the peer ends or a read times out; says whether done.
    bool readUntil(const std::function<bool(const QByteArray&)>& done)
    {
        char buffer[4096];
        while (!done(received)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            received.append(buffer, n);
        }
        return true;
    }
    // Whether the server has ended the connection (a read finds the end or a reset), without waiting.
    bool ended()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
            if (n < 0)
                return false;
        }
    }
    // Closes with a reset: nothing lingers, the server reads ECONNRESET.
    void reset()
    {
        const linger now{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(m_fd);
        m_fd = -1;
    }

    QByteArray received;

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The answer's header has come.
bool answered(const QByteArray& received)
{
    return received.contains("\r\n\r\n");
}

// The answer and the first frame after it (the greeting: shorter than 126 bytes of payload) have come.
bool greeted(const QByteArray& received)
{
    const qsizetype at = received.indexOf("\r\n\r\n");
    if (at < 0 || received.size() < at + 4 + 2)
        return false;
    const int length = uchar(received[at + 5]) & 0x7F;
    const int header = length == 126 ? 4 : 2;
    if (length == 126 && received.size() < at + 4 + 4)
        return false;
    const int payload = length == 126 ? (uchar(received[at + 6]) << 8) | uchar(received[at + 7]) : length;
    return received.size() >= at + 4 + header + payload;
}

// An ordinary client that stays: greeted, then each line it sends reaches its record.
struct StayingClient {
    QWebSocket socket;
    QString guid;
    bool closed = false;

    explicit StayingClient(int port)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            if (guid.isEmpty())
                guid = QJsonDocument::fromJson(text.toUtf8()).object().value("Guid").toString();
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    void sendLine(const QString& line)
    {
        socket.sendTextMessage(QStringLiteral(R"({"Kind":"mkinit","DataString":"%1"})").arg(line));
    }
};

} // namespace

// Eight clients at a time reset their connection at once after the upgrade request, after the
// answer, or after the greeting, again and again; meanwhile an ordinary client stays and is
// served. The server lives through it, each client it listed is ended, and every slot comes back.
TEST(WsHandover, ClientsThatResetAtAnyStepLeaveTheServerServing)
{
    using Use = DescriptorBudget::Use;
    const int slotsBefore = DescriptorBudget::process().used(Use::WebSocket);
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    ASSERT_TRUE(wss.Active());
    const int port = wss.port();

    StayingClient stays(port);
    ASSERT_TRUE(waitFor([&] { return !stays.guid.isEmpty(); }));
    auto* staysRecord = wss.clients()->value(stays.guid);
    ASSERT_TRUE(staysRecord);

    enum Step { AfterRequest, AfterAnswer, AfterGreeting };
    for (const Step step : {AfterRequest, AfterAnswer, AfterGreeting}) {
        SCOPED_TRACE(int(step));
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        const QByteArray request = upgradeRequest(port);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) {
                    WireClient client(port);
                    if (!client.connected() || !client.send(request))
                        continue;
                    if (step == AfterAnswer)
                        client.readUntil(answered);
                    else if (step == AfterGreeting)
                        client.readUntil(greeted);
                    client.reset();
                    made.fetch_add(1, std::memory_order_relaxed);
                }
            });
        QElapsedTimer timer;
        timer.start();
        int line = 0;
        bool served = true;
        while (timer.elapsed() < kStressSeconds * 1000 && served) {
            // The staying client is served all along: each line reaches its record.
            const QString text = QStringLiteral("s%1-%2").arg(int(step)).arg(++line);
            stays.sendLine(text);
            served = waitFor([&] { return staysRecord->info()->count() > 0 && staysRecord->info()->items().last() == text; });
            // A line each 20 ms: the record keeps them all.
            QElapsedTimer pause;
            pause.start();
            waitFor([&] { return pause.elapsed() >= 20; });
        }
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_TRUE(served) << "the staying client's line " << line << " was not handled";
        EXPECT_GT(made.load(), 100);
        RecordProperty("clients_" + std::to_string(int(step)), made.load());
        ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 1; }, 30000))
            << wss.connectionCount() << " connections open";
    }
    EXPECT_FALSE(stays.closed);
    EXPECT_EQ(DescriptorBudget::process().used(Use::WebSocket), slotsBefore + 1);
    // Every client listed but the staying one has been ended.
    for (const QString& guid : wss.clients()->keys()) {
        TWSclient* record = wss.clients()->value(guid);
        if (record != staysRecord) {
            ASSERT_FALSE(record->Connection()) << guid.toStdString();
        }
    }
    ASSERT_TRUE(staysRecord->Connection());
    EXPECT_EQ(staysRecord->Connection()->state(), QAbstractSocket::ConnectedState);
}

// Handshakes that never finish: one that sends nothing, one that sends part of its request, one
// that sends a byte every 50 ms. Each is closed once the deadline has passed, not before, however
// much it sends meanwhile, and its slot comes back; the client that finished in time stays.
TEST(WsHandover, HandshakesThatDoNotFinishAreClosedAtTheDeadline)
{
    constexpr int kDeadlineMs = 800;
    tWSS wss;
    wss.setport(test::freePort());
    wss.setHandshakeTimeout(kDeadlineMs);
    wss.setActive(true);
    ASSERT_TRUE(wss.Active());
    const int port = wss.port();
    StayingClient stays(port);
    ASSERT_TRUE(waitFor([&] { return !stays.guid.isEmpty(); }));

    const QByteArray request = upgradeRequest(port);
    const struct {
        const char* name;
        int first; // bytes of the request sent at once
        bool trickles; // then one more each 50 ms
    } cases[] = {{"silent", 0, false}, {"partial", 30, false}, {"trickling", 1, true}};
    QElapsedTimer since;
    since.start();
    std::vector<std::unique_ptr<WireClient>> clients;
    for (const auto& c : cases) {
        clients.push_back(std::make_unique<WireClient>(port));
        ASSERT_TRUE(clients.back()->connected());
        if (c.first > 0) {
            ASSERT_TRUE(clients.back()->send(request.left(c.first)));
        }
    }
    ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 4; }));

    std::vector<qint64> endedAt(clients.size(), -1);
    int trickled = 1;
    QElapsedTimer lastByte;
    lastByte.start();
    waitFor(
        [&] {
            if (lastByte.elapsed() >= 50 && trickled < request.size() && endedAt[2] < 0) {
                clients[2]->send(request.mid(trickled++, 1));
                lastByte.restart();
            }
            for (size_t i = 0; i < clients.size(); ++i)
                if (endedAt[i] < 0 && clients[i]->ended())
                    endedAt[i] = since.elapsed();
            return std::all_of(endedAt.begin(), endedAt.end(), [](qint64 at) { return at >= 0; });
        },
        kDeadlineMs + 10000);
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_GE(endedAt[i], 0) << "still open";
        EXPECT_GE(endedAt[i], kDeadlineMs);
    }
    EXPECT_GT(trickled, kDeadlineMs / 50 / 2) << "the trickle went on until it was closed";
    EXPECT_LT(trickled, request.size()) << "the trickle never finished its request";

    ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 1; }));
    EXPECT_FALSE(stays.closed);
    auto* staysRecord = wss.clients()->value(stays.guid);
    stays.sendLine(QStringLiteral("still here"));
    EXPECT_TRUE(waitFor([&] { return staysRecord->info()->count() == 1; }));
    EXPECT_EQ(wss.clients()->count(), 1);
}
