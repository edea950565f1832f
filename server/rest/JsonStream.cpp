/*
 * Passes pieces from a producer to a consumer through a queue bounded in bytes, its state guarded
 * by m_lock. put() waits for room and take() makes it. When take() finds nothing it sets
 * m_waiting, and the next put() or finish() clears that and calls resume once. A failure is final.
 */
#include "JsonStream.h"

namespace vorn::rest::transport {

JsonStream::JsonStream(std::size_t window, std::chrono::milliseconds waitBound) : m_window(window), m_waitBound(waitBound) {}

void JsonStream::setResume(std::function<void()> resume)
{
    std::lock_guard guard(m_lock);
    m_resume = std::move(resume);
}

bool JsonStream::put(QByteArray piece)
{
    std::function<void()> resume;
    {
        std::unique_lock guard(m_lock);
        // Each wait is bounded; progress (the strand taking a piece) starts a new one.
        while (!m_failed && m_queued >= m_window) {
            if (m_room.wait_for(guard, m_waitBound) == std::cv_status::timeout && m_queued >= m_window)
                m_failed = true;
        }
        if (m_failed)
            return false;
        // Room is tested before the size is added, so one piece may overshoot: with a window of
        // 100 and 99 queued, a piece of 50 makes 149.
        m_queued += std::size_t(piece.size());
        m_pieces.push_back(std::move(piece));
        if (m_waiting) {
            m_waiting = false;
            resume = m_resume;
        }
    }
    // Called after the lock is released, so resume may itself call take() without a deadlock.
    if (resume)
        resume();
    return true;
}

void JsonStream::finish()
{
    std::function<void()> resume;
    {
        std::lock_guard guard(m_lock);
        m_finished = true;
        if (m_waiting) {
            m_waiting = false;
            resume = m_resume;
        }
    }
    if (resume)
        resume();
}

void JsonStream::abandon()
{
    {
        std::lock_guard guard(m_lock);
        m_failed = true;
        m_resume = nullptr;
    }
    m_room.notify_all();
}

JsonStream::Take JsonStream::take(QByteArray& piece)
{
    std::lock_guard guard(m_lock);
    if (m_failed)
        return Take::Failed;
    if (m_pieces.empty()) {
        if (m_finished)
            return Take::End;
        m_waiting = true;
        return Take::Empty;
    }
    piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    m_queued -= std::size_t(piece.size());
    m_room.notify_all();
    return Take::Piece;
}

} // namespace vorn::rest::transport
