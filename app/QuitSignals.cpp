/*
 * Turns Unix signals into an event-loop call: the signal handler writes a byte to a pipe, and a
 * socket notifier on the read end drains it and runs the callback. The pipe in g_pipe links the
 * two halves, and a negative descriptor there means not installed.
 */
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void quitSignalHandler(int)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1); // async-signal-safe
    errno = saved;
}

} // namespace

void installQuitSignals()
{
    // Non-blocking ends keep a full pipe from stalling the signal handler and let the drain loop
    // below end once the pipe is empty.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = quitSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void onQuitSignal(std::function<void()> handler)
{
    static QSocketNotifier* notifier = nullptr;
    installQuitSignals();
    if (notifier || g_pipe[0] < 0)
        return;
    // A byte already in the pipe makes the notifier fire at the loop's first pass.
    notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
        static bool handled = false;
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (handled)
            return;
        handled = true;
        handler();
    });
}

} // namespace vorn
