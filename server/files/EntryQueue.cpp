/*
 * Hands batches from a walking thread to a consuming one through a bounded queue, with one mutex
 * over all state and one condition variable for both directions. finish() and stop() set flags
 * that end the waits of pop() and push().
 */
#include "EntryQueue.h"

namespace vorn::files {

bool EntryQueue::push(EntryBatch batch, std::size_t bytes)
{
    std::unique_lock guard(m_lock);
    // A batch waits until the queue has room for it, or the queue is empty.
    m_changed.wait(guard, [&] { return m_stopped || m_queued == 0 || m_queued + bytes <= m_maxBytes; });
    if (m_stopped)
        return false;
    const bool wasEmpty = m_batches.empty();
    m_batches.emplace_back(std::move(batch), bytes);
    m_queued += bytes;
    guard.unlock();
    // The consumer sleeps only while the queue is empty, so other pushes need not wake it.
    if (wasEmpty)
        m_changed.notify_all();
    return true;
}

void EntryQueue::finish(std::exception_ptr failure)
{
    {
        std::lock_guard guard(m_lock);
        m_finished = true;
        m_failure = std::move(failure);
    }
    m_changed.notify_all();
}

bool EntryQueue::pop(EntryBatch& batch)
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return !m_batches.empty() || m_finished; });
    // Batches queued before finish() are still delivered; the end shows only once they are gone.
    if (m_batches.empty())
        return false;
    batch = std::move(m_batches.front().first);
    m_queued -= m_batches.front().second;
    m_batches.pop_front();
    guard.unlock();
    m_changed.notify_all();
    return true;
}

std::exception_ptr EntryQueue::failure() const
{
    std::lock_guard guard(m_lock);
    return m_failure;
}

void EntryQueue::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
}

} // namespace vorn::files
