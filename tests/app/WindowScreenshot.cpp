// Runs the program's start-up on free ports under the offscreen platform and saves a picture of
// its window: window_screenshot OUTPUT.png

#include "app/Startup.h"
#include "app/TVornServerForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTcpServer>

#include <cstdio>

static int freePort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: window_screenshot OUTPUT.png\n", stderr);
        return 2;
    }
    vorn::InitializeUnits();
    vorn::MainBlockSettings settings;
    settings.restPort = freePort();
    settings.wsPort = freePort();
    settings.logPort = freePort(); // no logging server: records wait in the queue
    vorn::StartServers(settings);
    vorn::TVornServerForm* form = vorn::MakeWindow(app);
    form->pc->setCurrentWidget(form->pxRest);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool saved = form->grab().save(QString::fromLocal8Bit(argv[1]));
    vorn::ShutdownServers();
    return saved ? 0 : 1;
}
