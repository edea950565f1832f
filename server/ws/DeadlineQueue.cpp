/*
 * Keeps many deadlines on one single-shot timer, set for the earliest entry of a heap. The set of
 * live keys decides which entries count: removing a key leaves its heap entry behind, and that
 * entry is dropped silently when it comes up.
 */
#include "DeadlineQueue.h"

#include <QTimer>

#include <algorithm>

namespace vorn {

namespace {

constexpr qint64 kNsPerMs = 1000000;

} // namespace

DeadlineQueue::DeadlineQueue(Expired expired, QObject* parent)
    : QObject(parent), m_expired(std::move(expired)), m_timer(new QTimer(this))
{
    m_clock.start();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &DeadlineQueue::fire);
}

void DeadlineQueue::add(quint64 key, int ms)
{
    m_live.insert(key);
    m_heap.push({m_clock.nsecsElapsed() + qint64(ms) * kNsPerMs, key});
    arm();
}

void DeadlineQueue::remove(quint64 key)
{
    // Rebuilding waits until dead entries clearly dominate, which spreads its cost over many
    // removals: with 10 live keys, 84 entries stay and 85 are rebuilt.
    if (!m_live.remove(key) || qsizetype(m_heap.size()) <= 2 * m_live.size() + 64)
        return;
    // Most entries are of waits that have ended: keep the live ones only.
    std::vector<Entry> live;
    live.reserve(size_t(m_live.size()));
    while (!m_heap.empty()) {
        if (m_live.contains(m_heap.top().key))
            live.push_back(m_heap.top());
        m_heap.pop();
    }
    m_heap = decltype(m_heap)(std::greater<>(), std::move(live));
    arm();
}

void DeadlineQueue::clear()
{
    m_live.clear();
    m_heap = {};
    arm();
}

// A timer that fires early finds nothing due and is set again.
void DeadlineQueue::fire()
{
    m_armedFor = -1;
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_heap.empty() && m_heap.top().at <= now) {
        // Copied and popped before the callback runs, so the callback may add or remove keys.
        const quint64 key = m_heap.top().key;
        m_heap.pop();
        if (m_live.remove(key))
            m_expired(key);
    }
    arm();
}

void DeadlineQueue::arm()
{
    if (m_heap.empty()) {
        m_timer->stop();
        m_armedFor = -1;
        return;
    }
    const qint64 next = m_heap.top().at;
    if (next == m_armedFor && m_timer->isActive())
        return;
    m_armedFor = next;
    // Rounded up: never before the deadline.
    const qint64 left = std::max<qint64>(next - m_clock.nsecsElapsed(), 0);
    // 1,200,000 ns left starts a 2 ms timer; a deadline already passed starts one of 0 ms.
    m_timer->start(int((left + kNsPerMs - 1) / kNsPerMs));
}

} // namespace vorn
