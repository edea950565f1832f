/*
 * Watches socket notifiers through one epoll set and leaves timers, wake-ups and blocking to an
 * inner dispatcher made on demand. The inner dispatcher sees the whole set as a single read
 * notifier; when that fires, activateReady collects the ready descriptors and sends each matching
 * notifier its event. Descriptors epoll refuses are handed to the inner dispatcher instead. Until
 * the inner dispatcher can be made, timers and wake-ups are kept here and passed on once it
 * exists.
 */
#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

// Ready descriptors taken from the epoll set in one pass; more wait for the next pass.
constexpr int kReadyPerPass = 512;

// As the poll-based dispatchers tell them: a hang-up or an error wakes the reader, an error the
// writer too.
constexpr quint32 kReadEvents = EPOLLIN | EPOLLHUP | EPOLLERR;
// The kernel reports EPOLLERR and EPOLLHUP without being asked, so update requests neither.
constexpr quint32 kWriteEvents = EPOLLOUT | EPOLLERR;
constexpr quint32 kExceptionEvents = EPOLLPRI;

} // namespace

EpollEventDispatcher::EpollEventDispatcher(std::function<QAbstractEventDispatcher*()> makeInner, QObject* parent)
    : QAbstractEventDispatcher(parent), m_makeInner(std::move(makeInner)), m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    // Without the set no socket could be watched, so the process ends here.
    if (m_epoll < 0)
        qFatal("EpollEventDispatcher: epoll_create1 failed: %s", std::strerror(errno));
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    // The notifier goes before the inner dispatcher it is registered with, and both go before the
    // descriptor is closed.
    delete m_epollNotifier;
    m_epollNotifier = nullptr;
    // The pointer is emptied before the deletion starts, so calls that arrive meanwhile find no
    // inner dispatcher.
    delete m_inner.exchange(nullptr);
    ::close(m_epoll);
}

QAbstractEventDispatcher* EpollEventDispatcher::inner()
{
    // Makes the inner dispatcher at the first call where the factory delivers one. A null result
    // is not remembered, so the next call tries again.
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        return made;
    QAbstractEventDispatcher* made = m_makeInner ? m_makeInner() : nullptr;
    if (!made)
        return nullptr;
    made->setParent(this);
    connect(made, &QAbstractEventDispatcher::aboutToBlock, this, &QAbstractEventDispatcher::aboutToBlock);
    connect(made, &QAbstractEventDispatcher::awake, this, &QAbstractEventDispatcher::awake);
    // Must be stored before the notifier below is created: its constructor comes back into inner()
    // through registerSocketNotifier and would otherwise make a second dispatcher.
    m_inner.store(made, std::memory_order_release);
    // Passes on a start that happened before there was anyone to tell.
    if (m_startedUp)
        made->startingUp();
    // Registers itself through registerSocketNotifier, which hands it to the inner dispatcher.
    m_epollNotifier = new QSocketNotifier(qintptr(m_epoll), QSocketNotifier::Read, this);
    connect(m_epollNotifier, &QSocketNotifier::activated, this, &EpollEventDispatcher::activateReady);
    // Kept timers are handed over with their whole interval; time spent waiting here is not
    // deducted.
    for (const KeptTimer& timer : m_keptTimers)
        made->registerTimer(timer.id, timer.interval, timer.type, timer.object);
    m_keptTimers.clear();
    // However many wake-ups were kept, one is passed on.
    if (m_wakeUpKept.exchange(false))
        made->wakeUp();
    return made;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    if (QAbstractEventDispatcher* made = inner())
        return made->processEvents(flags);
    // No inner dispatcher yet (no window system): posted events only.
    QCoreApplication::sendPostedEvents();
    return false;
}

// ---- socket notifiers

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    // The set's own descriptor has to be polled from outside the set, and a notifier once handed
    // to the inner dispatcher stays there.
    if (fd == m_epoll || m_viaInner.contains(notifier)) {
        if (QAbstractEventDispatcher* made = inner())
            made->registerSocketNotifier(notifier);
        return;
    }
    // Creates an empty entry for a new descriptor; it is removed again below if epoll refuses it.
    // An entry holds one notifier for each of the three types.
    Watched& watched = m_fds[fd];
    QSocketNotifier** slot = notifier->type() == QSocketNotifier::Read ? &watched.read
        : notifier->type() == QSocketNotifier::Write                 ? &watched.write
                                                                       : &watched.exception;
    // Another notifier in the slot is one whose descriptor was closed while watched (it left the
    // epoll set then) and whose number came back: the set is asked anew.
    if (*slot && *slot != notifier)
        watched.events = 0;
    *slot = notifier;
    if (!update(fd, watched)) {
        // Not a descriptor epoll can watch (a regular file): the inner dispatcher polls it.
        if (watched.read == notifier)
            watched.read = nullptr;
        if (watched.write == notifier)
            watched.write = nullptr;
        if (watched.exception == notifier)
            watched.exception = nullptr;
        if (!watched.read && !watched.write && !watched.exception)
            m_fds.remove(fd);
        if (QAbstractEventDispatcher* made = inner()) {
            m_viaInner.insert(notifier);
            made->registerSocketNotifier(notifier);
        } else {
            qWarning("EpollEventDispatcher: descriptor %d cannot be watched", fd);
        }
    }
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    // Uses the loaded pointer and not inner(), so that taking a notifier off never makes a
    // dispatcher.
    if (fd == m_epoll || m_viaInner.remove(notifier)) {
        if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
            made->unregisterSocketNotifier(notifier);
        return;
    }
    // This may run from a handler while activateReady walks the list. Entries are blanked and not
    // erased, so m_next and the positions after it stay valid.
    for (size_t i = m_next; i < m_pending.size(); ++i)
        if (m_pending[i] == notifier)
            m_pending[i] = nullptr;
    const auto it = m_fds.find(fd);
    if (it == m_fds.end())
        return;
    // Compares before clearing, because the slot may already belong to a newer notifier for the
    // same descriptor number.
    if (it->read == notifier)
        it->read = nullptr;
    if (it->write == notifier)
        it->write = nullptr;
    if (it->exception == notifier)
        it->exception = nullptr;
    // Other notifiers still watch the descriptor, so only the requested events shrink: with read
    // and write watched, dropping write leaves EPOLLIN.
    if (it->read || it->write || it->exception) {
        update(fd, *it);
        return;
    }
    // A descriptor closed before its notifier went has left the set already.
    epoll_event none{};
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &none);
    m_fds.erase(it);
}

// Brings the kernel's set in line with the notifiers in the entry. Returns false when epoll
// refuses, and then leaves watched.events as it was.
bool EpollEventDispatcher::update(int fd, Watched& watched)
{
    const quint32 events
        = (watched.read ? EPOLLIN : 0u) | (watched.write ? EPOLLOUT : 0u) | (watched.exception ? EPOLLPRI : 0u);
    // Saves the system call when nothing changes.
    if (events == watched.events)
        return true;
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    // The set may disagree with the table when a descriptor was closed while watched and its number
    // came back: add where a change finds nothing, change where an add finds one.
    int result = 0;
    // Zero means the descriptor is not known to be in the set, so it is added; otherwise its
    // events are changed.
    if (watched.events == 0) {
        result = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        if (result != 0 && errno == EEXIST)
            result = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    } else {
        result = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        if (result != 0 && errno == ENOENT)
            result = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
    if (result != 0)
        return false;
    // Recorded only after the kernel accepted the change, since the next call chooses between add
    // and change by it.
    watched.events = events;
    return true;
}

void EpollEventDispatcher::activateReady()
{
    // New events are fetched only when the last list is used up. If a handler runs a nested event
    // loop, the nested call goes on with the rest of the list, and the outer loop continues from
    // the shared m_next.
    if (m_next >= m_pending.size()) {
        m_pending.clear();
        m_next = 0;
        // Descriptors beyond this array are not lost: the set is level-triggered, so they are
        // reported again while they stay ready. The timeout of 0 keeps the call from blocking, as
        // the waiting is done by the inner dispatcher.
        epoll_event ready[kReadyPerPass];
        int count = 0;
        do
            count = ::epoll_wait(m_epoll, ready, kReadyPerPass, 0);
        while (count < 0 && errno == EINTR);
        for (int i = 0; i < count; ++i) {
            // The event carries the descriptor number, not a pointer, so one without an entry is
            // simply skipped.
            const auto it = m_fds.constFind(ready[i].data.fd);
            if (it == m_fds.cend())
                continue;
            // One descriptor can queue several notifiers: an error with both read and write
            // watched queues two.
            const quint32 events = ready[i].events;
            if ((events & kReadEvents) && it->read)
                m_pending.push_back(it->read);
            if ((events & kWriteEvents) && it->write)
                m_pending.push_back(it->write);
            if ((events & kExceptionEvents) && it->exception)
                m_pending.push_back(it->exception);
        }
    }
    // A notifier that goes while the list is told is taken off it (unregisterSocketNotifier).
    while (m_next < m_pending.size()) {
        // m_next moves on before the event is sent, so a nested call does not deliver the same
        // notifier twice.
        QSocketNotifier* notifier = m_pending[m_next++];
        if (!notifier)
            continue;
        // On this event the notifier emits its activated signal.
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
    }
}

// ---- timers, wake-ups: the inner dispatcher's

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    // Unlike the removal below, registering may make the inner dispatcher; the timer is kept only
    // if that fails.
    if (QAbstractEventDispatcher* made = inner())
        made->registerTimer(timerId, interval, timerType, object);
    else
        m_keptTimers.push_back({timerId, interval, timerType, object});
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        return made->unregisterTimer(timerId);
    // True when a kept timer was really removed, the same answer an inner dispatcher gives.
    return std::erase_if(m_keptTimers, [timerId](const KeptTimer& timer) { return timer.id == timerId; }) > 0;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        return made->unregisterTimers(object);
    return std::erase_if(m_keptTimers, [object](const KeptTimer& timer) { return timer.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const
{
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        return made->registeredTimers(object);
    QList<TimerInfo> timers;
    for (const KeptTimer& timer : m_keptTimers)
        if (timer.object == object)
            timers.append(TimerInfo(timer.id, int(timer.interval), timer.type));
    return timers;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        return made->remainingTime(timerId);
    // A kept timer has not started, so its full interval remains. An unknown id gives -1.
    for (const KeptTimer& timer : m_keptTimers)
        if (timer.id == timerId)
            return int(timer.interval);
    return -1;
}

// Only loads the pointer and never calls inner(), which changes the timer list without a lock. The
// acquire load pairs with the release store there, so another thread sees a finished dispatcher.
void EpollEventDispatcher::wakeUp()
{
    // Any thread.
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        made->wakeUp();
    else
        m_wakeUpKept = true;
}

void EpollEventDispatcher::interrupt()
{
    // Without an inner dispatcher there is nothing to interrupt, since processEvents then returns
    // without waiting.
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        made->interrupt();
}

void EpollEventDispatcher::startingUp()
{
    // Remembered so that inner() can start a dispatcher made later.
    m_startedUp = true;
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        made->startingUp();
}

void EpollEventDispatcher::closingDown()
{
    if (QAbstractEventDispatcher* made = m_inner.load(std::memory_order_acquire))
        made->closingDown();
}

} // namespace vorn
