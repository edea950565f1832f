#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vorn::rest {

// Threads that run blocking work (service operations), fed by a bounded queue: post() refuses
// work beyond the bound instead of queueing without end. Stop waits for running work only up to
// a bound: a task stuck in a system call is abandoned, its thread detached to end on its own
// (the pool's shared state lives until then).
class HandlerPool {
public:
    HandlerPool(int threads, std::size_t maxQueued);
    ~HandlerPool(); // stop() with a bound of 5 s

    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // False when the queue is full or the pool stopped; the task is then not run. label names the
    // task in stop()'s answer.
    bool post(std::function<void()> task, QString label = {});
    // Runs no further task, drops the queued ones, and waits up to bound for the running ones;
    // answers the labels of those still running, whose threads are left behind.
    QStringList stop(std::chrono::milliseconds bound);

    std::size_t queued() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
};

} // namespace vorn::rest
