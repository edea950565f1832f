#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::rest {

// Threads that run blocking work (service operations), fed by a bounded queue: post() refuses
// work beyond the bound instead of queueing without end.
class HandlerPool {
public:
    HandlerPool(int threads, std::size_t maxQueued);
    ~HandlerPool(); // stop()

    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // False when the queue is full or the pool stopped; the task is then not run.
    bool post(std::function<void()> task);
    // Runs no further task, drops the queued ones and joins the threads.
    void stop();

    std::size_t queued() const;

private:
    void run();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_maxQueued;
    bool m_stopping = false;
};

} // namespace vorn::rest
