#pragma once

#include "logging/DefaultLogServer.h"
#include "server/ws/WSS.h"

#include <QString>

#include <vector>

class QApplication;

namespace vorn {

class tRestServer;

// Before the application object: the main thread's event loop. Its socket notifiers wait in one
// epoll set (EpollEventDispatcher), so a pass costs by the sockets that are ready, not by the open
// connections; the rest is the window system platform's own dispatcher, on Qt's poll loop rather
// than GLib's (GLib walks a list of every watched descriptor on each notifier change). Leaves a
// choice made in the environment (QT_NO_GLIB) as it is.
void chooseEventLoop();

// One unit's work at start-up, in the order the units are initialized.
struct UnitStep {
    const char* unit;
    void (*init)();
};

// The units' initialization steps, in order.
const std::vector<UnitStep>& unitSteps();

// Stage 1: runs every unit's initialization in order.
void InitializeUnits();

// The fixed values of the main block.
struct MainBlockSettings {
    QString logHost = DefaultLogServer::host();
    QString logService = DefaultLogServer::service();
    int logPort = DefaultLogServer::port;
    QString restName = QStringLiteral("demo");
    int restPort = 2002;
    QString wsHost = tWSS::defaultHost();
    int wsPort = tWSS::kDefaultPort;
};

// The program's server objects, filled by the main block.
extern tRestServer* Svr;
extern tWSS* wsServer;

class TVornServerForm;

// Stage 2, steps 1 to 4: connects the logger and starts both servers. Throws when a server cannot
// start.
void StartServers(const MainBlockSettings& settings);

// Stage 2, steps 5 to 7: the window, bound to both servers, shown; SIGTERM and SIGINT close it.
TVornServerForm* MakeWindow(QApplication& app);

// Stage 2: StartServers, MakeWindow, the message loop until the window closes, then an orderly
// shut-down. Throws when a server cannot start (no window is made then).
int RunMainBlock(QApplication& app, const MainBlockSettings& settings = {});

// Stops the servers, the loop threads and the logging transport and joins their threads.
void ShutdownServers();

} // namespace vorn
