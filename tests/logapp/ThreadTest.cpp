// Loop threads and the thread manager.

#include "LogCapture.h"

#include "logapp/VornThread.h"

#include "core/ClassRegistry.h"
#include "core/FormatSettings.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace vorn;
using namespace vorn::test;
using Clock = std::chrono::steady_clock;

namespace {

// Steady clock, so changes to the system time can't disturb the bounds. The cast truncates: 1.9 ms
// elapsed reads as 1.
qint64 msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Liveness bound for a stop that must not wait out a minute-long pause; generous for loaded machines.
constexpr int kStopMs = 30000;

// Counts its passes and keeps their start times; a pass may take a while.
class TCountingThread : public TVornLoopThread {
    Q_OBJECT
public:
    using TVornLoopThread::TVornLoopThread;
    // The join has to happen here and not be left to the base class: once this body returns,
    // m_starts and m_lock are destroyed, and a pass still running in Work() would use them.
    ~TCountingThread() override { stopAndJoin(); }

    // Counts calls, so the tests can tell that a thread gets exactly one init even when it is
    // never started.
    void init() override
    {
        TVornLoopThread::init();
        inits.fetch_add(1);
    }
    // The start time is stored before works goes up, so a test that has seen works reach 2 finds
    // at least two entries in starts(). The sleep comes after the lock is released, so a long pass
    // doesn't block readers.
    void Work() override
    {
        TVornLoopThread::Work();
        {
            std::lock_guard lock(m_lock);
            m_starts.push_back(Clock::now());
        }
        works.fetch_add(1);
        if (passMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(passMs));
    }
    // Returns a copy made under the lock, so the caller can index it while the thread goes on
    // appending.
    std::vector<Clock::time_point> starts() const
    {
        std::lock_guard lock(m_lock);
        return m_starts;
    }

    std::atomic<int> inits{0};
    std::atomic<int> works{0};
    // A plain int read by the running thread, so it must be set before start().
    int passMs = 0;

private:
    mutable std::mutex m_lock;
    std::vector<Clock::time_point> m_starts;
};

// A thread made suspended and registered with the given manager.
TCountingThread* makeThread(TTM* manager, int waitMs, bool run = true)
{
    // Made suspended so that the pause length is in place before the first pass can read it. The
    // caller owns the result unless it marks the thread with setCanfree(true), after which the
    // manager deletes it.
    auto* t = vorn::create<TCountingThread>(true, manager);
    t->setWaitMS(waitMs);
    if (run)
        t->start();
    return t;
}

// Receives events set through the published properties.
class TEventSink : public QObject {
    Q_OBJECT
public:
    // Has no lock; the tests raise these events from their own thread by making a thread object or
    // calling Finish() directly.
    QList<QObject*> senders;
public slots:
    VORN_HANDLER void Seen(QObject* sender) { senders.append(sender); }
};

TMethod methodOf(TEventSink* sink)
{
    // indexOfSlot matches the normalized signature text exactly. If Seen is renamed or its
    // parameter changes, this string must follow, or the index is -1 and the method is invalid.
    return TMethod{sink, sink->metaObject()->method(sink->metaObject()->indexOfSlot("Seen(QObject*)"))};
}

// "name:type" of every property a class declares itself, in order.
QStringList ownProperties(const QMetaObject* meta)
{
    QStringList out;
    // Starting at propertyOffset() leaves out what the base classes declare, so a property added
    // to a base doesn't disturb the lists compared below.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        out.append(QString::fromLatin1(meta->property(i).name()) + u':' + QString::fromLatin1(meta->property(i).typeName()));
    return out;
}

} // namespace

TEST(ThreadProperties, PublishedInTheirOrderWithTheirTypes)
{
    EXPECT_EQ(ownProperties(&TTM::staticMetaObject),
        (QStringList{"Threads:QList<vorn::tVornthread*>", "ToFree:QList<vorn::tVornthread*>", "OnNew:TMethod",
            "OnFree:TMethod", "ThreadCount:int", "ThreadsFinished:int", "ThreadsCanFree:int", "ThreadsTerminated:int",
            "LastKill:int", "ThreadsDOA:int"}));
    EXPECT_EQ(ownProperties(&TVornLoopThread::staticMetaObject),
        (QStringList{"WaitMS:int", "Waiting:bool", "StopWaiting:bool", "LoopCount:qlonglong", "LR:QString", "LR2:QString",
            "WaitStarted:TDateTime", "LoopStarted:TDateTime", "LoopEnded:TDateTime", "LoopRunTime:QString",
            "onFinish:TMethod", "paused:bool"}));

    // Read through the type information: the registry, and events set as methods.
    TTM manager;
    // Declared between the manager and the thread on purpose: destruction runs in reverse, so the
    // thread goes first, while both the sink its onFinish points to and the manager it is
    // registered with still exist.
    TEventSink sink;
    ASSERT_TRUE(manager.setProperty("OnNew", QVariant::fromValue(methodOf(&sink))));
    std::unique_ptr<TCountingThread> a(makeThread(&manager, 0, false));
    EXPECT_EQ(sink.senders, QList<QObject*>{a.get()});
    // A new thread: made suspended, every flag down.
    EXPECT_TRUE(a->property("suspended").toBool());
    for (const char* flag : {"started", "Waiting", "StopWaiting", "paused", "kill", "canfree"})
        EXPECT_FALSE(a->property(flag).toBool()) << flag;
    EXPECT_FALSE(a->RequestPause || a->RequestUnPause || a->Working);
    EXPECT_EQ(manager.property("Threads").value<QList<tVornthread*>>(), QList<tVornthread*>{a.get()});
    EXPECT_TRUE(manager.property("ToFree").value<QList<tVornthread*>>().isEmpty());
    EXPECT_FALSE(manager.property("OnFree").value<TMethod>().assigned());

    EXPECT_FALSE(a->property("onFinish").value<TMethod>().assigned());
    ASSERT_TRUE(a->setProperty("onFinish", QVariant::fromValue(methodOf(&sink))));
    a->Finish();
    // The first entry came from OnNew at registration, the second from onFinish through Finish();
    // both pass the thread itself as sender.
    EXPECT_EQ(sink.senders, (QList<QObject*>{a.get(), a.get()}));
}

TEST(LoopThread, WaitZeroRunsOnePass)
{
    TTM manager;
    // Taken before the thread exists, so the elapsed time covers its whole life and is an upper
    // bound for the run time the pass reports.
    const auto made = Clock::now();
    std::unique_ptr<TCountingThread> t(makeThread(&manager, 0));
    ASSERT_TRUE(eventually([&] { return t->Finished(); }));
    const qint64 elapsed = msSince(made);
    EXPECT_EQ(t->works.load(), 1);
    EXPECT_EQ(t->inits.load(), 1);
    EXPECT_EQ(t->LoopCount(), 1);
    EXPECT_FALSE(t->Waiting());
    EXPECT_GE(t->LoopEnded().value, t->LoopStarted().value);
    // The pass's whole milliseconds; a preempted pass may take a few.
    bool isNumber = false;
    const int runMs = t->LoopRunTime().toInt(&isNumber);
    EXPECT_TRUE(isNumber) << qPrintable(t->LoopRunTime());
    EXPECT_GE(runMs, 0);
    EXPECT_LE(runMs, elapsed);
    EXPECT_FALSE(t->FatalException());
}

TEST(LoopThread, MadeSuspendedItRunsNothingUntilStarted)
{
    TTM manager;
    std::unique_ptr<TCountingThread> t(makeThread(&manager, 0, false));
    // Long enough for a wrongly started thread to make its pass, which with a wait of 0 would
    // happen straight away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(t->suspended());
    EXPECT_EQ(t->works.load(), 0);
    EXPECT_EQ(t->inits.load(), 1) << "init runs at construction";
    t->start();
    ASSERT_TRUE(eventually([&] { return t->Finished(); }));
    EXPECT_EQ(t->works.load(), 1);
}

TEST(LoopThread, PauseBetweenPassesIsWaitRoundedUpToWholeSeconds)
{
    TTM manager;
    std::unique_ptr<TCountingThread> t(makeThread(&manager, 1500));
    ASSERT_TRUE(eventually([&] { return t->works.load() >= 2; }, kStopMs));
    const auto starts = t->starts();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(starts.at(1) - starts.at(0)).count();
    // 1500 ms is 1.5 s, rounded up to 2 s, so the starts should lie 2000 ms apart. The 5 ms below
    // that allow for timer tolerance, while an unrounded pause of 1500 would still fail.
    EXPECT_GE(gap, 1995) << "1500 ms pause as two whole seconds";
    EXPECT_LT(gap, kStopMs) << "the pause ends on its own";
}

TEST(LoopThread, StopRequestEndsALongPauseAtOnce)
{
    // Both the kill flag and a terminate request end a pause of a minute without waiting it out.
    for (bool byKill : {true, false}) {
        TTM manager;
        std::unique_ptr<TCountingThread> t(makeThread(&manager, 60000));
        // Once the thread waits, its first pass is over. That is why works must still be exactly 1
        // after the stop: a second pass would mean the request only cut the pause short.
        ASSERT_TRUE(eventually([&] { return t->Waiting(); }));
        const auto asked = Clock::now();
        if (byKill)
            t->setKill(true);
        else
            t->Terminate();
        ASSERT_TRUE(eventually([&] { return t->Finished(); }, kStopMs)) << byKill;
        EXPECT_LT(msSince(asked), kStopMs) << byKill;
        EXPECT_EQ(t->works.load(), 1);
        EXPECT_FALSE(t->Waiting());
    }
}

TEST(LoopThread, RunTimeTextHasTheThousandsSeparator)
{
    // The cases sit on both sides of a group boundary (999 and 1234), check that the sign takes no
    // separator, and end with the smallest qint32, whose magnitude doesn't fit the type when
    // negated.
    struct Case {
        qint32 ms;
        const char* text;
    } cases[] = {{0, "0"}, {5, "5"}, {999, "999"}, {1234, "1,234"}, {123456, "123,456"}, {1234567, "1,234,567"},
        {-1234, "-1,234"}, {2147483647, "2,147,483,647"}, {-2147483647 - 1, "-2,147,483,648"}};
    for (const Case& c : cases)
        EXPECT_EQ(TVornLoopThread::ns(c.ms), QString::fromLatin1(c.text)) << c.ms;
    {
        // The second argument is the thousands separator, as the expected text shows. The
        // enclosing block limits the override, since the part below expects the comma again.
        FormatOverride german(u',', u'.');
        EXPECT_EQ(TVornLoopThread::ns(1234567), QStringLiteral("1.234.567"));
    }

    // A pass of more than a second reads as whole milliseconds with the separator.
    TTM manager;
    std::unique_ptr<TCountingThread> t(vorn::create<TCountingThread>(true, &manager));
    t->passMs = 1100;
    t->start();
    ASSERT_TRUE(eventually([&] { return t->Finished(); }));
    const QString text = t->LoopRunTime();
    // Five characters, such as "1,100", hold for passes from 1,000 to 9,999 ms. The separator has
    // to be removed before toInt, which would reject it.
    ASSERT_EQ(text.size(), 5) << qPrintable(text);
    EXPECT_EQ(text.at(1), u',');
    EXPECT_GE(QString(text).remove(u',').toInt(), 1100);
}

TEST(LoopThread, PauseHoldsBeforeTheNextPassAndUnPauseResumes)
{
    TTM manager;
    // A wait of 1 ms becomes a pause of one whole second, which sets the sleep further down.
    std::unique_ptr<TCountingThread> t(makeThread(&manager, 1));
    ASSERT_TRUE(eventually([&] { return t->works.load() >= 1; }));
    t->Pause();
    ASSERT_TRUE(eventually([&] { return t->paused(); }, kStopMs));
    // Read only after paused() is true, when no pass is under way, so the number can't move unless
    // the hold fails.
    const int held = t->works.load();
    // Longer than the one-second pause between passes, so a thread that ignored the request would
    // have made another pass by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(t->works.load(), held) << "no pass while paused";
    EXPECT_TRUE(t->paused());

    t->UnPause();
    ASSERT_TRUE(eventually([&] { return t->works.load() > held; }, kStopMs));
    EXPECT_FALSE(t->paused());
    EXPECT_FALSE(t->RequestPause) << "the requests are spent";
    EXPECT_FALSE(t->RequestUnPause);

    // Killed while paused: the thread ends without being unpaused.
    t->Pause();
    ASSERT_TRUE(eventually([&] { return t->paused(); }, kStopMs));
    const auto asked = Clock::now();
    t->setKill(true);
    ASSERT_TRUE(eventually([&] { return t->Finished(); }, kStopMs));
    EXPECT_LT(msSince(asked), kStopMs);
    // Ending by kill doesn't clear the flag; only the unpause path above lowers it.
    EXPECT_TRUE(t->paused());
}

TEST(LoopThread, WorkingFlagSkipsWorkAndFinishCallsOnFinish)
{
    LogCapture log;
    TTM manager;
    std::unique_ptr<TCountingThread> t(makeThread(&manager, 0, false));
    // Set before the start, so the body finds a pass apparently under way: it skips Work() but
    // still counts the loop, and logs its marker line once.
    t->Working = true;
    t->start();
    ASSERT_TRUE(eventually([&] { return t->Finished(); }));
    EXPECT_EQ(t->works.load(), 0);
    EXPECT_EQ(t->LoopCount(), 1);
    EXPECT_EQ(log.count(QStringLiteral("EEEEEEEEEEEEEEEEEEEEEEEEEEEE")), 1);

    QObject* seen = nullptr;
    t->Finish(); // no handler: nothing
    t->onFinish = [&seen](QObject* sender) { seen = sender; };
    t->Finish();
    EXPECT_EQ(seen, t.get());
}

TEST(LoopThread, FailureInWorkEndsTheBodyAndIsKept)
{
    struct TFailing : TVornLoopThread {
        using TVornLoopThread::TVornLoopThread;
        void Work() override { throw Exception(QStringLiteral("broken pass")); }
    };
    TTM manager;
    // Made with false, so not suspended: it runs without a call to start().
    std::unique_ptr<TFailing> t(vorn::create<TFailing>(false, &manager));
    ASSERT_TRUE(eventually([&] { return t->Finished(); }));
    // Must stop the test here, because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(t->FatalException());
    try {
        std::rethrow_exception(t->FatalException());
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("broken pass"));
    }
}

TEST(ThreadManager, NamesByClassAndRegistrationNumber)
{
    TTM manager;
    QList<QObject*> announced;
    // Set before any thread is made, since registration is what raises the event and it happens
    // inside makeThread.
    manager.OnNew = [&announced](QObject* sender) { announced.append(sender); };
    std::unique_ptr<TCountingThread> a(makeThread(&manager, 0, false));
    std::unique_ptr<TCountingThread> b(makeThread(&manager, 0, false));
    EXPECT_EQ(a->name(), QStringLiteral("TCountingThread - 1"));
    EXPECT_EQ(b->name(), QStringLiteral("TCountingThread - 2"));
    EXPECT_EQ(announced, (QList<QObject*>{a.get(), b.get()}));
    EXPECT_EQ(manager.Threads(), (QList<tVornthread*>{a.get(), b.get()}));
    EXPECT_EQ(a->manager(), &manager);
    // A thread freed by its owner leaves the registry.
    a.reset();
    EXPECT_EQ(manager.Threads(), (QList<tVornthread*>{b.get()}));
}

TEST(ThreadManager, RegistryIsSafeFromManyThreads)
{
    TTM manager;
    manager.start();
    constexpr int kMakers = 8;
    constexpr int kEach = 25;
    std::mutex madeLock;
    std::vector<TCountingThread*> made;
    std::vector<std::thread> makers;
    for (int m = 0; m < kMakers; ++m)
        makers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                TCountingThread* t = makeThread(&manager, 0, false);
                // Taken after makeThread, so that the registrations really overlap. Holding it
                // earlier would put the makers in a queue and leave the manager's own locking
                // untested.
                std::lock_guard lock(madeLock);
                made.push_back(t);
            }
        });
    for (auto& m : makers)
        m.join();
    // A set drops duplicates, so two threads given the same number would leave fewer than 8 * 25 =
    // 200 names.
    std::set<QString> names;
    for (TCountingThread* t : made)
        names.insert(t->name());
    EXPECT_EQ(names.size(), size_t(kMakers * kEach));
    EXPECT_EQ(manager.Threads().size(), kMakers * kEach);
    // Marked free-able from many threads at once: the manager frees every one.
    std::vector<std::thread> markers;
    for (int m = 0; m < kMakers; ++m)
        markers.emplace_back([&, m] {
            // Each marker steps by 8 from its own number: marker 3 takes 3, 11, 19 and so on to
            // 195. The shares don't overlap, which matters because the manager may delete a thread
            // as soon as it is marked, so no pointer may be touched twice.
            for (int i = m; i < kMakers * kEach; i += kMakers)
                made[size_t(i)]->setCanfree(true);
        });
    for (auto& m : markers)
        m.join();
    ASSERT_TRUE(eventually([&] { return manager.Threads().isEmpty(); }, kStopMs));
    manager.stopAndJoin();
}

TEST(ThreadManager, CountsByStateAndFreesOnlyMarkedThreads)
{
    LogCapture log;
    TTM manager;
    TCountingThread* running = makeThread(&manager, 60000);
    TCountingThread* ended = makeThread(&manager, 0);
    TCountingThread* suspended = makeThread(&manager, 0, false);
    // These turn null when the object is destroyed, which is how the test sees a deletion by the
    // manager; the raw pointers would simply dangle.
    QPointer<TCountingThread> runningAlive(running), endedAlive(ended), suspendedAlive(suspended);
    // Both threads must have settled before the manager starts, or its first pass could count the
    // ended one as still running.
    ASSERT_TRUE(eventually([&] { return ended->Finished() && running->Waiting(); }));
    manager.start();

    const qint64 first = manager.passes();
    ASSERT_TRUE(eventually([&] { return manager.passes() > first; }));
    EXPECT_EQ(manager.ThreadCount(), 2) << "running and never started";
    EXPECT_EQ(manager.ThreadsFinished(), 1);
    EXPECT_EQ(manager.ThreadsCanFree(), 0);
    EXPECT_EQ(manager.ThreadsTerminated(), 0);

    // An ended thread without the mark stays; marked, it is freed on the next pass.
    const qint64 later = manager.passes();
    // One more pass isn't enough: with passes() at 5, the sixth may already have been under way
    // when it was read. Waiting for more than 6 guarantees that the seventh, begun afterwards, is
    // complete.
    ASSERT_TRUE(eventually([&] { return manager.passes() > later + 1; }));
    EXPECT_TRUE(endedAlive);
    // Copied before the mark is set, because the object may be gone at any moment after it.
    const QString endedName = ended->name();
    ended->setCanfree(true);
    ASSERT_TRUE(eventually([&] { return endedAlive.isNull(); }, kStopMs));
    EXPECT_EQ(log.count(QStringLiteral("Killing ") + endedName), 1);
    EXPECT_EQ(manager.Threads(), (QList<tVornthread*>{running, suspended}));

    // A thread in a minute-long pause is stopped, joined and freed without waiting the pause out.
    const auto asked = Clock::now();
    running->setCanfree(true);
    ASSERT_TRUE(eventually([&] { return runningAlive.isNull(); }, kStopMs));
    EXPECT_LT(msSince(asked), kStopMs);
    EXPECT_TRUE(suspendedAlive) << "never one without the mark";
    EXPECT_EQ(manager.Threads(), (QList<tVornthread*>{suspended}));

    // The next pass counts what is left. The pass that freed the thread may not have ended yet,
    // so wait for one that began after it.
    const qint64 now = manager.passes();
    ASSERT_TRUE(eventually([&] { return manager.passes() > now + 1; }));
    EXPECT_EQ(manager.ThreadCount(), 1);
    // Counts the latest pass alone, so it is back to 0 although earlier passes freed two threads.
    EXPECT_EQ(manager.LastKill(), 0);
    manager.stopAndJoin();
    // Never marked, so it still belongs to the test, and it must go before the manager whose
    // registry it leaves.
    delete suspended;
}

TEST(ThreadManager, CanKillAllFreesEveryThreadAndEnds)
{
    LogCapture log;
    TTM manager;
    QPointer<TCountingThread> a(makeThread(&manager, 60000));
    QPointer<TCountingThread> b(makeThread(&manager, 0, false));
    // The names are needed for the log checks after both objects have been deleted.
    const QString nameA = a->name(), nameB = b->name();
    manager.start();
    manager.CanKillAll();
    ASSERT_TRUE(eventually([&] { return manager.Finished(); }, kStopMs));
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    // Both were freed in one pass, including the one that was never started.
    EXPECT_EQ(manager.LastKill(), 2);
    EXPECT_EQ(log.count(QStringLiteral("Killing ") + nameA), 1);
    EXPECT_EQ(log.count(QStringLiteral("Killing ") + nameB), 1);
    EXPECT_EQ(log.count(QStringLiteral("Bye")), 1);
}

TEST(ThreadManager, StopEndsTheWakeAtOnceAndJoinsEveryThread)
{
    TTM manager;
    std::unique_ptr<TCountingThread> a(makeThread(&manager, 60000));
    std::unique_ptr<TCountingThread> b(makeThread(&manager, 0, false));
    manager.start();
    ASSERT_TRUE(eventually([&] { return a->Waiting() && manager.passes() > 0; }));
    const auto asked = Clock::now();
    // Returns only after the joins, so the checks below read the final state directly instead of
    // polling with eventually. The threads stay registered and are deleted by their unique_ptrs.
    manager.stopAll();
    EXPECT_LT(msSince(asked), kStopMs) << "the minute-long pause is not waited out";
    EXPECT_TRUE(manager.Finished());
    EXPECT_TRUE(a->Finished());
    EXPECT_TRUE(a->kill());
    EXPECT_FALSE(b->started());
    EXPECT_EQ(manager.Threads().size(), 2) << "stopping frees nothing";
}

#include "ThreadTest.moc"

// A loop thread deleted while it runs: its body ends before the object is gone, whether it waits
// between passes (and is woken while the derived part is destroyed, where it looks at its stop
// condition) or is busy in a pass with its own members (its class stops it in its destructor).
TEST(LoopThread, DeletingARunningThreadEndsItsBodyFirst)
{
    // Has no members of its own and doesn't stop the body in its destructor, so ending the thread
    // is left to the base class.
    struct TWaiting : TVornLoopThread {
        using TVornLoopThread::TVornLoopThread;
        ~TWaiting() override
        {
            // Repeated to make it likely that the body wakes and checks its stop condition while
            // this destructor is running.
            for (int i = 0; i < 100; ++i) {
                Pause(); // wakes the waiting body
                UnPause();
            }
        }
    };
    struct TBusy : TVornLoopThread {
        using TVornLoopThread::TVornLoopThread;
        std::atomic<bool>* ranIntoDestruction = nullptr;
        std::unique_ptr<std::vector<int>> data = std::make_unique<std::vector<int>>();
        ~TBusy() override
        {
            // Must come before data is released: Work() pushes into the vector until it sees the
            // stop request, and the join waits for it to leave.
            stopAndJoin();
            if (!Finished())
                ranIntoDestruction->store(true);
            data.reset();
        }
        void Work() override
        {
            // Doesn't return until a stop is asked for, so the thread is sure to be inside a pass
            // when it is deleted.
            while (!Terminated() && !kill()) {
                data->push_back(1);
                if (data->size() > 64)
                    data->clear();
            }
        }
    };
    TTM manager;
    std::atomic<bool> ranInto{false};
    for (int i = 0; i < 50; ++i) {
        auto* waiting = vorn::create<TWaiting>(true, &manager);
        waiting->setWaitMS(1000);
        waiting->start();
        auto* busy = vorn::create<TBusy>(true, &manager);
        busy->ranIntoDestruction = &ranInto;
        busy->start();
        // LoopCount goes up before Work() is entered, so a value above 0 shows the busy thread has
        // reached its pass even though that pass hasn't ended.
        ASSERT_TRUE(eventually([&] { return waiting->Waiting() && busy->LoopCount() > 0; }));
        delete static_cast<QObject*>(waiting); // as a parent or deleteLater would
        delete static_cast<QObject*>(busy);
    }
    EXPECT_FALSE(ranInto.load());
    EXPECT_TRUE(manager.Threads().isEmpty());
}
