#include "SideThread.h"

namespace vorn::files {

SideThread::SideThread() : m_thread([this] { loop(); }) {}

SideThread::~SideThread()
{
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SideThread::run(std::function<void()> job)
{
    {
        std::lock_guard guard(m_lock);
        m_job = std::move(job);
        m_busy = true;
    }
    m_changed.notify_all();
}

void SideThread::wait()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [this] { return !m_busy; });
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
        job();
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace vorn::files
