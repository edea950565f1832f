// Runs the program's start-up (REST and WebSocket servers on free ports, the main window) under
// the offscreen platform, connects two WebSocket clients that send their information lines,
// selects the first one and saves a picture of the window: window_screenshot OUTPUT.png
// The picture shows the tab "WebSocket Server", the one the window opens on; the REST tab's
// summary shows the program's folder, a path of the machine it runs on.

#include "TestSupport.h"

#include "app/Startup.h"
#include "app/TVornServerForm.h"
#include "server/files/RestServerWrapper.h"
#include "server/ws/WSS.h"

#include <QApplication>
#include <QTabWidget>
#include <QTreeView>
#include <QUuid>
#include <QWebSocket>

#include <cstdio>

namespace {

QString mkinit(const QString& lines)
{
    return QStringLiteral(R"({"$type":"twsMessage","data":"","DataString":"%1","fn":"","Guid":"","Kind":"mkinit"})")
        .arg(lines);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vorn::chooseEventLoop(); // as the program
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: window_screenshot OUTPUT.png\n", stderr);
        return 2;
    }
    // A token of its own, so no token file is read or made on this machine.
    qputenv("VORN_REST_TOKEN", QUuid::createUuid().toByteArray(QUuid::Id128));
    vorn::InitializeUnits();
    vorn::MainBlockSettings settings;
    settings.restPort = vorn::test::freePort();
    settings.wsPort = vorn::test::freePort();
    settings.logPort = vorn::test::freePort(); // no logging server: records wait in the queue
    vorn::StartServers(settings);
    vorn::TVornServerForm* form = vorn::MakeWindow(app);

    const QUrl address(QStringLiteral("ws://127.0.0.1:%1").arg(vorn::wsServer->port()));
    QWebSocket first, second;
    QObject::connect(&first, &QWebSocket::textMessageReceived, &first, [&first](const QString&) {
        first.sendTextMessage(mkinit(QStringLiteral(R"(app=Inventory 2.4\r\nuser=alice\r\nscreen=1920x1080\r\nlocale=en-US)")));
    });
    QObject::connect(&second, &QWebSocket::textMessageReceived, &second, [&second](const QString&) {
        second.sendTextMessage(mkinit(QStringLiteral(R"(app=Reports 1.1\r\nuser=bob)")));
    });
    first.open(address);
    second.open(address);
    const bool listed = vorn::test::waitFor([&] {
        qsizetype lines = 0;
        for (const QString& guid : vorn::wsServer->clients()->keys())
            lines += vorn::wsServer->clients()->value(guid)->info()->count();
        return form->tvwsClients->model()->rowCount() == 2 && lines == 6;
    }, 10000);
    if (!listed || !vorn::Svr->active()) {
        std::fputs("the servers did not come up with their two clients\n", stderr);
        vorn::ShutdownServers();
        return 1;
    }
    form->pc->setCurrentWidget(form->pWs);
    form->pcWS->setCurrentWidget(form->pwsClients);
    for (int i = 0; i < form->tvwsClients->model()->rowCount(); ++i) {
        const QModelIndex node = form->tvwsClients->model()->index(i, 0);
        const QString guid = form->tvwsClients->model()->index(i, 1).data().toString();
        auto* client = vorn::wsServer->clients()->value(guid);
        if (client && client->info()->count() == 4) {
            form->tvwsClients->setCurrentIndex(node);
            form->tvwsClientsNodeClick(node);
        }
    }
    vorn::test::waitFor([] { return false; }, 300);
    const bool saved = form->grab().save(QString::fromLocal8Bit(argv[1]));
    first.close();
    second.close();
    vorn::ShutdownServers();
    return saved ? 0 : 1;
}
