/*
 * Runs posted tasks on a fixed set of threads and can shut down without waiting forever. post()
 * queues a task under the lock and wakes one thread; State::run() takes tasks in order, noting
 * each label in its slot of running. stop() sets stopping, takes the queue away and waits for the
 * threads to mark themselves finished, then joins those and detaches the rest. The threads share
 * State rather than the pool, so a detached one still has valid data to return to.
 */
#include "HandlerPool.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vorn::rest {

struct HandlerPool::State {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable ended; // a thread left run()
    std::deque<std::pair<std::function<void()>, QString>> queue;
    std::vector<QString> running; // per thread: the label of its task, empty when idle
    std::vector<bool> finished;   // per thread: it left run()
    std::size_t maxQueued = 0;
    bool stopping = false;

    void run(std::size_t slot);
};

HandlerPool::HandlerPool(int threads, std::size_t maxQueued) : m_state(std::make_shared<State>())
{
    m_state->maxQueued = maxQueued;
    m_state->running.resize(std::size_t(threads));
    m_state->finished.resize(std::size_t(threads), false);
    m_threads.reserve(std::size_t(threads));
    // Each thread holds its own copy of the shared_ptr and doesn't capture this, which may be gone
    // before a detached thread ends.
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([state = m_state, slot = std::size_t(i)] { state->run(slot); });
}

HandlerPool::~HandlerPool()
{
    stop(std::chrono::milliseconds(5000));
}

bool HandlerPool::post(std::function<void()> task, QString label)
{
    {
        std::lock_guard guard(m_state->lock);
        // The bound counts waiting tasks, not running ones: with maxQueued 2 and every thread
        // busy, the third post is refused.
        if (m_state->stopping || m_state->queue.size() >= m_state->maxQueued)
            return false;
        m_state->queue.emplace_back(std::move(task), std::move(label));
    }
    m_state->wake.notify_one();
    return true;
}

QStringList HandlerPool::stop(std::chrono::milliseconds bound)
{
    if (m_threads.empty())
        return {}; // stopped before
    std::deque<std::pair<std::function<void()>, QString>> dropped;
    QStringList abandoned;
    std::vector<bool> finished;
    {
        std::unique_lock guard(m_state->lock);
        m_state->stopping = true;
        dropped.swap(m_state->queue);
        m_state->wake.notify_all();
        auto allEnded = [this] {
            for (bool f : m_state->finished)
                if (!f)
                    return false;
            return true;
        };
        // The wait gives up the lock, without which no thread could mark itself finished.
        m_state->ended.wait_for(guard, bound, allEnded);
        finished = m_state->finished;
        for (std::size_t i = 0; i < finished.size() && i < m_threads.size(); ++i)
            if (!finished[i])
                abandoned.append(m_state->running[i].isEmpty() ? QStringLiteral("(a task)") : m_state->running[i]);
    }
    for (std::size_t i = 0; i < m_threads.size(); ++i) {
        if (!m_threads[i].joinable())
            continue;
        // A finished thread has already left its last task, so this join is short; joining any
        // other could block past the bound.
        if (finished[i])
            m_threads[i].join();
        else
            m_threads[i].detach(); // it ends when its task returns
    }
    m_threads.clear();
    dropped.clear(); // outside the lock: a task's captures may do work when freed
    return abandoned;
}

std::size_t HandlerPool::queued() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->queue.size();
}

void HandlerPool::State::run(std::size_t slot)
{
    // A peer gone while a handler writes to its socket must give EPIPE, not a SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock);
            running[slot].clear();
            wake.wait(guard, [this] { return stopping || !queue.empty(); });
            // Checked before the queue, so a stop wins over waiting tasks. The mark is set under
            // the lock that stop() holds when it reads the flags.
            if (stopping) {
                finished[slot] = true;
                ended.notify_all();
                return;
            }
            task = std::move(queue.front().first);
            running[slot] = std::move(queue.front().second);
            queue.pop_front();
        }
        task(); // tasks catch their own exceptions
        // Frees the captures without the lock, and while the label still stands, so a slow release
        // is still reported under the task's name.
        task = nullptr;
    }
}

} // namespace vorn::rest
