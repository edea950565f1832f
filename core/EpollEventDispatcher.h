#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QSet>

#include <atomic>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace vorn {

// An event dispatcher whose socket notifiers wait in one epoll set, so that a pass of the event
// loop costs by the sockets that are ready, not by the sockets that are open. Everything else
// (posted events, timers, wake-ups, the window system's events) is left to an inner dispatcher,
// which watches the epoll set as one descriptor. The inner one is made on first need by
// makeInner; until it exists, timers are kept and handed over when it comes.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(std::function<QAbstractEventDispatcher*()> makeInner, QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    void startingUp() override;
    void closingDown() override;

    // Descriptors watched in the epoll set.
    int watchedDescriptors() const { return int(m_fds.size()); }

private:
    // The notifiers of one descriptor and the events asked of epoll for it.
    struct Watched {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        quint32 events = 0;
    };
    struct KeptTimer {
        int id;
        qint64 interval;
        Qt::TimerType type;
        QObject* object;
    };

    QAbstractEventDispatcher* inner();
    // Asks epoll for what the descriptor's notifiers want; false when epoll cannot watch it.
    bool update(int fd, Watched& watched);
    void activateReady();

    std::function<QAbstractEventDispatcher*()> m_makeInner;
    std::atomic<QAbstractEventDispatcher*> m_inner{nullptr};
    std::atomic<bool> m_wakeUpKept{false};
    int m_epoll = -1;
    QSocketNotifier* m_epollNotifier = nullptr;
    QHash<int, Watched> m_fds;
    // Notifiers of descriptors that epoll cannot watch, left to the inner dispatcher.
    QSet<QSocketNotifier*> m_viaInner;
    // Notifiers found ready and not yet told, in order; a nested loop goes on with the same list.
    std::vector<QSocketNotifier*> m_pending;
    size_t m_next = 0;
    std::vector<KeptTimer> m_keptTimers;
    bool m_startedUp = false;
};

} // namespace vorn
