#include "QuitSignals.h"
#include "Startup.h"

#include "core/DescriptorBudget.h"
#include "core/VornException.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    // Before anything else: a SIGTERM or SIGINT from now on shuts the program down in order.
    vorn::installQuitSignals();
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
