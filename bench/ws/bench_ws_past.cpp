// What departed clients cost: heap bytes per departed client's row (server record, dictionary
// entry, window row) and per information line it kept, with the server bound to the window
// (offscreen) as the program runs it; clients on the real wire, one batch at a time.
//   bench_ws_past [clients]    (default 20000)

#include "app/Startup.h"
#include "app/TVornServerForm.h"
#include "server/ws/WSS.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWebSocket>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vorn;

namespace {

qint64 heapBytes()
{
    QCoreApplication::processEvents();
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd); // large blocks are mapped apart
}

bool serveUntil(const std::function<bool()>& done, int timeoutMs = 60000)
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

// count clients connect, are greeted, send one "mkinit" message of text (when not empty) and leave.
void visit(tWSS& wss, int count, const QString& text)
{
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(wss.port()));
    const QString message = QStringLiteral(R"({"$type":"twsMessage","DataString":"%1","Kind":"mkinit"})").arg(text);
    constexpr int kBatch = 200;
    for (int done = 0; done < count; done += kBatch) {
        std::vector<std::unique_ptr<QWebSocket>> peers;
        int greeted = 0;
        const int n = std::min(kBatch, count - done);
        for (int i = 0; i < n; ++i) {
            auto& s = peers.emplace_back(std::make_unique<QWebSocket>());
            QObject::connect(s.get(), &QWebSocket::textMessageReceived, [&greeted] { ++greeted; });
            s->open(url);
        }
        serveUntil([&] { return greeted == n; });
        if (!text.isEmpty())
            for (auto& s : peers)
                s->sendTextMessage(message);
        for (auto& s : peers)
            s->close();
        serveUntil([&] { return wss.connectionCount() == 0; });
        peers.clear();
    }
    // The window's batch of changes.
    QElapsedTimer t;
    t.start();
    serveUntil([&] { return t.elapsed() > 3 * TVornServerForm::kBusyClientBatchMs; });
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    chooseEventLoop();
    QApplication app(argc, argv);
    const int clients = argc > 1 ? std::max(1000, atoi(argv[1])) : 20000;

    tWSS wss;
    wss.setport(0);
    wss.setActive(true);
    TVornServerForm form;
    form.setwss(&wss);
    form.show();
    visit(wss, 200, {}); // warm up

    qint64 before = heapBytes();
    visit(wss, clients, {});
    const double perRow = double(heapBytes() - before) / clients;

    constexpr int kLines = 100;
    constexpr int kLineBytes = 40;
    QString text;
    for (int i = 0; i < kLines; ++i)
        text += QString(kLineBytes, QLatin1Char('a' + i % 26)) + QStringLiteral("\\n");
    const int withLines = clients / 10;
    before = heapBytes();
    visit(wss, withLines, text);
    const double perLine = (double(heapBytes() - before) / withLines - perRow) / kLines;

    std::printf("departed clients            %d plain, %d with %d lines of %d bytes\n", clients, withLines, kLines,
        kLineBytes);
    std::printf("  heap per departed row     %.0f bytes\n", perRow);
    std::printf("  heap per kept line        %.1f bytes (%.2fx its %d bytes)\n", perLine, perLine / kLineBytes,
        kLineBytes);
    std::printf("  records listed            %d\n", int(wss.clients()->count()));
    return 0;
}
