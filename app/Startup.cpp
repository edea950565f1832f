#include "Startup.h"

#include "core/EpollEventDispatcher.h"
#include "TFMXTrayItem.h"
#include "TVornServerForm.h"
#include "QuitSignals.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logapp/LogInfo.h"
#include "logapp/VornThread.h"
#include "logapp/Watch.h"
#include "persistence/TAO.h"
#include "persistence/VornJson.h"
#include "persistence/VornPersistence.h"
#include "dbservice/DBService.h"
#include "dbservice/RestDB.h"
#include "logapp/LogSettingsFile.h"
#include "logapp/LoggerHost.h"
#include "serializer/LibRTTI.h"
#include "serializer/TJSerial.h"
#include "serializer/VornAjo.h"
#include "server/db/TableReader.h"
#include "server/db/VornDb.h"
#include "server/files/FileService.h"
#include "server/files/FileServiceImplementation.h"
#include "server/files/RestServerWrapper.h"
#include "server/files/UploadSpoolFolder.h"
#include "server/ws/WSS.h"

#include <QApplication>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>

#include <cstdio>

namespace vorn {

tRestServer* Svr = nullptr;
tWSS* wsServer = nullptr;

namespace {

void none() {}

} // namespace

const std::vector<UnitStep>& unitSteps()
{
    static const std::vector<UnitStep> steps = {
        {"utraywin", none}, // the tray item's class variables start empty
        {"ZMQ.API", none},  // the ZeroMQ library is linked, not loaded
        {"Vorn.LogLink.Protocol", none},
        {"Vorn.LogLink", none}, // the facade's defaults (broker, service, threshold) are its initial state
        {"liblogvar, libnetutils", none},
        {"Vorn.JSONReader, Vorn.JSONWriter", none},
        {"VornAll.rest", none},
        {"Vorn.DBService", RegisterDBService},
        {"libRTTI", [] { aRTTI(); }},
        {"vorn.json.serializeroptions, Vorn.Json.Serializer", none},
        {"libVornJson", [] { GSZ(); }},
        {"Vorn.ajo", [] { aJ(); }},
        {"Vorn.rest.dbservice", installDBServiceClient},
        {"Vorn.ao", [] { AO(); }},
        {"Vorn.Persistence", [] { VornPersistence::SetClassTypeVariable(QStringLiteral("$type")); }},
        {"Vorn.json.types, Vorn.json.vcl, Vorn.strUtils", none},
        {"Vorn.json.globals", [] {
             // The first logger asked for makes the logger registry and reads "ostel/ostel.json".
             useLogSettingsFile();
             vornJsonGlobalsUnitStart();
         }},
        {"Vorn.json", vornJsonFrontEndUnitStart},
        {"libloginfo", none},
        {"liblogtest", [] {
             logInfo();
             installLoggerHost(); // the logger's information text and client start-up
             createLogList();
             wm(); // made suspended, never started, with the message statistics
             createostel(); // last: the global logger is the one that takes the server's commands
         }},
        {"libVornThread", startThreadManager},
        {"Vorn.db", [] {
             setVorndbDriver(QStringLiteral("MySQL"));
             vorndbFromEnvironment();
         }},
        {"Vorn.TableReader", [] { TableReaders(); }},
        {"Vorn.rest.server, Vorn.ws.shared, Vorn.WSS, Vorn.ServerForm, Vorn.FileServiceTypes", none},
        {"Vorn.FileService", registerFileServiceContract},
        {"Vorn.FileServiceImplementation", [] {
             registerFileServiceImplementation();
             registerUploadSpoolFolder(); // upload bodies spool beside their target
         }},
    };
    return steps;
}

void chooseEventLoop()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The window system's dispatcher comes from its platform, which exists only once the
    // application object is being made: the first pass of the loop asks for it.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher([]() -> QAbstractEventDispatcher* {
        QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration();
        return platform ? platform->createEventDispatcher() : nullptr;
    }));
}

void InitializeUnits()
{
    for (const UnitStep& step : unitSteps())
        step.init();
}

void StartServers(const MainBlockSettings& settings)
{
    // 1-2. The global logger connects and greets.
    tLogTest* logger = globalOstel();
    logger->Init(settings.logHost, settings.logService, settings.logPort);
    logger->Send(QVariant(QStringLiteral("hello")), vornNormal);

    // 3. The REST server; a port that is taken ends the program here, a token file that others may
    // read leaves it stopped.
    Svr = new tRestServer;
    Svr->setName(settings.restName);
    Svr->setPort(settings.restPort);
    Svr->setToken(loadRestToken());
    if (!Svr->token().error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(Svr->token().error));
    Svr->LoadServer();
    Svr->setActive(true);

    // 4. The WebSocket server.
    wsServer = new tWSS;
    wsServer->setHost(settings.wsHost);
    wsServer->setport(settings.wsPort);
    wsServer->setActive(true);
}

TVornServerForm* MakeWindow(QApplication& app)
{
    // The window lives without a taskbar button of its own; closing it for good ends the loop.
    app.setQuitOnLastWindowClosed(false);
    auto* form = new TVornServerForm;
    vornServerForm = form;
    form->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(form, &QObject::destroyed, &app, [] { QCoreApplication::quit(); });
    form->SetSVR(Svr);
    form->setwss(wsServer);
    form->show();
    onQuitSignal([] {
        if (vornServerForm) {
            vornServerForm->IsCLosing = true;
            vornServerForm->close();
        }
    });
    return form;
}

int RunMainBlock(QApplication& app, const MainBlockSettings& settings)
{
    StartServers(settings);
    MakeWindow(app);
    const int code = app.exec();
    ShutdownServers();
    return code;
}

void ShutdownServers()
{
    delete vornServerForm;
    if (Svr && Svr->active())
        Svr->setActive(false);
    if (wsServer)
        wsServer->setActive(false);
    stopThreads();
    VornLog::Shutdown();
}

} // namespace vorn
