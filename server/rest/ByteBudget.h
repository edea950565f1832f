#pragma once

#include <QtGlobal>

#include <atomic>

namespace vorn::rest {

// Bytes that many requests draw from at once (bodies buffered in memory, bodies spooled to disk).
// Lock-free; the limit may change while bytes are taken.
class ByteBudget {
public:
    void setLimit(qint64 limit) { m_limit.store(limit); }
    qint64 limit() const { return m_limit.load(); }
    qint64 used() const { return m_used.load(); }
    // False, taking nothing, when bytes more would pass the limit.
    bool tryTake(qint64 bytes)
    {
        qint64 used = m_used.load();
        do {
            if (used + bytes > m_limit.load())
                return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(qint64 bytes) { m_used.fetch_sub(bytes); }

    // The process's budget of spooled request bodies.
    static ByteBudget& spool();

private:
    std::atomic<qint64> m_used{0};
    std::atomic<qint64> m_limit{0};
};

} // namespace vorn::rest
