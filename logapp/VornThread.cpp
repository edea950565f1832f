/*
 * Runs worker threads from start to release. TThread wraps a std::thread with stop flags and one
 * condition variable, so that a stop request also ends a wait; TVornLoopThread builds repeated
 * passes of Work on it. TTM, itself a TThread, keeps a registry of raw pointers under flock,
 * counts the threads by state and frees those marked canfree. A loop thread is registered first,
 * then initialised, then started. Stopping means setting the flags, joining, and only then
 * destroying, because the body uses the object's members to its end.
 */
#include "VornThread.h"

#include "Watch.h"

#include "core/ClassRegistry.h"
#include "core/DayNumber.h"
#include "core/FormatSettings.h"
#include "logging/LogTest.h"
#include "logging/LogVar.h"

#include <unistd.h>

#include <limits>

namespace vorn {

// Both forms are called when both are set, the handler first. The direct connection runs the
// method on the caller's thread, before this function returns.
void raiseNotify(const TNotifyEvent& handler, const TMethod& method, QObject* sender)
{
    if (handler)
        handler(sender);
    if (method.assigned())
        method.code.invoke(method.data, Qt::DirectConnection, Q_ARG(QObject*, sender));
}

// ---- TThread

TThread::TThread(QObject* parent) : QObject(parent)
{
}

// The subclass parts are already gone here, so a subclass whose Execute uses its own members must
// join in its own destructor; this join covers only what is left.
TThread::~TThread()
{
    Terminate();
    std::lock_guard lock(m_joinLock);
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // the body frees its own object: nothing to wait for
        else
            m_thread.join();
    }
}

void TThread::start()
{
    std::lock_guard lock(m_joinLock);
    // The flag is never reset, so an object runs its body once and cannot be started again after
    // it ended.
    if (m_started.exchange(true, std::memory_order_acq_rel))
        return;
    m_thread = std::thread([this] { body(); });
}

void TThread::body()
{
    m_threadId.store(qint64(gettid()), std::memory_order_relaxed);
    try {
        Execute();
    } catch (...) {
        // An exception that left the thread function would end the process, so it is kept for
        // FatalException.
        std::lock_guard lock(m_fatalLock);
        m_fatal = std::current_exception();
    }
    // Set last, so whoever sees Finished also finds the stored exception. The system thread may
    // still be returning at that moment and has to be joined all the same.
    m_finished.store(true, std::memory_order_release);
}

void TThread::Terminate()
{
    m_terminated.store(true, std::memory_order_release);
    wake();
}

// Must not be called with m_waitLock held, nor from a done callback, which runs under that lock:
// the mutex is not recursive.
void TThread::wake()
{
    // Taking the lock orders the flag change before a waiter's next look at it.
    {
        std::lock_guard lock(m_waitLock);
    }
    m_wakeUp.notify_all();
}

bool TThread::setStopReason(unsigned reason, bool on)
{
    // Clearing a reason wakes nobody, since it gives a waiter no cause to stop. The old bits give
    // the answer: setting bit 1 on 0 returns false, setting it again returns true.
    if (!on)
        return (m_stopReasons.fetch_and(~reason, std::memory_order_acq_rel) & reason) != 0;
    const bool was = (m_stopReasons.fetch_or(reason, std::memory_order_acq_rel) & reason) != 0;
    wake();
    return was;
}

bool TThread::waitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done)
{
    std::unique_lock lock(m_waitLock);
    // The loop looks again after every wake-up, so a wake that changed neither the flags nor done
    // leads back to waiting for the same deadline. The result tells a stop apart from the rest,
    // but not a timeout from done.
    while (!stopRequested() && !(done && done())) {
        if (m_wakeUp.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    return stopRequested();
}

void TThread::WaitFor()
{
    std::lock_guard lock(m_joinLock);
    // A thread can be joined once; afterwards it is no longer joinable, so a later call finds
    // nothing to do.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TThread::stopAndJoin()
{
    Terminate();
    WaitFor();
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard lock(m_fatalLock);
    return m_fatal;
}

// ---- tVornthread

tVornthread::tVornthread(QObject* parent) : TThread(parent)
{
}

tVornthread::~tVornthread()
{
    tVornthread::stopAndJoin();
    // TTM clears the manager pointer before it frees a thread, so this is reached for threads
    // destroyed elsewhere while still registered; without it the registry would keep a dangling
    // pointer.
    if (TTM* m = manager())
        m->forget(this);
}

// Unlike a terminate request, a kill can be taken back, as long as the body has not yet seen it.
void tVornthread::setKill(bool value)
{
    setStopReason(kKilled, value);
}

QString tVornthread::name() const
{
    std::lock_guard lock(m_nameLock);
    return m_name;
}

void tVornthread::setName(const QString& value)
{
    std::lock_guard lock(m_nameLock);
    m_name = value;
}

void tVornthread::stopAndJoin()
{
    setKill(true);
    TThread::stopAndJoin();
}

// ---- TVornLoopThread

namespace {

// Whole number with the thousands separator of the format settings in force.
QString groupedNumber(qint64 value)
{
    const QChar sep = formatSettings().thousandSeparator;
    // The smallest qint64 has no positive counterpart, so one is added before negating and again
    // afterwards as unsigned: -5 becomes -(-4) + 1 = 5.
    const QString digits = QString::number(value < 0 ? -(value + 1) + 1ULL : quint64(value));
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (value < 0)
        out += u'-';
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes in wherever the digits left are a multiple of three: for 1234567 at i =
        // 1 (six left) and i = 4 (three left), giving 1,234,567 with a comma.
        if (i && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits.at(i);
    }
    return out;
}

} // namespace

// Only stores the arguments. A virtual init called from here would not reach a subclass's
// override, so registering and starting are left to afterConstruction.
TVornLoopThread::TVornLoopThread(bool createsuspended, TTM* manager)
    : m_createSuspended(createsuspended), m_requestedManager(manager)
{
}

TVornLoopThread::~TVornLoopThread()
{
    // Execute writes this class's counters and texts, so the body has to end before they are
    // destroyed.
    tVornthread::stopAndJoin();
}

void TVornLoopThread::afterConstruction()
{
    (m_requestedManager ? m_requestedManager : TM())->Add(this);
    // Comes after Add, so a kill or canfree mark set by an OnNew handler does not last.
    setKill(false);
    setCanfree(false);
    init();
    if (!m_createSuspended)
        start();
}

// The body looks at the request between passes, so a running Work is not interrupted, and a wait
// between passes runs to its end first. The old unpause request is cleared first, or the new pause
// could end at once.
void TVornLoopThread::Pause()
{
    RequestUnPause.store(false);
    RequestPause.store(true);
    wake();
}

void TVornLoopThread::UnPause()
{
    // Cleared before the unpause is announced, so the woken body does not pause again on the old
    // request.
    RequestPause.store(false);
    RequestUnPause.store(true);
    wake();
}

void TVornLoopThread::Finish()
{
    // The method is copied under m_textLock and called after its release, so a handler may use the
    // properties that take this lock.
    raiseNotify(onFinish, onFinishMethod(), this);
}

TMethod TVornLoopThread::onFinishMethod() const
{
    std::lock_guard lock(m_textLock);
    return m_onFinish;
}

void TVornLoopThread::setOnFinishMethod(const TMethod& value)
{
    std::lock_guard lock(m_textLock);
    m_onFinish = value;
}

qint32 TVornLoopThread::tt() const
{
    const auto now = msSinceDayZero(nowDays());
    const auto started = msSinceDayZero(LoopStarted().value);
    // A time that cannot be converted counts as the largest value and so ends in the range error,
    // as does a span above 2147483647 ms, about 24.8 days.
    const qint64 ms = now && started ? *now - *started : std::numeric_limits<qint64>::max();
    if (ms < std::numeric_limits<qint32>::min() || ms > std::numeric_limits<qint32>::max())
        throw ERangeError(QStringLiteral("Range check error"));
    return qint32(ms);
}

QString TVornLoopThread::ns(qint32 aI)
{
    return groupedNumber(aI);
}

QString TVornLoopThread::LR() const
{
    std::lock_guard lock(m_textLock);
    return m_lr;
}

void TVornLoopThread::setLR(const QString& value)
{
    std::lock_guard lock(m_textLock);
    m_lr = value;
}

QString TVornLoopThread::LR2() const
{
    std::lock_guard lock(m_textLock);
    return m_lr2;
}

void TVornLoopThread::setLR2(const QString& value)
{
    std::lock_guard lock(m_textLock);
    m_lr2 = value;
}

QString TVornLoopThread::LoopRunTime() const
{
    std::lock_guard lock(m_textLock);
    return m_loopRunTime;
}

// Each turn handles a pause request, runs one pass, records its times and then waits. An exception
// from Work leaves the loop and ends the thread; TThread::body keeps it.
void TVornLoopThread::Execute()
{
    while (!Terminated() && !kill()) {
        if (RequestPause.load()) {
            Fpaused.store(true);
            // There is no time limit here: only UnPause or a stop request ends the wait.
            waitUntil(std::chrono::steady_clock::time_point::max(), [this] { return RequestUnPause.load(); });
            if (stopRequested())
                break; // killed or terminated while paused: ends paused
            Fpaused.store(false);
            // UnPause cleared the pause request; one made since then stands for the next pass.
            bool unpause = true;
            RequestUnPause.compare_exchange_strong(unpause, false);
        }
        // Counted before Work, so the first pass already sees a LoopCount of 1.
        m_loopCount.fetch_add(1, std::memory_order_acq_rel);
        m_loopStarted.store(nowDays(), std::memory_order_relaxed);
        // The duration comes from the steady clock, which changes to the system time do not
        // affect; the start and end stamps are wall-clock times.
        const auto passStart = std::chrono::steady_clock::now();
        if (Working.load())
            ostel(this)->Send(QVariant(QStringLiteral("EEEEEEEEEEEEEEEEEEEEEEEEEEEE")), vornNormal);
        else
            Work();
        m_loopEnded.store(nowDays(), std::memory_order_relaxed);
        const qint64 ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - passStart)
                  .count();
        {
            const QString text = groupedNumber(ms);
            std::lock_guard lock(m_textLock);
            m_loopRunTime = text;
        }
        // Read after Work, so Work itself can set WaitMS to 0 to make this pass the last.
        if (WaitMS() == 0)
            break;
        DoWait();
    }
}

void TVornLoopThread::DoWait()
{
    m_waitStarted.store(nowDays(), std::memory_order_relaxed);
    m_waiting.store(true, std::memory_order_release);
    const int ms = WaitMS();
    // WaitMS 1 gives 1 second, 1000 gives 1 and 1500 gives 2499 / 1000 = 2. A negative value skips
    // the wait, yet does not end the loop in Execute, so the passes follow each other without a
    // pause.
    if (ms > 0) {
        // Whole seconds, rounded up; a stop request ends the pause at once.
        const qint64 seconds = (qint64(ms) + 999) / 1000;
        waitFor(std::chrono::seconds(seconds));
    }
    m_waiting.store(false, std::memory_order_release);
}

// ---- TTM

TTM::TTM(QObject* parent) : TThread(parent)
{
}

TTM::~TTM()
{
    // The manager's body uses the registry, so it has to end first. The threads are not deleted;
    // their back pointers are cleared so that their destructors do not call a manager that is
    // gone.
    TThread::stopAndJoin();
    std::lock_guard lock(flock);
    for (tVornthread* t : FThreads)
        if (t)
            t->m_manager.store(nullptr, std::memory_order_release);
}

void TTM::Add(tVornthread* athread)
{
    if (!athread)
        return;
    try {
        qsizetype number;
        {
            std::lock_guard lock(flock);
            // Adding a thread twice keeps one entry, but names it again and raises OnNew again.
            if (!FThreads.contains(athread))
                FThreads.append(athread);
            number = FThreads.size();
            athread->m_manager.store(this, std::memory_order_release);
        }
        // The number is the size of the registry, not a unique id: with three threads registered
        // and one freed, the next is also " - 3". The lock is released by now, so an OnNew handler
        // may call Threads.
        athread->setName(vornClassName(athread) + QLatin1String(" - ") + QString::number(number));
        raiseNotify(OnNew, OnNewMethod(), athread);
    } catch (const std::exception&) {
        ostel(this)->error(QStringLiteral("TTM.Add"), athread->name(), vornError);
    }
}

TMethod TTM::OnNewMethod() const
{
    std::lock_guard lock(m_eventLock);
    return m_onNew;
}

void TTM::setOnNewMethod(const TMethod& value)
{
    std::lock_guard lock(m_eventLock);
    m_onNew = value;
}

TMethod TTM::OnFreeMethod() const
{
    std::lock_guard lock(m_eventLock);
    return m_onFree;
}

void TTM::setOnFreeMethod(const TMethod& value)
{
    std::lock_guard lock(m_eventLock);
    m_onFree = value;
}

// The manager reads the flag once per pass, so a request made during its wait takes effect when
// that wait is over.
void TTM::CanKillAll()
{
    m_canKillAll.store(true);
    wake();
}

void TTM::doterminate(QObject* sender)
{
    Q_UNUSED(sender);
}

// Returns a copy of the list, which does not keep the threads alive: the manager may free one
// while the caller still holds its pointer.
QList<tVornthread*> TTM::Threads() const
{
    std::lock_guard lock(flock);
    return FThreads;
}

QList<tVornthread*> TTM::ToFree() const
{
    std::lock_guard lock(flock);
    return fToFree;
}

void TTM::forget(tVornthread* athread)
{
    std::lock_guard lock(flock);
    FThreads.removeAll(athread);
    fToFree.removeAll(athread);
}

void TTM::freeOne(tVornthread* t)
{
    // Stopped and joined before it is freed; the registry lock is not held meanwhile, so a thread
    // that registers another one in its last pass cannot block the manager.
    if (!t->kill())
        t->setKill(true);
    if (!t->Terminated())
        t->Terminate();
    // Joining before the delete lets the body end while the whole object, subclass members
    // included, still exists.
    t->WaitFor();
    delete t;
    m_lastKill.fetch_add(1);
}

void TTM::Execute()
{
    while (!Terminated()) {
        m_lastKill.store(0);
        int running = 0, finished = 0, canFree = 0, terminated = 0, doa = 0;
        // Read once, so that picking, releasing and ending follow the same answer throughout the
        // pass.
        const bool killAll = m_canKillAll.load();
        {
            std::lock_guard lock(flock);
            for (tVornthread* t : FThreads) {
                if (!t) {
                    ++doa;
                    continue;
                }
                // A thread counts in one state only, the first that fits: a finished thread marked
                // canfree adds to canFree, not to finished.
                const bool freeable = t->canfree();
                if (freeable)
                    ++canFree;
                else if (t->Finished())
                    ++finished;
                else if (t->Terminated())
                    ++terminated;
                else
                    ++running;
                // The check keeps a thread from being listed, and so deleted, twice.
                if ((freeable || killAll) && !fToFree.contains(t))
                    fToFree.append(t);
            }
        }
        m_threadCount.store(running);
        m_threadsTerminated.store(terminated);
        m_threadsCanFree.store(canFree);
        m_threadsFinished.store(finished);
        m_threadsDOA.store(doa);

        // Takes one thread per turn, so that flock is free again while that thread is joined and
        // deleted.
        for (;;) {
            tVornthread* t = nullptr;
            QString name;
            bool release = false;
            {
                std::lock_guard lock(flock);
                if (fToFree.isEmpty())
                    break;
                t = fToFree.takeFirst();
                // A mark taken back since the count leaves the thread registered.
                release = t->canfree() || killAll;
                if (release) {
                    // Unregistered under the lock before the delete, so Threads no longer returns
                    // it and its destructor does not call forget. The name is copied because the
                    // log lines need it when the object may be gone.
                    FThreads.removeAll(t);
                    t->m_manager.store(nullptr, std::memory_order_release);
                    name = t->name();
                }
            }
            if (!release)
                continue;
            ostel(this)->Send(QVariant(QStringLiteral("Killing ") + name), vornNormal);
            try {
                freeOne(t);
            } catch (const std::exception& e) {
                ostel(this)->Send(QStringLiteral("ToFree EXCEPTION ") + name, QString::fromUtf8(e.what()), vornNormal);
                if (killAll)
                    return;
            }
        }
        m_passes.fetch_add(1);
        if (killAll) {
            ostel(this)->Send(QVariant(QStringLiteral("Bye")), vornNormal);
            return;
        }
        waitFor(std::chrono::milliseconds(kWakeMs));
    }
}

void TTM::stopAll()
{
    {
        std::lock_guard lock(flock);
        // All are asked before any is joined, so they wind down side by side and the wait is not
        // the sum of their last passes.
        for (tVornthread* t : FThreads) {
            if (t) {
                t->setKill(true);
                t->Terminate();
            }
        }
    }
    // The manager first, so that nothing is freed while the others are joined.
    Terminate();
    WaitFor();
    // Goes through a copy without holding flock, so a thread that needs the registry in its last
    // pass can still finish.
    for (tVornthread* t : Threads())
        if (t)
            t->WaitFor();
}

// ---- the process's manager

namespace {
std::mutex g_tmLock;
std::atomic<TTM*> g_tm{nullptr};
} // namespace

TTM* TM()
{
    if (TTM* tm = g_tm.load(std::memory_order_acquire))
        return tm;
    // The pointer is checked again under the lock, since another thread may have made the manager
    // after the first look; otherwise two could be created.
    std::lock_guard lock(g_tmLock);
    if (!g_tm.load(std::memory_order_acquire))
        g_tm.store(new TTM, std::memory_order_release); // lives to the end of the process
    return g_tm.load(std::memory_order_acquire);
}

void startThreadManager()
{
    TM()->start();
}

void stopThreads()
{
    stopWatchThread();
    // Reads the pointer instead of calling TM, which would create a manager just to stop it.
    if (TTM* tm = g_tm.load(std::memory_order_acquire))
        tm->stopAll();
}

} // namespace vorn
