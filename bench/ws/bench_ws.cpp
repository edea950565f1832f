// The WebSocket server as the program runs it: on the main thread, bound to the main window
// (offscreen), with the clients on a thread of their own.
//   bench_ws [concurrent clients]    (default 2000)
// Reports: greetings/s and greeting latency p50/p99 for that many clients connecting at once and
// arriving at 2,000 per second; the
// greeting cost (one client at a time) at start and after 10,000 past clients, and the same in
// turns with a fresh server in the same minutes; resident memory
// before and after a flood of 30 "mkinit" messages of empty lines, and after the client left.

#include "core/EpollEventDispatcher.h"
#include "app/Startup.h"
#include "app/TVornServerForm.h"
#include "logging/LogLink.h"
#include "logapp/VornThread.h"
#include "server/ws/WSS.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vorn;

namespace {

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The clients, on their own thread. Each run ends by setting done.
class Clients : public QObject {
public:
    explicit Clients(int port) : m_url(QStringLiteral("ws://127.0.0.1:%1").arg(port)) { }

    std::atomic<bool> done{false};
    std::vector<double> latenciesMs; // read once done
    qint64 spanNs = 0;               // first open to last greeting

    // n clients one after the other: open, greeting, close.
    void sequential(int n)
    {
        begin();
        auto next = std::make_shared<std::function<void(int)>>();
        *next = [this, n, next](int i) {
            if (i == n) {
                done = true;
                return;
            }
            auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            auto* timer = new QElapsedTimer;
            timer->start();
            connect(s, &QWebSocket::textMessageReceived, s, [this, s, timer, next, i] {
                latenciesMs.push_back(timer->nsecsElapsed() / 1e6);
                delete timer;
                connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
                s->close();
                QMetaObject::invokeMethod(this, [next, i] { (*next)(i + 1); }, Qt::QueuedConnection);
            });
            s->open(m_url);
        };
        (*next)(0);
    }

    // n clients opened at perSecond (0: as fast as the thread goes, in groups of 20 with the
    // handshakes answered in between); each closes once all are greeted (or at once when leave is
    // set).
    void concurrent(int n, bool leave, int perSecond = 0)
    {
        begin();
        m_all.start();
        auto greeted = std::make_shared<int>(0);
        auto sockets = std::make_shared<std::vector<QWebSocket*>>();
        auto openOne = [=, this] {
            auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            const qint64 openedAt = m_all.nsecsElapsed();
            connect(s, &QWebSocket::textMessageReceived, s, [=, this] {
                latenciesMs.push_back((m_all.nsecsElapsed() - openedAt) / 1e6);
                if (leave)
                    s->abort();
                if (++*greeted == n) {
                    spanNs = m_all.nsecsElapsed();
                    for (QWebSocket* each : *sockets) {
                        each->abort();
                        each->deleteLater();
                    }
                    done = true;
                }
            });
            sockets->push_back(s);
            s->open(m_url);
        };
        // Each pass opens what the schedule asks for by now, whatever the timer's lateness.
        auto* pace = new QTimer(this);
        connect(pace, &QTimer::timeout, this, [=, this] {
            const qint64 due = perSecond > 0 ? std::min<qint64>(n, m_all.elapsed() * perSecond / 1000 + 1)
                                             : std::min<qint64>(n, qint64(sockets->size()) + 20);
            while (qint64(sockets->size()) < due)
                openOne();
            if (qint64(sockets->size()) >= n) {
                m_openedNs = m_all.nsecsElapsed();
                pace->deleteLater();
            }
        });
        pace->start(perSecond > 0 ? 2 : 0);
    }

    qint64 openedNs() const { return m_openedNs; }

    // One client sends messages of empty lines, each as big as a message may be, then leaves.
    void flood(int messages, int lines)
    {
        begin();
        auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(s, &QWebSocket::textMessageReceived, s, [=, this] {
            s->disconnect(this);
            const QString text = QStringLiteral(R"({"$type":"twsMessage","DataString":"%1","Kind":"mkinit"})")
                                     .arg(QStringLiteral("\\n").repeated(lines));
            for (int i = 0; i < messages; ++i)
                s->sendTextMessage(text);
            s->flush();
            done = true;
        });
        s->open(m_url);
        m_flooder = s;
    }

    void leave()
    {
        begin();
        if (m_flooder) {
            connect(m_flooder, &QWebSocket::disconnected, this, [this] { done = true; });
            m_flooder->close();
        } else {
            done = true;
        }
    }

private:
    void begin()
    {
        done = false;
        latenciesMs.clear();
        spanNs = 0;
    }

    QUrl m_url;
    QElapsedTimer m_all;
    QWebSocket* m_flooder = nullptr;
    qint64 m_openedNs = 0;
};

// Serves (the main thread's event loop, sleeping while there is nothing to do) until done says so.
void serveUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer timer;
    timer.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    if (!done())
        loop.exec();
}

// Runs f on the clients' thread and serves until it is done.
void run(Clients& clients, const std::function<void()>& f, int timeoutMs = 120000)
{
    clients.done = false;
    QMetaObject::invokeMethod(&clients, f);
    serveUntil([&] { return clients.done.load(); }, timeoutMs);
}

// A thread for clients, on the same kind of loop as the server: a real client has one socket,
// and a client thread of the bench must not make the greetings late by polling hundreds.
void useEpollLoop(QThread& thread)
{
    thread.setEventDispatcher(new EpollEventDispatcher([] { return new QEventDispatcherUNIX; }));
}

void settle(int ms)
{
    serveUntil([] { return false; }, ms);
}

// A server listening on a free port, bound to a shown window of its own, as the program runs it.
struct Served {
    std::unique_ptr<tWSS> wss = std::make_unique<tWSS>();
    std::unique_ptr<TVornServerForm> form;
    Served()
    {
        wss->setport(0);
        wss->setActive(true);
        form = std::make_unique<TVornServerForm>();
        form->setwss(wss.get());
        form->show();
    }
    ~Served()
    {
        form.reset(); // the window goes before its server
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    chooseEventLoop(); // as the program
    QApplication app(argc, argv);
    raiseFileLimit();
    const int concurrent = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    InitializeUnits(); // as the program's start-up
    auto served = std::make_unique<Served>();
    tWSS* const wss = served->wss.get();

    QThread clientThread;
    useEpollLoop(clientThread);
    Clients clients(wss->port());
    clients.moveToThread(&clientThread);
    clientThread.start();

    // Each probe comes after the same warm-up: the first few hundred clients after an idle spell
    // are served up to 1.8x slower while the cores wake up, whatever the past.
    const int probe = 1000;
    const int warmUp = 300;
    run(clients, [&] { clients.sequential(warmUp); });
    double cpu = threadCpuMs();
    run(clients, [&] { clients.sequential(probe); });
    const double cpuStart = 1000.0 * (threadCpuMs() - cpu) / probe;
    const double costStart = percentile(clients.latenciesMs, 0.5);
    const double meanStart = [&] {
        double sum = 0;
        for (double v : clients.latenciesMs)
            sum += v;
        return sum / std::max<size_t>(1, clients.latenciesMs.size());
    }();

    // Many clients from several client threads, so the clients' side keeps up: once all at once,
    // once arriving at 2,000 per second.
    struct Burst {
        std::vector<double> latenciesMs;
        qint64 ns = 0;
        qint64 openedNs = 0; // the last client opened
        double cpuMs = 0;
    };
    auto burstOf = [&](int perSecond) {
        const int threads = std::min(4, concurrent); // no thread without a client
        std::vector<std::unique_ptr<QThread>> burstThreads;
        std::vector<std::unique_ptr<Clients>> burstClients;
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        for (int t = 0; t < threads; ++t) {
            burstThreads.push_back(std::make_unique<QThread>());
            useEpollLoop(*burstThreads.back());
            burstClients.push_back(std::make_unique<Clients>(wss->port()));
            burstClients.back()->moveToThread(burstThreads.back().get());
            burstThreads.back()->start();
            Clients* c = burstClients.back().get();
            const int share = concurrent / threads + (t < concurrent % threads ? 1 : 0);
            QMetaObject::invokeMethod(c, [=] { c->concurrent(share, false, perSecond / threads); });
        }
        serveUntil([&] {
            return std::all_of(burstClients.begin(), burstClients.end(), [](const auto& c) { return c->done.load(); });
        });
        Burst out;
        out.ns = timer.nsecsElapsed();
        for (auto& c : burstClients)
            out.openedNs = std::max(out.openedNs, c->openedNs());
        out.cpuMs = threadCpuMs() - cpuBefore;
        for (auto& c : burstClients)
            out.latenciesMs.insert(out.latenciesMs.end(), c->latenciesMs.begin(), c->latenciesMs.end());
        for (int t = 0; t < threads; ++t) {
            Clients* c = burstClients[size_t(t)].get();
            QMetaObject::invokeMethod(c, [c] { qDeleteAll(c->children()); }, Qt::BlockingQueuedConnection);
            burstThreads[size_t(t)]->quit();
            burstThreads[size_t(t)]->wait();
        }
        settle(300);
        return out;
    };
    const Burst atOnce = burstOf(0);
    const Burst paced = burstOf(2000);

    // Past clients: connect and leave in batches until 10,000 records exist.
    const int past = 10000;
    while (wss->clients()->count() < past) {
        const int n = std::min(500, past - int(wss->clients()->count()));
        run(clients, [&] { clients.concurrent(n, true); });
    }
    settle(300);
    run(clients, [&] { clients.sequential(warmUp); });
    cpu = threadCpuMs();
    run(clients, [&] { clients.sequential(probe); });
    const double cpuPast = 1000.0 * (threadCpuMs() - cpu) / probe;
    const double costPast = percentile(clients.latenciesMs, 0.5);
    const double meanPast = [&] {
        double sum = 0;
        for (double v : clients.latenciesMs)
            sum += v;
        return sum / std::max<size_t>(1, clients.latenciesMs.size());
    }();
    settle(300);

    // The same comparison in the same minutes, so that the machine's own drift (a shared or
    // virtual machine's cores run faster or slower by the second) cancels out: rounds on a fresh
    // server with a window of its own, each followed by a round on the server with the past
    // clients. The process's heap is shared by both here; the figures above include it.
    const int rounds = 6;
    const int roundClients = 300;
    std::vector<double> fresh, old;
    double freshCpuMs = 0, oldCpuMs = 0;
    const int pastBefore = int(wss->clients()->count());
    for (int r = 0; r < rounds; ++r) {
        {
            const Served freshServed;
            Clients freshClients(freshServed.wss->port());
            freshClients.moveToThread(&clientThread);
            run(freshClients, [&] { freshClients.sequential(warmUp / 3); });
            const double freshCpu = threadCpuMs();
            run(freshClients, [&] { freshClients.sequential(roundClients); });
            freshCpuMs += threadCpuMs() - freshCpu;
            fresh.insert(fresh.end(), freshClients.latenciesMs.begin(), freshClients.latenciesMs.end());
            QMetaObject::invokeMethod(
                &freshClients, [&] { qDeleteAll(freshClients.children()); freshClients.moveToThread(QCoreApplication::instance()->thread()); },
                Qt::BlockingQueuedConnection);
        }
        run(clients, [&] { clients.sequential(warmUp / 3); });
        const double oldCpu = threadCpuMs();
        run(clients, [&] { clients.sequential(roundClients); });
        oldCpuMs += threadCpuMs() - oldCpu;
        old.insert(old.end(), clients.latenciesMs.begin(), clients.latenciesMs.end());
    }
    settle(300);

    // A flood of empty lines: 30 messages of the largest size, ~500,000 empty lines each.
    const long rssBefore = rssKiB();
    const int lines = int((tWSS::kMaxMessageSize - 100) / 2);
    run(clients, [&] { clients.flood(30, lines); });
    const qint64 records = wss->clients()->count();
    TWSclient* flooder = nullptr;
    serveUntil([&] {
        if (!flooder && wss->clients()->count() > records - 1)
            flooder = wss->clients()->value(wss->clients()->key(wss->clients()->count() - 1));
        return flooder && flooder->infoCount() + flooder->droppedInfoLines() >= qint64(30) * lines;
    });
    const long rssFlood = rssKiB();
    // Read before it leaves: a departed client's record object is let go of.
    const long long floodKept = flooder ? static_cast<long long>(flooder->infoCount()) : -1LL;
    const long long floodRefused = flooder ? static_cast<long long>(flooder->droppedInfoLines()) : -1LL;
    run(clients, [&] { clients.leave(); });
    settle(500);
    const long rssAfter = rssKiB();

    std::printf("concurrent clients           %d (records %d)\n", concurrent, int(wss->clients()->count()));
    for (const auto& [name, b] : {std::pair{"all at once", &atOnce}, std::pair{"arriving at 2,000/s", &paced}}) {
        std::printf("  %-26s %zu opened in %.1f ms, greeted in %.1f ms: %.0f greetings/s\n", name,
            b->latenciesMs.size(), b->openedNs / 1e6, b->ns / 1e6, b->latenciesMs.size() / (b->ns / 1e9));
        std::printf("    greeting latency         p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
            percentile(b->latenciesMs, 0.5), percentile(b->latenciesMs, 0.99), percentile(b->latenciesMs, 1.0));
        std::printf("    server thread CPU        %.1f ms, %.0f us per greeting (window included)\n", b->cpuMs,
            1000.0 * b->cpuMs / double(std::max<size_t>(1, b->latenciesMs.size())));
    }
    std::printf("greeting cost, one at a time (open to greeting, %d clients after %d to warm up)\n", probe, warmUp);
    std::printf("  at start                   median %.3f ms, mean %.3f ms; server thread CPU %.0f us per client\n",
        costStart, meanStart, cpuStart);
    std::printf("  after %d past clients   median %.3f ms, mean %.3f ms; server thread CPU %.0f us per client\n",
        past, costPast, meanPast, cpuPast);
    std::printf("                             %.2fx the median, %.2fx the CPU at start\n", costPast / costStart,
        cpuPast / cpuStart);
    std::printf("  in turns, %d rounds of %d    fresh server median %.3f ms, with %d past clients median %.3f ms: %.2fx\n",
        rounds, roundClients, percentile(fresh, 0.5), pastBefore, percentile(old, 0.5),
        percentile(old, 0.5) / percentile(fresh, 0.5));
    std::printf("                             server thread CPU: fresh %.0f us, with the past %.0f us per client: %.2fx\n",
        1000.0 * freshCpuMs / (rounds * roundClients), 1000.0 * oldCpuMs / (rounds * roundClients), oldCpuMs / freshCpuMs);
    std::printf("flood: 30 messages of %d empty lines from one client\n", lines);
    std::printf("  lines kept / refused       %lld / %lld\n", floodKept, floodRefused);
    std::printf("  resident memory            before %ld KiB, after the flood %ld KiB, client gone %ld KiB (%+.1f%%)\n",
        rssBefore, rssFlood, rssAfter, 100.0 * double(rssAfter - rssBefore) / double(rssBefore));

    QMetaObject::invokeMethod(&clients, [&] { qDeleteAll(clients.children()); }, Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
    served.reset();
    stopThreads();
    VornLog::Shutdown();
    return 0;
}
