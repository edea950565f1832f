/*
 * Hands a function to the application's thread through its event loop and blocks the caller until
 * it has run, the time is up or stop() says so. Caller and queued lambda share one heap-held Call,
 * whose lock settles whether the function is withdrawn or has started.
 */
#include "MainThreadCall.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vorn {

namespace {

// fn, with an exception it throws caught and told to failed.
void runCaught(const std::function<void()>& fn, const std::function<void()>& failed)
{
    try {
        fn();
    } catch (...) {
        if (failed)
            failed();
    }
}

} // namespace

bool runOnMainThread(std::function<void()> fn, const std::function<bool()>& stop, int timeoutMs,
                     std::function<void()> failed)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Queuing to its own thread would make the caller wait for an event it can't process while it
    // waits.
    if (!app || QThread::currentThread() == app->thread()) {
        runCaught(fn, failed);
        return true;
    }
    struct Call {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool cancelled = false;
    };
    // Shared ownership, because the queued lambda may run after this frame has returned.
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(
        app,
        [call, fn = std::move(fn), failed = std::move(failed)] {
            {
                std::lock_guard lock(call->lock);
                if (call->cancelled)
                    return;
            }
            runCaught(fn, failed);
            std::lock_guard lock(call->lock);
            call->finished = true;
            call->done.notify_all();
        },
        Qt::QueuedConnection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(call->lock);
    // The 5 ms slices let stop() be polled, since nothing notifies done when its answer changes.
    while (!call->finished && !(stop && stop()) && std::chrono::steady_clock::now() < deadline)
        call->done.wait_for(lock, std::chrono::milliseconds(5));
    // Set under the lock, so a lambda starting later sees it and returns without running fn.
    if (!call->finished)
        call->cancelled = true;
    return call->finished;
}

} // namespace vorn
