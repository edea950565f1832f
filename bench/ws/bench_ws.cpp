// WebSocket server under many clients: the server runs on the main thread as in the program; the
// clients run in a child process. Every client connects and waits for its greeting; once all are
// greeted, each sends two "mkinit" messages of two lines each.
//   bench_ws [clients]    (default 1000)

#include "server/ws/WSS.h"

#include "persistence/VornJson.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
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

// The clients, living on their own thread.
class Clients : public QObject {
public:
    Clients(int count, int port) : m_count(count), m_port(port) { }

    std::atomic<int> greeted{0};
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};

    // Connects every client; once all are greeted, each sends its two messages.
    void start()
    {
        for (int i = 0; i < m_count; ++i) {
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString&) {
                if (greeted.fetch_add(1) + 1 == m_count)
                    sendAll();
            });
            connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                [this](QAbstractSocket::SocketError) { failed.fetch_add(1); });
            m_sockets.push_back(socket);
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
        }
    }

    void sendAll()
    {
        for (int n = 0; n < 2; ++n)
            for (size_t i = 0; i < m_sockets.size(); ++i) {
                m_sockets[i]->sendTextMessage(QStringLiteral(
                    R"({"$type":"twsMessage","data":"","DataString":"client=%1\r\nline=%2","fn":"","Guid":"","Kind":"mkinit"})")
                                                  .arg(i)
                                                  .arg(n));
                sent.fetch_add(1);
            }
    }

private:
    int m_count;
    int m_port;
    std::vector<QWebSocket*> m_sockets;
};

int freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

} // namespace

// Client side: connects, answers each greeting with two messages, then reports the greetings on
// stdout and stays connected until stdin closes.
int runClients(int count, int port)
{
    QThread clientThread;
    Clients clients(count, port);
    clients.moveToThread(&clientThread);
    clientThread.start();
    QMetaObject::invokeMethod(&clients, [&clients] { clients.start(); });
    QElapsedTimer timer;
    timer.start();
    while ((clients.greeted.load() < count || clients.sent.load() < 2 * count) && timer.elapsed() < 60000)
        QThread::msleep(5);
    std::printf("%d %d\n", clients.greeted.load(), clients.failed.load());
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) { }
    QMetaObject::invokeMethod(
        &clients, [&clients] { qDeleteAll(clients.children()); }, Qt::BlockingQueuedConnection);
    clientThread.quit();
    clientThread.wait();
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--clients"))
        return runClients(args[2].toInt(), args[3].toInt());
    const int count = args.size() > 1 ? std::max(1, args[1].toInt()) : 1000;

    vornJsonUnitStart(); // as the program's start-up
    tWSS wss;
    wss.setport(freePort());
    wss.setActive(true);
    auto linesHeld = [&wss] {
        qint64 lines = 0;
        for (const auto& entry : wss.clients()->entries())
            lines += static_cast<TWSclient*>(entry.second)->info()->count();
        return lines;
    };

    QCoreApplication::processEvents();
    const long rssBefore = rssKiB();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--clients"), QString::number(count), QString::number(wss.port())});

    qint64 firstConnectAt = -1;
    qint64 connectedAt = -1;
    qint64 firstLineAt = -1;
    qint64 handledAt = -1;
    const qint64 expectedLines = qint64(count) * 4;
    while (timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (firstConnectAt < 0 && wss.clients()->count() > 0)
            firstConnectAt = timer.nsecsElapsed();
        if (connectedAt < 0 && wss.clients()->count() == count)
            connectedAt = timer.nsecsElapsed();
        const qint64 lines = linesHeld();
        if (firstLineAt < 0 && lines > 0)
            firstLineAt = timer.nsecsElapsed();
        if (lines == expectedLines) {
            handledAt = timer.nsecsElapsed();
            break;
        }
    }
    child.waitForReadyRead(10000);
    const QList<QByteArray> report = child.readLine().trimmed().split(' ');
    const int greeted = report.value(0).toInt();
    const int failed = report.value(1).toInt();
    const long rssAfter = rssKiB();
    child.closeWriteChannel();
    child.waitForFinished(10000);

    std::printf("clients                %d\n", count);
    std::printf("client records         %d\n", int(wss.clients()->count()));
    std::printf("greeted                %d (lost %d, socket errors %d)\n", greeted, count - greeted, failed);
    std::printf("mkinit lines held      %lld of %lld\n", static_cast<long long>(linesHeld()),
        static_cast<long long>(expectedLines));
    if (connectedAt > 0)
        std::printf("connections/s          %.0f  (%d connected and greeted, first to last in %.1f ms)\n",
            count / ((connectedAt - firstConnectAt) / 1e9), count, (connectedAt - firstConnectAt) / 1e6);
    if (handledAt > 0)
        std::printf("mkinit messages/s      %.0f  (%d messages, first to last handled in %.1f ms)\n",
            (2.0 * count) / ((handledAt - firstLineAt) / 1e9), 2 * count, (handledAt - firstLineAt) / 1e6);
    std::printf("server RSS per client  %.1f KiB  (RSS %ld -> %ld KiB with all clients connected)\n",
        double(rssAfter - rssBefore) / count, rssBefore, rssAfter);
    return handledAt > 0 && greeted == count ? 0 : 1;
}
