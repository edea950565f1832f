// A WebSocket server whose process may open only a few more descriptors: prints its port, serves
// until stdin closes, then prints how many accepts failed and the pauses that followed, in ms.
//   ws_fd_limited_server SPARE_DESCRIPTORS

#include "OwnLogServer.h"

#include "core/DescriptorBudget.h"
#include "server/ws/WSS.h"
#include "server/ws/WsListener.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QSslSocket>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vorn::test::useOwnLogServer();
    const int spare = argc > 1 ? std::atoi(argv[1]) : 8;
    vorn::tWSS wss;
    wss.setport(0);
    wss.setActive(true);
    QStringList pauses;
    QObject::connect(wss.listener(), &vorn::WsListener::acceptFailed, &app,
        [&pauses](const QString&, int pauseMs) { pauses << QString::number(pauseMs); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            app.quit();
    });

    // The TLS backend is loaded on the first handshake; it needs descriptors of its own.
    QSslSocket::supportsSsl();

    // The budget is divided as at the program's start, before the kernel's limit is lowered
    // under it: the kernel, not the budget, runs out here.
    vorn::DescriptorBudget::process().init();
    // New descriptors take the lowest free numbers below the limit: as many as spare are left.
    const auto open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(open + spare);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 2;
    std::printf("%d\n", wss.port());
    std::fflush(stdout);
    app.exec();
    std::printf("%llu\n%s\n", static_cast<unsigned long long>(wss.acceptErrors()), qPrintable(pauses.join(u' ')));
    std::fflush(stdout);
    return 0;
}
