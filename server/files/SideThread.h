#pragma once

#include "FolderWalk.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn::files {

// A thread that runs one job at a time for the thread that owns it, started with its first job
// (a job runs on the owner's thread when no thread can be started); ended and joined with it.
class SideThread : public WalkHelper {
public:
    SideThread() = default;
    ~SideThread() override;
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    void run(std::function<void()> job) override;
    std::exception_ptr wait() override;

private:
    void loop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    std::exception_ptr m_failure;
    bool m_busy = false;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace vorn::files
