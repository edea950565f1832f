/*
 * Hands one job at a time to a thread started on first use and carries the job's exception back.
 * run() stores the job and sets m_busy; loop() runs it without the lock, keeps a failure and
 * clears m_busy; wait() blocks for that and hands the failure out once. Each run() needs a wait()
 * before the next, as a second job could replace one not yet taken.
 */
#include "SideThread.h"

#include <system_error>
#include <utility>

namespace vorn::files {

SideThread::~SideThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SideThread::run(std::function<void()> job)
{
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            // The failure is kept rather than thrown, so wait() reports it as it would one from
            // the thread.
            try {
                job();
            } catch (...) {
                m_failure = std::current_exception();
            }
            return;
        }
    }
    {
        std::lock_guard guard(m_lock);
        m_job = std::move(job);
        m_busy = true;
    }
    m_changed.notify_all();
}

std::exception_ptr SideThread::wait()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return !m_busy; });
    return std::exchange(m_failure, nullptr);
}

void SideThread::loop()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_ending || m_busy; });
        if (!m_busy)
            return; // ending, nothing left to run
        std::function<void()> job = std::move(m_job);
        guard.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        m_failure = std::move(failure);
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace vorn::files
