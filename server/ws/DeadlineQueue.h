#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>

#include <functional>
#include <queue>
#include <vector>

class QTimer;

namespace vorn {

// The deadlines of many waits on one timer, for waits that come and go by the thousand: a key is
// added with its deadline and removed when its wait ends first; expired is told each key whose
// deadline has passed, once. Lives on one thread.
class DeadlineQueue : public QObject {
public:
    using Expired = std::function<void(quint64 key)>;
    explicit DeadlineQueue(Expired expired, QObject* parent = nullptr);

    // The key's deadline: ms from now.
    void add(quint64 key, int ms);
    void remove(quint64 key);
    void clear();
    qsizetype count() const { return m_live.size(); }

private:
    struct Entry {
        qint64 at; // nanoseconds of m_clock
        quint64 key;
        bool operator>(const Entry& other) const { return at > other.at; }
    };
    void fire();
    void arm();

    Expired m_expired;
    QTimer* m_timer;
    QElapsedTimer m_clock;
    qint64 m_armedFor = -1;
    // Entries of removed keys stay until they come up, or until they outnumber the live ones.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> m_heap;
    QSet<quint64> m_live;
};

} // namespace vorn
