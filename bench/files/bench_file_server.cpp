// Benchmark server: the file service under http://127.0.0.1:PORT/demo until SIGTERM or SIGINT.
//   bench_file_server PORT [LOG_ENDPOINT]
// With a log endpoint the loggers send at Info to it, as the program does once connected.
#include "server/files/FileServiceImplementation.h"
#include "server/files/RestServerWrapper.h"
#include "server/files/UploadSpoolFolder.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char** argv)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // inherited by the worker threads
    std::signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit fails, as in the program
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [LOG_ENDPOINT]\n", argv[0]);
        return 2;
    }
    using namespace vorn;
    createostel();
    if (argc > 2) {
        VornLog::Connect(QString::fromLocal8Bit(argv[2]), QStringLiteral("test"));
        VornLog::SetLogLevel(TvlLogLevel::Info);
    }
    registerFileServiceImplementation();
    registerUploadSpoolFolder();
    tRestServer server;
    server.setServerURL(QStringLiteral("http://127.0.0.1:%1/demo").arg(QString::fromLatin1(argv[1])));
    try {
        server.LoadServer();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ready %d\n", server.Dispatcher->boundPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.setActive(false);
    VornLog::Disconnect();
    return 0;
}
