// The file service in a process of its own, for the tests that run it as an ordinary user:
//   file_service_server LOG_ENDPOINT
// Serves under http://127.0.0.1:PORT/demo on a free port with its loggers sending at Info to
// LOG_ENDPOINT, prints "ready PORT" and runs until its standard input ends.
#include "server/files/FileServiceImplementation.h"
#include "server/files/RestServerWrapper.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LOG_ENDPOINT\n", argv[0]);
        return 2;
    }
    using namespace vorn;
    createostel();
    VornLog::Connect(QString::fromLocal8Bit(argv[1]), QStringLiteral("test"));
    VornLog::SetLogLevel(TvlLogLevel::Info);
    registerFileServiceImplementation();
    tRestServer server;
    server.setServerURL(QStringLiteral("http://127.0.0.1:0/demo"));
    try {
        server.LoadServer();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ready %d\n", server.Dispatcher->boundPort());
    std::fflush(stdout);
    char scrap[64];
    while (read(STDIN_FILENO, scrap, sizeof scrap) > 0) {
    }
    server.setActive(false);
    VornLog::Disconnect();
    return 0;
}
