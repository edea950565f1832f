/*
 * Splits the process's limit of open descriptors into fixed shares and counts what each use has
 * taken. The shares are computed by init after raising the limit, or else by the first call that
 * needs them. Taking and giving back work on atomic counters without the lock, which guards only
 * the raising and the dividing. Dividing again replaces the limits and leaves the used counts as
 * they are.
 */
#include "DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace vorn {

namespace {

int index(DescriptorBudget::Use use)
{
    return static_cast<int>(use);
}

int currentLimit()
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1024;
    // Unlimited or huge limits are cut to half of INT_MAX, so they fit an int and leave headroom
    // for the sums.
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > rlim_t(INT_MAX / 2))
        return INT_MAX / 2;
    return int(files.rlim_cur);
}

} // namespace

DescriptorBudget::DescriptorBudget() = default;

DescriptorBudget& DescriptorBudget::process()
{
    static DescriptorBudget* budget = new DescriptorBudget; // used until the last thread ends
    return *budget;
}

void DescriptorBudget::init()
{
    {
        // The lock must be released before divide, which takes the same non-recursive mutex.
        std::lock_guard guard(m_lock);
        if (m_raised)
            return;
        m_raised = true;
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files); // where it fails, the shares follow the old limit
        }
    }
    divide(currentLimit());
}

void DescriptorBudget::ensureDivided()
{
    // Pairs with the release store at the end of divide: a thread that sees true also sees the
    // shares.
    if (!m_divided.load(std::memory_order_acquire))
        divide(currentLimit());
}

// The reserve: 64 plus 1/16 of the limit. Logging and the database get fixed small shares, the
// folders of listings 1/16 of the rest (at least 3, at most 1,024); spool files 1/8 of what is
// left, WebSocket connections 1/4 and REST connections what remains.
void DescriptorBudget::divide(int total)
{
    std::lock_guard guard(m_lock);
    total = std::max(total, 64);
    // Half the total caps the reserve for small limits. Example for 1,024: reserve 128, logging
    // and database 32 each, walks 52, spool 97, WebSocket 195, and REST gets the remaining 488.
    const int reserve = std::min(total / 2, 64 + total / 16);
    int rest = total - reserve;
    const int logging = std::min(32, rest / 8);
    const int database = std::min(32, rest / 8);
    rest -= logging + database;
    const int walks = std::clamp(rest / 16, 3, 1024);
    rest -= walks;
    const int spool = std::max(1, rest / 8);
    const int ws = std::max(1, rest / 4);
    const int restConnections = std::max(1, rest - spool - ws);
    m_total = total;
    m_reserve = reserve;
    m_limit[index(Use::Rest)] = restConnections;
    m_limit[index(Use::WebSocket)] = ws;
    m_limit[index(Use::Spool)] = spool;
    m_limit[index(Use::Logging)] = logging;
    m_limit[index(Use::Database)] = database;
    m_limit[index(Use::Walk)] = walks;
    m_divided.store(true, std::memory_order_release);
}

void DescriptorBudget::setLimit(Use use, int limit)
{
    // Divides first, or the first later use would overwrite the limit set here.
    ensureDivided();
    m_limit[index(use)] = std::max(0, limit);
}

bool DescriptorBudget::tryTake(Use use, int n)
{
    ensureDivided();
    std::atomic<int>& used = m_used[index(use)];
    const int limit = m_limit[index(use)].load();
    int now = used.load();
    // A failed exchange reloads now, so the room is checked again against the fresh count and
    // threads taking at once cannot pass the limit together.
    do {
        if (now + n > limit)
            return false;
    } while (!used.compare_exchange_weak(now, now + n));
    return true;
}

void DescriptorBudget::give(Use use, int n)
{
    // Nothing is checked here: n must match what an earlier tryTake granted.
    m_used[index(use)].fetch_sub(n);
}

int DescriptorBudget::limit(Use use) const
{
    const_cast<DescriptorBudget*>(this)->ensureDivided();
    return m_limit[index(use)];
}

int DescriptorBudget::used(Use use) const
{
    return m_used[index(use)];
}

int DescriptorBudget::reserve() const
{
    const_cast<DescriptorBudget*>(this)->ensureDivided();
    return m_reserve;
}

int DescriptorBudget::total() const
{
    const_cast<DescriptorBudget*>(this)->ensureDivided();
    return m_total;
}

} // namespace vorn
