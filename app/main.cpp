#include "QuitSignals.h"
#include "Startup.h"

#include "core/DescriptorBudget.h"
#include "core/VornException.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    // Before anything else: a SIGTERM or SIGINT from now on shuts the program down in order.
    vorn::installQuitSignals();
    // A write past the file-size limit (ulimit -f) fails with EFBIG, and only its request with it.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft descriptor limit up to the hard one, divided between the servers, logging and the
    // database before the rest opens a descriptor.
    vorn::DescriptorBudget::process().init();
    // Without a display the window runs on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fputs("No display: the window runs on Qt's offscreen platform.\n", stderr);
    }
    vorn::chooseEventLoop();
    QApplication app(argc, argv);
    try {
        vorn::InitializeUnits();
        return vorn::RunMainBlock(app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(vorn::exceptionClassName(e)),
                     qPrintable(vorn::exceptionMessage(e)));
    }
    vorn::ShutdownServers();
    return 1;
}
