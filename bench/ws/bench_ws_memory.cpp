// Resident memory of the WebSocket server as the program runs it (main thread, window bound,
// offscreen), with its clients on threads of their own.
//   bench_ws_memory [handshakes] [departed] [at once]    (defaults 1000, 200 and 10)
// Reports: the peak growth while that many clients each send 790 KiB of header lines that never
// end, and how long an ordinary client waits for its greeting meanwhile; the growth after that
// many clients sent 1 MiB of lines each and left, against the departed clients' budget + 32 MiB.

#include "app/Startup.h"
#include "app/TVornServerForm.h"
#include "logapp/VornThread.h"
#include "logging/LogLink.h"
#include "server/ws/WSS.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace vorn;

namespace {

long rssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void raiseFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Serves until done says so, sampling the resident size; answers the peak seen.
long serveUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer timer;
    timer.start();
    long peak = rssKiB();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        peak = std::max(peak, rssKiB());
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(2);
    if (!done())
        loop.exec();
    return std::max(peak, rssKiB());
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// n clients (on 8 threads) each send the request line and up to 790 KiB of header lines that
// never end, all at once, until the server closes them or all is sent.
void endlessHeaders(int port, int n, std::atomic<int>& finished)
{
    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    QByteArray lines;
    while (lines.size() < 790 * 1024)
        lines += "X-Filler: " + QByteArray(1000, 'f') + "\r\n";
    const QByteArray request = head + lines;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            struct Client {
                int fd;
                qsizetype sent;
            };
            std::vector<Client> clients;
            for (int i = t; i < n; i += 8)
                if (const int fd = connectTo(port); fd >= 0)
                    clients.push_back({fd, 0});
            bool busy = true;
            while (busy) {
                busy = false;
                for (Client& c : clients) {
                    if (c.fd < 0)
                        continue;
                    const ssize_t k = ::send(c.fd, request.constData() + c.sent,
                        size_t(std::min<qsizetype>(64 * 1024, request.size() - c.sent)), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (k > 0)
                        c.sent += k;
                    if ((k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || c.sent == request.size()) {
                        ::close(c.fd);
                        c.fd = -1;
                        ++finished;
                        continue;
                    }
                    busy = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Clients on their own thread: each sends one message and leaves once the server has greeted it.
class Clients : public QObject {
public:
    explicit Clients(int port) : m_url(QStringLiteral("ws://127.0.0.1:%1").arg(port)) { }
    std::atomic<int> done{0};
    std::atomic<qint64> greetedAfterNs{-1};

    void visit(int n, const QString& text)
    {
        for (int i = 0; i < n; ++i) {
            auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(s, &QWebSocket::textMessageReceived, s, [this, s, text] {
                s->disconnect(this);
                if (!text.isEmpty())
                    s->sendTextMessage(text);
                connect(s, &QWebSocket::disconnected, this, [this, s] {
                    s->deleteLater();
                    ++done;
                });
                s->close();
            });
            s->open(m_url);
        }
    }
    // One client, timed from its open to its greeting; it leaves then.
    void greetOne()
    {
        auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        connect(s, &QWebSocket::textMessageReceived, s, [this, s, timer] {
            greetedAfterNs = timer->nsecsElapsed();
            s->close();
        });
        s->open(m_url);
    }

private:
    QUrl m_url;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    chooseEventLoop(); // as the program
    QApplication app(argc, argv);
    raiseFileLimit();
    const int handshakes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int departed = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const int atOnce = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;

    InitializeUnits(); // as the program's start-up
    auto wss = std::make_unique<tWSS>();
    wss->setport(0);
    wss->setActive(true);
    auto form = std::make_unique<TVornServerForm>();
    form->setwss(wss.get());
    form->show();
    const int port = wss->port();

    QThread clientThread;
    Clients clients(port);
    clients.moveToThread(&clientThread);
    clientThread.start();
    serveUntil([] { return false; }, 300);

    // Requests that never end, and an ordinary client meanwhile.
    const long before = rssKiB();
    std::atomic<int> finished{0};
    std::thread flood([&] { endlessHeaders(port, handshakes, finished); });
    serveUntil([&] { return finished >= handshakes / 2; }, 60000);
    QMetaObject::invokeMethod(&clients, [&] { clients.greetOne(); });
    const long peak = serveUntil([&] { return finished >= handshakes && clients.greetedAfterNs >= 0; }, 120000);
    flood.join();
    serveUntil([&] { return wss->connectionCount() == 0; }, 30000);
    std::printf("%d upgrade requests of 790 KiB of header lines that never end\n", handshakes);
    std::printf("  resident memory            before %ld KiB, peak %+ld KiB (%.1f MiB), ordinary client greeted after %.1f ms\n",
        before, peak - before, (peak - before) / 1024.0, clients.greetedAfterNs / 1e6);
    std::printf("  open connections after      %d\n", wss->connectionCount());

    // Departed clients of 1 MiB each.
    QString lines;
    for (int i = 0; i < 1000; ++i)
        lines += QString(1000, QLatin1Char('a' + i % 26)) + QStringLiteral("\\n");
    const QString text = QStringLiteral(R"({"$type":"twsMessage","DataString":"%1","Kind":"mkinit"})").arg(lines);
    serveUntil([] { return false; }, 500);
    const long beforePast = rssKiB();
    for (int done = 0; done < departed; done += atOnce) {
        const int n = std::min(atOnce, departed - done);
        const int target = clients.done + n;
        QMetaObject::invokeMethod(&clients, [&, n] { clients.visit(n, text); });
        serveUntil([&] { return clients.done >= target && wss->connectionCount() == 0; });
    }
    serveUntil([] { return false; }, 1000);
    const long afterPast = rssKiB();
    const double budgetMiB = wss->maxDepartedInfoBytes() / 1048576.0;
    std::printf("%d departed clients of 1 MiB of lines each, %d at once (budget %.0f MiB, lines kept %.1f MiB)\n",
        departed, atOnce, budgetMiB, wss->departedInfoBytes() / 1048576.0);
    std::printf("  resident memory            before %ld KiB, after %+ld KiB (%.1f MiB; budget + 32 MiB = %.0f MiB)\n",
        beforePast, afterPast - beforePast, (afterPast - beforePast) / 1024.0, budgetMiB + 32);

    QMetaObject::invokeMethod(&clients, [&] { qDeleteAll(clients.children()); }, Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
    form.reset();
    wss.reset();
    stopThreads();
    VornLog::Shutdown();
    return 0;
}
