// A REST server in a process of its own for the tests, with its descriptor limit lowered:
//   rest_test_server NOFILE
// Serves the probe contracts under http://127.0.0.1:PORT/demo, prints "ready PORT" and runs until
// its standard input ends.
#include "OwnLogServer.h"
#include "TestContracts.h"

#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestServer.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NOFILE\n", argv[0]);
        return 2;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = rlim_t(std::atoi(argv[1]));
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
        std::perror("setrlimit");
        return 1;
    }
    QCoreApplication app(argc, argv);
    vorn::test::useOwnLogServer();
    vorn::test::registerProbeContracts();
    vorn::rest::HttpDispatcher dispatcher;
    vorn::rest::RestServer server;
    server.setBaseUrl(QStringLiteral("http://127.0.0.1:0/demo"));
    dispatcher.setThreadCount(2);
    server.setDispatcher(&dispatcher);
    dispatcher.Start();
    std::printf("ready %d\n", dispatcher.boundPort());
    std::fflush(stdout);
    char scrap[64];
    while (read(STDIN_FILENO, scrap, sizeof scrap) > 0) {
    }
    dispatcher.Stop();
    std::printf("log failures %llu\n", static_cast<unsigned long long>(vorn::rest::HttpDispatcher::logFailures()));
    return 0;
}
