#pragma once

#include "core/ValueTypes.h"
#include "rtl/Events.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn {

// An event handler: called with the object that raises it.
using TNotifyEvent = std::function<void(QObject* sender)>;

// Raises an event that code may set as a handler and the object inspector or a stored form as a
// method (the published property): each one that is assigned is called with sender.
void raiseNotify(const TNotifyEvent& handler, const TMethod& method, QObject* sender);

class TTM;

// A thread object: made without running ("suspended"), started once, asked to terminate, joined.
// Every wait of a body goes through waitFor(), which a terminate request or wake() ends at once.
class TThread : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool suspended READ suspended)
    Q_PROPERTY(bool started READ started)
    Q_PROPERTY(qint64 threadid READ threadid)
    Q_PROPERTY(int priority READ priority WRITE setPriority)
public:
    ~TThread() override;

    // Runs Execute on a new thread; a second call does nothing.
    void start();
    // Asks the body to end; ends any wait of the body at once.
    void Terminate();
    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }
    // The body has ended (or the thread was never started and was told to end).
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    bool started() const { return m_started.load(std::memory_order_acquire); }
    bool suspended() const { return !started(); }
    // The system's id of the running thread; 0 before it ran.
    qint64 threadid() const { return m_threadId.load(std::memory_order_relaxed); }
    int priority() const { return m_priority.load(std::memory_order_relaxed); }
    void setPriority(int value) { m_priority.store(value, std::memory_order_relaxed); }

    // Waits until the body has ended; returns at once when the thread never started or is the caller.
    void WaitFor();
    // Terminate, wake and WaitFor.
    virtual void stopAndJoin();

    // The failure that ended the body, if any.
    std::exception_ptr FatalException() const;

protected:
    explicit TThread(QObject* parent = nullptr);

    virtual void Execute() = 0;
    // True when the body should stop waiting: a terminate request, or a reason a subclass set.
    // Not virtual: the body may ask while its object is being destroyed.
    bool stopRequested() const
    {
        return Terminated() || m_stopReasons.load(std::memory_order_acquire) != 0;
    }
    // Sets or clears a subclass's reason to stop (one bit); setting one ends a wait at once.
    // Answers whether it was set before.
    bool setStopReason(unsigned reason, bool on);
    bool stopReason(unsigned reason) const { return (m_stopReasons.load(std::memory_order_acquire) & reason) != 0; }
    // Waits until the deadline, until stopRequested(), or until done() holds; answers stopRequested().
    bool waitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done = {});
    bool waitFor(std::chrono::milliseconds span, const std::function<bool()>& done = {})
    {
        return waitUntil(std::chrono::steady_clock::now() + span, done);
    }
    // Wakes a waiting body so that it looks at its flags again.
    void wake();

private:
    void body();

    std::thread m_thread;
    std::mutex m_joinLock;
    std::mutex m_waitLock;
    std::condition_variable m_wakeUp;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<unsigned> m_stopReasons{0};
    std::atomic<qint64> m_threadId{0};
    std::atomic<int> m_priority{0};
    mutable std::mutex m_fatalLock;
    std::exception_ptr m_fatal;
};

// A thread known to the thread manager by name.
class tVornthread : public TThread {
    Q_OBJECT
    Q_PROPERTY(bool canfree READ canfree WRITE setCanfree)
    Q_PROPERTY(bool kill READ kill WRITE setKill)
    Q_PROPERTY(QString name READ name WRITE setName)
public:
    ~tVornthread() override;

    bool canfree() const { return m_canfree.load(std::memory_order_acquire); }
    void setCanfree(bool value) { m_canfree.store(value, std::memory_order_release); }
    bool kill() const { return stopReason(kKilled); }
    // A stop request the body sees at its next check; ends a wait at once.
    void setKill(bool value);
    QString name() const;
    void setName(const QString& value);

    // The manager this thread is registered with, or null.
    TTM* manager() const { return m_manager.load(std::memory_order_acquire); }

    void stopAndJoin() override;

protected:
    explicit tVornthread(QObject* parent = nullptr);
    static constexpr unsigned kKilled = 1;

private:
    friend class TTM;
    std::atomic<bool> m_canfree{false};
    std::atomic<TTM*> m_manager{nullptr};
    mutable std::mutex m_nameLock;
    QString m_name;
};

// A thread that runs Work in passes with a pause of WaitMS (whole seconds) between them, or one
// pass when WaitMS is 0. Make one with vorn::create<T>(createsuspended): after construction it is
// registered with the thread manager, init runs, and then it starts unless made suspended.
// Deleting a running one stops and joins it; a subclass whose Work uses its own members calls
// stopAndJoin() in its destructor, so the body has ended before those members go.
class TVornLoopThread : public tVornthread {
    Q_OBJECT
    Q_CLASSINFO("TW", "Waiting,LoopCount,LoopEnded,LoopRunTime")
    Q_PROPERTY(int WaitMS READ WaitMS WRITE setWaitMS)
    Q_PROPERTY(bool Waiting READ Waiting)
    Q_PROPERTY(bool StopWaiting READ StopWaiting WRITE setStopWaiting)
    Q_PROPERTY(qint64 LoopCount READ LoopCount)
    Q_PROPERTY(QString LR READ LR WRITE setLR)
    Q_PROPERTY(QString LR2 READ LR2 WRITE setLR2)
    Q_PROPERTY(TDateTime WaitStarted READ WaitStarted)
    Q_PROPERTY(TDateTime LoopStarted READ LoopStarted)
    Q_PROPERTY(TDateTime LoopEnded READ LoopEnded)
    Q_PROPERTY(QString LoopRunTime READ LoopRunTime)
    Q_PROPERTY(TMethod onFinish READ onFinishMethod WRITE setOnFinishMethod)
    Q_PROPERTY(bool paused READ paused)
public:
    // manager: the manager to register with; the process's TM when null.
    explicit TVornLoopThread(bool createsuspended, TTM* manager = nullptr);
    ~TVornLoopThread() override;

    // Registers with the manager, calls init, then starts unless made suspended.
    virtual void afterConstruction();

    // Hooks: init once after construction, Work once per pass on the thread. An override calls
    // the inherited hook first.
    virtual void init() { }
    virtual void Work() { }

    void Pause();
    void UnPause();
    // Calls onFinish with the thread as sender.
    void Finish();
    // Milliseconds from LoopStarted to now.
    qint32 tt() const;
    // The number with the thousands separator and no decimals ("%.0n").
    static QString ns(qint32 aI);

    int WaitMS() const { return m_waitMS.load(std::memory_order_relaxed); }
    void setWaitMS(int value) { m_waitMS.store(value, std::memory_order_relaxed); }
    bool Waiting() const { return m_waiting.load(std::memory_order_acquire); }
    bool StopWaiting() const { return m_stopWaiting.load(std::memory_order_relaxed); }
    void setStopWaiting(bool value) { m_stopWaiting.store(value, std::memory_order_relaxed); }
    qint64 LoopCount() const { return m_loopCount.load(std::memory_order_acquire); }
    QString LR() const;
    void setLR(const QString& value);
    QString LR2() const;
    void setLR2(const QString& value);
    TDateTime WaitStarted() const { return TDateTime(m_waitStarted.load(std::memory_order_relaxed)); }
    TDateTime LoopStarted() const { return TDateTime(m_loopStarted.load(std::memory_order_relaxed)); }
    TDateTime LoopEnded() const { return TDateTime(m_loopEnded.load(std::memory_order_relaxed)); }
    QString LoopRunTime() const;
    bool paused() const { return Fpaused.load(std::memory_order_acquire); }
    TMethod onFinishMethod() const;
    void setOnFinishMethod(const TMethod& value);

    // Called by Finish, as is the method of the onFinish property.
    TNotifyEvent onFinish;

    std::atomic<bool> Fpaused{false};
    std::atomic<bool> RequestPause{false};
    std::atomic<bool> RequestUnPause{false};
    // Set at the start of a pass, the pass skips Work.
    std::atomic<bool> Working{false};

protected:
    void Execute() override;
    // The pause between passes.
    void DoWait();

private:
    const bool m_createSuspended;
    TTM* const m_requestedManager;
    std::atomic<int> m_waitMS{0};
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_stopWaiting{false};
    std::atomic<qint64> m_loopCount{0};
    std::atomic<double> m_waitStarted{0};
    std::atomic<double> m_loopStarted{0};
    std::atomic<double> m_loopEnded{0};
    std::chrono::steady_clock::time_point m_passStart;
    mutable std::mutex m_textLock;
    QString m_lr;
    QString m_lr2;
    QString m_loopRunTime;
    TMethod m_onFinish;
};

// The thread manager: a registry of threads, counted by state every 500 ms; threads marked
// canfree are stopped, joined and freed.
class TTM : public TThread {
    Q_OBJECT
    Q_PROPERTY(QList<vorn::tVornthread*> Threads READ Threads)
    Q_PROPERTY(QList<vorn::tVornthread*> ToFree READ ToFree)
    Q_PROPERTY(TMethod OnNew READ OnNewMethod WRITE setOnNewMethod)
    Q_PROPERTY(TMethod OnFree READ OnFreeMethod WRITE setOnFreeMethod)
    Q_PROPERTY(int ThreadCount READ ThreadCount)
    Q_PROPERTY(int ThreadsFinished READ ThreadsFinished)
    Q_PROPERTY(int ThreadsCanFree READ ThreadsCanFree)
    Q_PROPERTY(int ThreadsTerminated READ ThreadsTerminated)
    Q_PROPERTY(int LastKill READ LastKill)
    Q_PROPERTY(int ThreadsDOA READ ThreadsDOA)
public:
    static constexpr int kWakeMs = 500;

    // Made suspended; start() runs the manager.
    explicit TTM(QObject* parent = nullptr);
    ~TTM() override;

    // Registers a thread and names it: class name, " - ", the number of registered threads.
    void Add(tVornthread* athread);
    // Frees every registered thread on the next pass, then ends the manager.
    void CanKillAll();
    // The end-of-thread handler installed by Add; it does nothing.
    void doterminate(QObject* sender);

    // The registered threads, in registration order.
    QList<tVornthread*> Threads() const;
    // Threads picked for freeing in the current pass.
    QList<tVornthread*> ToFree() const;

    int ThreadCount() const { return m_threadCount.load(); }
    int ThreadsFinished() const { return m_threadsFinished.load(); }
    int ThreadsCanFree() const { return m_threadsCanFree.load(); }
    int ThreadsTerminated() const { return m_threadsTerminated.load(); }
    int LastKill() const { return m_lastKill.load(); }
    int ThreadsDOA() const { return m_threadsDOA.load(); }
    // Passes completed; for callers waiting for the next count.
    qint64 passes() const { return m_passes.load(); }

    // Asks the manager and every registered thread to stop and joins them all. Nothing is freed.
    void stopAll();

    // Called by Add with the new thread, as is the method of the OnNew property.
    TNotifyEvent OnNew;
    // Kept for the published OnFree; nothing raises it.
    TNotifyEvent OnFree;
    TMethod OnNewMethod() const;
    void setOnNewMethod(const TMethod& value);
    TMethod OnFreeMethod() const;
    void setOnFreeMethod(const TMethod& value);

    // Guards the registry.
    mutable std::mutex flock;

protected:
    void Execute() override;

private:
    friend class tVornthread;
    // Called by a thread that is destroyed while registered.
    void forget(tVornthread* athread);
    void freeOne(tVornthread* t);

    QList<tVornthread*> FThreads;
    QList<tVornthread*> fToFree;
    std::atomic<bool> m_canKillAll{false};
    std::atomic<int> m_threadCount{0};
    std::atomic<int> m_threadsFinished{0};
    std::atomic<int> m_threadsCanFree{0};
    std::atomic<int> m_threadsTerminated{0};
    std::atomic<int> m_lastKill{0};
    std::atomic<int> m_threadsDOA{0};
    std::atomic<qint64> m_passes{0};
    mutable std::mutex m_eventLock;
    TMethod m_onNew;
    TMethod m_onFree;
};

// The process's thread manager, made suspended on first use.
TTM* TM();
// Makes TM and starts it; the start-up calls it once.
void startThreadManager();
// The shut-down: stops and joins the watch thread, every registered thread and TM.
void stopThreads();

} // namespace vorn
