#pragma once

#include <atomic>
#include <mutex>

namespace vorn {

// The process's file descriptors, divided between the parts that open them on a client's behalf
// (REST and WebSocket connections, spool files, the folders of listings) and the parts that must never fail for lack of one
// (logging, the database). A reserve stays free of every share for the event loop's own pipes and
// files. Each part takes before it opens and gives back after it closes; a part whose share is
// spent refuses the client at once. Thread-safe.
class DescriptorBudget {
public:
    enum class Use { Rest, WebSocket, Spool, Logging, Database, Walk };
    static constexpr int kUses = 6;

    static DescriptorBudget& process();

    // Raises the soft RLIMIT_NOFILE to the hard limit once, then computes the shares and the
    // reserve from it. Idempotent; without it the shares follow the limit found at first use.
    void init();
    // False, taking nothing, when use's share has no room for n more.
    bool tryTake(Use use, int n = 1);
    void give(Use use, int n = 1);
    int limit(Use use) const;
    int used(Use use) const;
    // Descriptors left outside every share.
    int reserve() const;
    // The descriptor limit the shares were computed from.
    int total() const;

    // Recomputes the shares for a limit of total descriptors (tests).
    void divide(int total);
    // Sets one share (tests); its used count stays.
    void setLimit(Use use, int limit);

    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

private:
    DescriptorBudget();
    void ensureDivided();

    std::mutex m_lock; // init and divide
    std::atomic<bool> m_divided{false};
    bool m_raised = false;
    std::atomic<int> m_total{0};
    std::atomic<int> m_reserve{0};
    std::atomic<int> m_limit[kUses] = {};
    std::atomic<int> m_used[kUses] = {};
};

} // namespace vorn
