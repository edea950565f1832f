// The life of a connection on the wire, with clients on threads of their own that share nothing
// with the server: clients that reset or close at any step of their upgrade, lines sent right
// after it, frames in the packet of the request, requests that never end, and peer ports used
// again at once. The main thread runs the program's own event dispatcher.

#include "server/ws/WSS.h"

#include "TestSupport.h"
#include "WirePeer.h"
#include "WsWire.h"

#include "core/DescriptorBudget.h"
#include "core/EpollEventDispatcher.h"
#include "logging/LogLink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vorn;
using test::WireClient;

void vornBeforeTestApplication()
{
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher([] { return new QEventDispatcherUNIX; }));
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStressSeconds = 4;
#else
constexpr int kStressSeconds = 8;
#endif

// The bound is wide: the server shares the machine with the client threads.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return test::waitFor(done, timeoutMs);
}

// Runs body on a thread of its own while this thread serves; returns once it has ended.
void whileServing(const std::function<void()>& body)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        body();
        done = true;
    });
    waitFor([&] { return done.load(); }, 120000);
    thread.join();
}

// An ordinary client on a thread of its own: greeted, then, again and again, a ping and a line,
// each ping answered by its pong within the read bound.
class PingingClient {
public:
    explicit PingingClient(int port)
        : m_thread([this, port] { run(port); })
    {
    }
    ~PingingClient() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    QString guid() const
    {
        std::lock_guard lock(m_lock);
        return m_guid;
    }
    int pongs() const { return m_pongs; }
    bool failed() const { return m_failed; }

private:
    void run(int port)
    {
        WireClient client(port);
        client.setTimeout(10000); // the server shares the machine with the clients that stress it
        if (!client.connected() || !client.send(test::upgradeRequest(port)) || !client.readUntil(test::greeted)) {
            m_failed = true;
            return;
        }
        {
            std::lock_guard lock(m_lock);
            m_guid = test::greetingGuid(client.received);
        }
        for (int n = 1; !m_stop; ++n) {
            const QByteArray payload = QByteArray::number(n);
            if (!client.send(test::maskedFrame(0x9, payload) + test::lineFrame(QStringLiteral("line %1").arg(n)))) {
                m_failed = true;
                return;
            }
            const bool ponged = client.readUntil([&](const QByteArray& received) {
                const auto got = test::frames(received);
                return std::any_of(got.begin(), got.end(), [&](const auto& f) { return f.first == 0xA && f.second == payload; });
            });
            if (!ponged) {
                m_failed = true;
                return;
            }
            ++m_pongs;
            client.received.clear();
            client.received.append("\r\n\r\n"); // frames() reads after an answer's header
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_pongs{0};
    mutable std::mutex m_lock;
    QString m_guid;
    std::thread m_thread;
};

// Counts the warnings Qt prints (on stderr) while it lives, from any thread.
class QtWarnings {
public:
    QtWarnings() { s_previous = qInstallMessageHandler(&QtWarnings::handle); }
    ~QtWarnings() { qInstallMessageHandler(s_previous); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;
    int count() const { return s_count; }
    QString first() const
    {
        std::lock_guard lock(s_lock);
        return s_first;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg && s_count++ == 0) {
            std::lock_guard lock(s_lock);
            s_first = text;
        }
        s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::atomic<int> s_count{0};
    static inline std::mutex s_lock;
    static inline QString s_first;
};

// A message of about bytes bytes.
QByteArray bigLine(int bytes)
{
    return test::textFrame(QByteArray(R"({"Kind":"mkinit","DataString":")") + QByteArray(bytes - 40, 'x') + "\"}");
}

} // namespace

// Eight clients at a time reset or close their connection at every step of the upgrade, with
// frames whole or cut in the packet of the request, again and again; meanwhile an ordinary client
// stays and gets each pong. The server lives through it, each client it listed is ended, and
// every slot comes back.
TEST(WsWire, ClientsThatResetOrCloseAtAnyStepLeaveTheServerServing)
{
    QtWarnings warnings;
    using Use = DescriptorBudget::Use;
    const int slotsBefore = DescriptorBudget::process().used(Use::WebSocket);
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    ASSERT_TRUE(wss.Active());
    const int port = wss.port();

    PingingClient stays(port);
    ASSERT_TRUE(waitFor([&] { return !stays.guid().isEmpty() || stays.failed(); }));
    ASSERT_FALSE(stays.failed());

    const QByteArray request = test::upgradeRequest(port);
    const QByteArray whole = bigLine(5000);
    const struct {
        const char* name;
        QByteArray sent; // in one packet
        bool (*waitFor)(const QByteArray&); // before it ends, or null
        bool fin; // ends with a close, not a reset
    } steps[] = {
        // First: a connection that dies while its frame is half read leaves nothing behind that
        // fires seconds later, while the steps after it run.
        {"request and part of a frame, reset", request + whole.left(100), nullptr, false},
        {"request, a frame and part of one, reset", request + whole + whole.left(100), nullptr, false},
        {"request and part of a frame, close", request + whole.left(100), nullptr, true},
        {"reset after the request", request, nullptr, false},
        {"reset after the answer", request, test::answered, false},
        {"reset after the greeting", request, test::greeted, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) {
                    WireClient client(port);
                    if (!client.connected() || !client.send(step.sent))
                        continue;
                    if (step.waitFor)
                        client.readUntil(step.waitFor);
                    if (step.fin)
                        client.close();
                    else
                        client.reset();
                    made.fetch_add(1, std::memory_order_relaxed);
                }
            });
        QElapsedTimer timer;
        timer.start();
        waitFor([&] { return timer.elapsed() >= kStressSeconds * 1000 || stays.failed(); }, kStressSeconds * 1000 + 1000);
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_FALSE(stays.failed()) << "the staying client was not answered after " << stays.pongs() << " pongs";
        EXPECT_GT(made.load(), 100);
        RecordProperty(std::string("clients: ") + step.name, made.load());
        ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 1; }, 30000))
            << wss.connectionCount() << " connections open";
    }
    const int pongs = stays.pongs();
    stays.stop();
    EXPECT_GT(pongs, 10);
    // Every line of the staying client reached its record, in order.
    TWSclient* record = wss.clients()->value(stays.guid());
    ASSERT_TRUE(record);
    ASSERT_TRUE(waitFor([&] { return record->infoCount() >= pongs; }));
    for (int i = 0; i < pongs; ++i)
        ASSERT_EQ(record->infoLine(i), QStringLiteral("line %1").arg(i + 1));
    ASSERT_TRUE(waitFor([&] { return wss.connectionCount() == 0; }));
    EXPECT_EQ(DescriptorBudget::process().used(Use::WebSocket), slotsBefore);
    // Every client listed has been ended.
    for (const QString& guid : wss.clients()->keys())
        ASSERT_FALSE(wss.clients()->value(guid)->Connection()) << guid.toStdString();
    EXPECT_EQ(warnings.count(), 0) << warnings.first().toStdString();
}

// Clients send their line the moment the answer to their upgrade arrives, as a browser's open
// handler does, and stay: one at a time, then many at once. Every line reaches its client's record.
TEST(WsWire, LinesSentRightAfterTheUpgradeAreRecorded)
{
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    const int port = wss.port();

    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const int perThread = threads == 1 ? 100 : 40;
        std::mutex lock;
        std::vector<std::pair<QString, QString>> sent; // GUID, line
        std::vector<std::unique_ptr<WireClient>> open;
        std::atomic<int> failed{0};
        whileServing([&] {
            std::vector<std::thread> clients;
            for (int t = 0; t < threads; ++t)
                clients.emplace_back([&, t] {
                    for (int i = 0; i < perThread; ++i) {
                        auto client = std::make_unique<WireClient>(port);
                        const QString line = QStringLiteral("t%1-%2").arg(t).arg(i);
                        if (!client->connected() || !client->send(test::upgradeRequest(port))
                            || !client->readUntil(test::answered) || !client->send(test::lineFrame(line))
                            || !client->readUntil(test::greeted)) {
                            ++failed;
                            continue;
                        }
                        std::lock_guard guard(lock);
                        sent.emplace_back(test::greetingGuid(client->received), line);
                        open.push_back(std::move(client));
                    }
                });
            for (std::thread& thread : clients)
                thread.join();
        });
        ASSERT_EQ(failed.load(), 0);
        ASSERT_EQ(int(sent.size()), threads * perThread);
        auto missing = [&] {
            int n = 0;
            for (const auto& [guid, line] : sent) {
                TWSclient* record = wss.clients()->value(guid);
                n += !record || record->infoCount() != 1 || record->infoLine(0) != line;
            }
            return n;
        };
        waitFor([&] { return missing() == 0; });
        EXPECT_EQ(missing(), 0) << "lines not recorded, of " << sent.size();
    }
}

// A frame in the packet of the upgrade request is the client's first message, whether the
// connection then stays or closes.
TEST(WsWire, AFrameInThePacketOfTheRequestIsTheFirstMessage)
{
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    const int port = wss.port();
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes);
        std::vector<std::pair<QString, QStringList>> sent;
        std::vector<std::unique_ptr<WireClient>> open;
        whileServing([&] {
            for (int i = 0; i < 20; ++i) {
                auto client = std::make_unique<WireClient>(port);
                const QStringList lines{QStringLiteral("a%1").arg(i), QStringLiteral("b%1").arg(i)};
                client->send(test::upgradeRequest(port) + test::lineFrame(lines[0]) + test::lineFrame(lines[1]));
                client->readUntil(test::greeted);
                sent.emplace_back(test::greetingGuid(client->received), lines);
                if (closes)
                    client->close();
                open.push_back(std::move(client));
            }
        });
        for (const auto& [guid, lines] : sent) {
            SCOPED_TRACE(lines.join(' ').toStdString());
            TWSclient* record = wss.clients()->value(guid);
            ASSERT_TRUE(record);
            ASSERT_TRUE(waitFor([&] { return record->infoCount() == 2; }, 5000)) << record->infoCount() << " " << guid.toStdString();
            EXPECT_EQ(record->infoLine(0), lines[0]);
            EXPECT_EQ(record->infoLine(1), lines[1]);
        }
    }
}

// An upgrade request is read within 16 KiB: one whose line and headers end exactly there is
// served; one a byte longer, one that never ends, one cut by the end of what its client sends,
// and a blank line alone are closed at once, with no deadline set.
TEST(WsWire, UpgradeRequestsAreBoundedWithoutADeadline)
{
    tWSS wss;
    wss.setport(test::freePort());
    wss.setHandshakeTimeout(0);
    wss.setActive(true);
    const int port = wss.port();
    // A request of exactly bytes bytes, padded with header lines of at most 4,000 bytes.
    auto requestOf = [&](qsizetype bytes) {
        QByteArray request = test::upgradeRequest(port);
        auto pad = [&](qsizetype n) { request.insert(request.size() - 2, "X-Pad: " + QByteArray(n, 'p') + "\r\n"); };
        while (bytes - request.size() > 4009)
            pad(4000);
        pad(bytes - request.size() - 9);
        return request;
    };
    const qsizetype bound = tWSS::kMaxHandshakeBytes;
    ASSERT_EQ(requestOf(bound).size(), bound);
    ASSERT_EQ(requestOf(bound + 1).size(), bound + 1);

    WireClient atBound(port);
    bool greeted = false;
    whileServing([&] { greeted = atBound.send(requestOf(bound) + test::lineFrame("fits")) && atBound.readUntil(test::greeted); });
    ASSERT_TRUE(greeted) << "a request of 16 KiB is served";
    TWSclient* record = wss.clients()->value(test::greetingGuid(atBound.received));
    ASSERT_TRUE(record);
    ASSERT_TRUE(waitFor([&] { return record->infoCount() == 1; }));

    // A request without its end, kept open: not closed when no deadline is set.
    WireClient partial(port);
    ASSERT_TRUE(partial.send(test::upgradeRequest(port).left(30)));

    WireClient overBound(port);
    ASSERT_TRUE(overBound.send(requestOf(bound + 1)));
    WireClient endless(port);
    std::thread trickle([&] {
        for (int i = 0; i < 64 && endless.send("X-Header: " + QByteArray(1000, 'h') + "\r\n"); ++i) {
        }
    });
    // Part of a request, then the end of what the client sends: the request can no longer end.
    WireClient halfClosed(port);
    ASSERT_TRUE(halfClosed.send(test::upgradeRequest(port).left(30)));
    halfClosed.endSending();
    // A request that is only the blank line that ends one: refused at once.
    WireClient blank(port);
    ASSERT_TRUE(blank.send("\r\n\r\n"));
    const bool closed
        = waitFor([&] { return overBound.ended() && endless.ended() && halfClosed.ended() && blank.ended(); });
    trickle.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(test::answered(overBound.received));
    EXPECT_FALSE(partial.ended()) << "no deadline: a request may take its time";
    EXPECT_EQ(wss.clients()->count(), 1);
    EXPECT_TRUE(waitFor([&] { return wss.connectionCount() == 2; }));
}

// Handshakes that never finish: one that sends nothing, one that sends part of its request, one
// that sends a byte every 50 ms. Each is closed once the deadline has passed, not before, however
// much it sends meanwhile, and its slot comes back; the client that finished in time stays.
TEST(WsWire, HandshakesThatDoNotFinishAreClosedAtTheDeadline)
{
    QtWarnings warnings;
    constexpr int kDeadlineMs = 800;
    tWSS wss;
    wss.setport(test::freePort());
    wss.setHandshakeTimeout(kDeadlineMs);
    wss.setActive(true);
    ASSERT_TRUE(wss.Active());
    const int port = wss.port();
    PingingClient stays(port);
    ASSERT_TRUE(waitFor([&] { return !stays.guid().isEmpty() || stays.failed(); }));

    const QByteArray request = test::upgradeRequest(port);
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
    const int pongs = stays.pongs();
    ASSERT_TRUE(waitFor([&] { return stays.pongs() > pongs || stays.failed(); }));
    EXPECT_FALSE(stays.failed());
    EXPECT_EQ(wss.clients()->count(), 1);
    EXPECT_EQ(warnings.count(), 0) << warnings.first().toStdString();
}

// Bytes a client sends behind its request, in the request's packet or cut and finished after the
// answer, are read once, after the greeting and with the connection's handlers in place: each ping
// answered once and unmasked, each line recorded once and in order, a close answered, bytes that
// are no frame closed with 1002. A client whose connection stays open ends with a close of its own,
// so the whole stream the server sent is read.
TEST(WsWire, BytesBehindTheRequestAreReadOnceAfterTheGreeting)
{
    QtWarnings warnings;
    test::WirePeer log;
    VornLog::Connect(log.endpoint(), QStringLiteral("test"));
    VornLog::SetLogLevel(TvlLogLevel::Info);
    tWSS wss;
    wss.setport(test::freePort());
    wss.setActive(true);
    const int port = wss.port();
    const QByteArray request = test::upgradeRequest(port);
    const QByteArray close = test::maskedFrame(0x8, QByteArray("\x03\xe8", 2));

    struct Case {
        std::string name;
        QByteArray behind;
        qsizetype first = -1; // bytes of behind in the request's packet, the rest after the greeting
        QStringList lines = {};
        QList<QByteArray> pongs = {};
        int closeCode = 1000; // the server's; 1000: it answers the client's close
        bool clientCloses = true;
        qsizetype cut = -1; // bytes of the request sent first, the rest a moment later
    };
    auto pings = [](int n) {
        Case c{std::to_string(n) + " pings", {}};
        for (int i = 0; i < n; ++i) {
            c.pongs << QByteArray::number(i);
            c.behind += test::maskedFrame(0x9, c.pongs.last());
        }
        return c;
    };
    std::vector<Case> cases{
        {"a ping", test::maskedFrame(0x9, "p"), -1, {}, {"p"}},
        {"a ping and a close", test::maskedFrame(0x9, "p") + close, -1, {}, {"p"}, 1000, false},
        {"a line and a close", test::lineFrame("l") + close, -1, {"l"}, {}, 1000, false},
        {"a frame of 20,000 bytes", test::lineFrame(QString(20000, 'b')), -1, {QString(20000, 'b')}},
        {"bytes that are no frame", QByteArray(8, '\xff'), -1, {}, {}, 1002, false},
        {"a second request", request, -1, {}, {}, 1002, false},
        pings(300),
        pings(3000),
    };
    Case small{"40 lines of 500 bytes", {}};
    for (int i = 0; i < 40; ++i) {
        small.lines << QStringLiteral("%1-").arg(i) + QString(500, 's');
        small.behind += test::lineFrame(small.lines.last());
    }
    cases.push_back(small);
    const QByteArray split = test::lineFrame("split");
    for (const qsizetype at : {qsizetype(1), qsizetype(2), qsizetype(5), qsizetype(6), qsizetype(20), split.size() - 1})
        cases.push_back({"a line cut after " + std::to_string(at) + " bytes", split, at, {"split"}});
    // What the socket is woken by after the upgrade does not depend on how the request came.
    Case late{"the request's last byte a moment later, a line after the greeting", test::lineFrame("late"), 0, {"late"}};
    late.cut = request.size() - 1;
    cases.push_back(late);

    std::vector<QByteArray> streams(cases.size());
    whileServing([&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            WireClient client(port);
            client.setTimeout(10000);
            const qsizetype first = c.first < 0 ? c.behind.size() : c.first;
            if (c.cut >= 0) {
                client.send(request.left(c.cut));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const qsizetype cut = std::max<qsizetype>(c.cut, 0);
            if (!client.send(request.mid(cut) + c.behind.left(first)) || !client.readUntil(test::greeted))
                continue;
            if (first < c.behind.size())
                client.send(c.behind.mid(first));
            if (c.clientCloses)
                client.send(close);
            client.readUntil([](const QByteArray& received) {
                const auto got = test::frames(received);
                return !got.isEmpty() && got.last().first == 0x8;
            });
            streams[i] = client.received;
        }
    });

    QStringList guids;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString guid = test::greetingGuid(streams[i]);
        ASSERT_FALSE(guid.isEmpty()) << "the greeting is the first frame";
        guids << guid;
        EXPECT_EQ(test::maskedFrames(streams[i]), 0);
        const auto got = test::frames(streams[i]);
        QList<QByteArray> pongs;
        for (qsizetype f = 1; f + 1 < got.size(); ++f) {
            EXPECT_EQ(got[f].first, 0xA) << "frame " << f;
            pongs << got[f].second;
        }
        EXPECT_EQ(pongs, c.pongs);
        ASSERT_GE(got.size(), 2);
        ASSERT_EQ(got.last().first, 0x8);
        EXPECT_EQ((uchar(got.last().second[0]) << 8) | uchar(got.last().second[1]), c.closeCode);
        TWSclient* record = wss.clients()->value(guid);
        ASSERT_TRUE(record);
        ASSERT_TRUE(waitFor([&] { return record->infoCount() >= c.lines.size(); }));
        QStringList lines;
        for (qsizetype l = 0; l < record->infoCount(); ++l)
            lines << record->infoLine(l);
        EXPECT_EQ(lines, c.lines);
    }
    QStringList connects;
    for (const test::Received& r : log.drain(500))
        if (r.logClass() == QLatin1String("tWSS") && r.text().startsWith(QLatin1String("ServerConnect = ")))
            connects << r.text().mid(16);
    EXPECT_EQ(connects, guids);
    EXPECT_EQ(warnings.count(), 0) << warnings.first().toStdString();
    VornLog::Disconnect();
    VornLog::SetLogLevel(VornLog::kDefaultLevel);
}

// A client resets right after its request and line, and another connects at once from the same
// address and port, again and again, while other clients connect and reset beside them: every
// later client is greeted, or closed by the deadline; none is left open past it.
TEST(WsWire, APeerPortUsedAgainAtOnceIsGreetedOrClosedByTheDeadline)
{
    QtWarnings warnings;
    constexpr int kDeadlineMs = 1000;
    tWSS wss;
    wss.setport(test::freePort());
    wss.setHandshakeTimeout(kDeadlineMs);
    wss.setActive(true);
    const int port = wss.port();
    const QByteArray request = test::upgradeRequest(port);

    std::atomic<bool> stop{false};
    std::vector<std::thread> beside;
    for (int t = 0; t < 6; ++t)
        beside.emplace_back([&] {
            // Each waits for its answer before it resets, so that the server keeps up with them.
            while (!stop.load(std::memory_order_relaxed)) {
                WireClient client(port);
                if (client.connected() && client.send(request) && client.readUntil(test::answered))
                    client.reset();
            }
        });
    constexpr int kRounds = 1000;
    int again = 0;
    int greeted = 0;
    int closed = 0;
    int open = 0;
    whileServing([&] {
        for (int round = 0; round < kRounds; ++round) {
            uint16_t fromPort = 0;
            {
                WireClient first(port);
                if (!first.connected() || !first.send(request + test::lineFrame("first")))
                    continue;
                fromPort = first.localPort();
                first.reset();
            }
            WireClient second(port, fromPort);
            if (!second.connected() || !second.send(request))
                continue;
            ++again;
            second.setTimeout(kDeadlineMs + 4000);
            if (second.readUntil(test::greeted))
                ++greeted;
            else if (second.ended())
                ++closed;
            else
                ++open;
        }
    });
    stop = true;
    for (std::thread& thread : beside)
        thread.join();
    RecordProperty("peer ports used again", again);
    RecordProperty("greeted", greeted);
    EXPECT_GT(again, kRounds / 2);
    EXPECT_EQ(open, 0) << "left open past the deadline, of " << again << " (" << closed << " closed)";
    EXPECT_TRUE(waitFor([&] { return wss.connectionCount() == 0; }));
    EXPECT_EQ(warnings.count(), 0) << warnings.first().toStdString();
}
