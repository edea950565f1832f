#include "HandlerPool.h"

#include <pthread.h>
#include <signal.h>

namespace vorn::rest {

HandlerPool::HandlerPool(int threads, std::size_t maxQueued) : m_maxQueued(maxQueued)
{
    m_threads.reserve(std::size_t(threads));
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

HandlerPool::~HandlerPool()
{
    stop();
}

bool HandlerPool::post(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping || m_queue.size() >= m_maxQueued)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void HandlerPool::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
    dropped.clear(); // outside the lock: a task's captures may do work when freed
}

std::size_t HandlerPool::queued() const
{
    std::lock_guard guard(m_lock);
    return m_queue.size();
}

void HandlerPool::run()
{
    // A peer gone while a handler writes to its socket must give EPIPE, not a SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task(); // tasks catch their own exceptions
    }
}

} // namespace vorn::rest
