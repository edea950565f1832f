// The main thread's event dispatcher as the program installs it, under the offscreen platform.

#include "core/EpollEventDispatcher.h"
#include "app/Startup.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace vorn;

void vornBeforeTestApplication()
{
    chooseEventLoop();
}

namespace {

EpollEventDispatcher* dispatcher()
{
    return qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
}

// Runs the loop until done or the bound passes; says whether done.
bool spin(const std::function<bool()>& done, int boundMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < boundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Runs the loop for a while, whatever happens.
void run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A connected pair of stream sockets, closed at the end.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() { closeBoth(); }
    void closeBoth()
    {
        for (int& f : fd)
            if (f >= 0) {
                ::close(f);
                f = -1;
            }
    }
    void send(char c = 'x') const { ASSERT_EQ(::write(fd[1], &c, 1), 1); }
    int drain() const
    {
        char buffer[256];
        int total = 0;
        for (ssize_t n; (n = ::read(fd[0], buffer, sizeof buffer)) > 0;)
            total += int(n);
        return total;
    }
};

// A read notifier on a pair's first socket that counts its activations and drains what came.
struct CountedReads {
    QSocketNotifier notifier;
    int fired = 0;
    explicit CountedReads(const Pair& pair) : notifier(pair.fd[0], QSocketNotifier::Read)
    {
        QObject::connect(&notifier, &QSocketNotifier::activated, [this, &pair] {
            ++fired;
            pair.drain();
        });
    }
};

class Painted : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

TEST(EventDispatcher, IsTheMainThreadsAndTheWindowIsPainted)
{
    ASSERT_TRUE(dispatcher());
    // The window system's events come through the inner dispatcher: a shown window is painted.
    Painted window;
    window.resize(200, 100);
    window.show();
    EXPECT_TRUE(spin([&] { return window.paints > 0; }));
    window.update();
    const int before = window.paints;
    EXPECT_TRUE(spin([&] { return window.paints > before; }));
}

TEST(EventDispatcher, SocketNotifierFiresOnReadinessAndStopsAfterUnregister)
{
    Pair pair;
    CountedReads reads(pair);
    QSocketNotifier& notifier = reads.notifier;
    const int& fired = reads.fired;
    run(50);
    EXPECT_EQ(fired, 0) << "nothing to read yet";

    pair.send();
    EXPECT_TRUE(spin([&] { return fired == 1; }));

    notifier.setEnabled(false);
    pair.send();
    run(100);
    EXPECT_EQ(fired, 1) << "a disabled notifier is not told";

    notifier.setEnabled(true);
    EXPECT_TRUE(spin([&] { return fired == 2; })) << "readiness kept while disabled is told once enabled";
    run(50);
    EXPECT_EQ(fired, 2) << "level-triggered: told again only when there is more to read";
}

TEST(EventDispatcher, ReadAndWriteNotifiersOfOneDescriptorAreSeparate)
{
    Pair pair;
    QSocketNotifier reader(pair.fd[0], QSocketNotifier::Read);
    auto writer = std::make_unique<QSocketNotifier>(pair.fd[0], QSocketNotifier::Write);
    int reads = 0;
    int writes = 0;
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        ++reads;
        pair.drain();
    });
    QObject::connect(writer.get(), &QSocketNotifier::activated, [&] {
        ++writes;
        writer->setEnabled(false); // as a socket does once its queue is written
    });
    EXPECT_TRUE(spin([&] { return writes == 1; })) << "a socket with room is writable";
    EXPECT_EQ(reads, 0);
    writer.reset();
    pair.send();
    EXPECT_TRUE(spin([&] { return reads == 1; })) << "the reader stays after the writer has gone";
    run(50);
    EXPECT_EQ(writes, 1);
}

TEST(EventDispatcher, NotifierDeletedByAnEarlierOneIsNotTold)
{
    const int watchedBefore = dispatcher()->watchedDescriptors();
    Pair a;
    Pair b;
    auto first = std::make_unique<QSocketNotifier>(a.fd[0], QSocketNotifier::Read);
    auto second = std::make_unique<QSocketNotifier>(b.fd[0], QSocketNotifier::Read);
    int told = 0;
    // Whichever is told first deletes the other.
    QObject::connect(first.get(), &QSocketNotifier::activated, [&] {
        ++told;
        a.drain();
        second.reset();
    });
    QObject::connect(second.get(), &QSocketNotifier::activated, [&] {
        ++told;
        b.drain();
        first.reset();
    });
    a.send();
    b.send();
    EXPECT_TRUE(spin([&] { return told >= 1; }));
    run(50);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(dispatcher()->watchedDescriptors(), watchedBefore + 1);
}

TEST(EventDispatcher, DescriptorNumberReusedAfterAClose)
{
    // A descriptor closed while watched leaves the epoll set by itself; the next one with its
    // number must be watched anew even while the stale notifier is still about.
    auto stale = std::make_unique<Pair>();
    const int number = stale->fd[0];
    auto old = std::make_unique<QSocketNotifier>(number, QSocketNotifier::Read);
    run(20);
    ::close(stale->fd[0]);
    stale->fd[0] = -1;
    Pair fresh;
    ASSERT_EQ(fresh.fd[0], number) << "the lowest free number comes back";
    CountedReads reads(fresh);
    const int& fired = reads.fired;
    fresh.send();
    EXPECT_TRUE(spin([&] { return fired == 1; }));
    old.reset(); // the stale one goes; the fresh one stays watched
    fresh.send();
    EXPECT_TRUE(spin([&] { return fired == 2; }));
}

TEST(EventDispatcher, ExcludeSocketNotifiersIsHonoured)
{
    Pair pair;
    CountedReads reads(pair);
    const int& fired = reads.fired;
    pair.send();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(spin([&] { return fired == 1; }));
}

// A notifier moved between two threads that each wait on an epoll set: moved from an event of its
// thread, it leaves that thread's set and is told only on its new thread, either way.
TEST(EventDispatcher, NotifierMovedBetweenThreadsIsToldOnlyOnItsNewThread)
{
    Pair pair;
    QThread worker;
    auto* workerDispatcher = new EpollEventDispatcher([] { return new QEventDispatcherUNIX; });
    worker.setEventDispatcher(workerDispatcher);
    QObject anchor;
    anchor.moveToThread(&worker);
    worker.start();
    auto onWorker = [&](const std::function<void()>& f) { QMetaObject::invokeMethod(&anchor, f, Qt::BlockingQueuedConnection); };

    QSocketNotifier* notifier = nullptr;
    std::atomic<int> firedOnWorker{0};
    std::atomic<int> firedOnMain{0};
    int workerWatches = -1;
    onWorker([&] {
        notifier = new QSocketNotifier(pair.fd[0], QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&] {
            ++(QThread::currentThread() == &worker ? firedOnWorker : firedOnMain);
            pair.drain();
        });
    });
    pair.send();
    ASSERT_TRUE(spin([&] { return firedOnWorker == 1; }));

    const int mainWatches = dispatcher()->watchedDescriptors();
    onWorker([&] {
        notifier->moveToThread(QCoreApplication::instance()->thread());
        workerWatches = workerDispatcher->watchedDescriptors();
    });
    EXPECT_EQ(workerWatches, 0) << "the old thread's set lets go of it at once";
    pair.send();
    ASSERT_TRUE(spin([&] { return firedOnMain == 1; }));
    EXPECT_EQ(dispatcher()->watchedDescriptors(), mainWatches + 1);
    run(50);
    EXPECT_EQ(firedOnWorker, 1);

    // And back, from an event of the main thread.
    QMetaObject::invokeMethod(
        notifier, [&] { notifier->moveToThread(&worker); }, Qt::QueuedConnection);
    ASSERT_TRUE(spin([&] { return notifier->thread() == &worker; }));
    EXPECT_EQ(dispatcher()->watchedDescriptors(), mainWatches);
    pair.send();
    ASSERT_TRUE(spin([&] { return firedOnWorker == 2; }));
    run(50);
    EXPECT_EQ(firedOnMain, 1);

    onWorker([&] { delete notifier; });
    worker.quit();
    worker.wait();
}

TEST(EventDispatcher, TimersFireInOrderAndStopFromTheirOwnHandler)
{
    std::vector<int> order;
    QTimer::singleShot(60, Qt::PreciseTimer, [&] { order.push_back(60); });
    QTimer::singleShot(20, Qt::PreciseTimer, [&] { order.push_back(20); });
    QTimer::singleShot(40, Qt::CoarseTimer, [&] { order.push_back(40); });
    QTimer repeating;
    int ticks = 0;
    QObject::connect(&repeating, &QTimer::timeout, [&] {
        if (++ticks == 3)
            repeating.stop();
    });
    repeating.start(5);
    EXPECT_TRUE(spin([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{20, 40, 60}));
    run(60);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(repeating.isActive());
    EXPECT_TRUE(dispatcher()->registeredTimers(&repeating).isEmpty());
}

TEST(EventDispatcher, WakeUpFromAnotherThreadEndsABlockingWait)
{
    // No timer and nothing to read: the wait ends only by the other thread.
    std::atomic<bool> woken{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        woken = true;
        QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())->wakeUp();
    });
    QElapsedTimer timer;
    timer.start();
    while (!woken)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    other.join();
    EXPECT_LT(timer.elapsed(), 30000);
}

TEST(EventDispatcher, PostedEventsAndDeferredDeletesAreDelivered)
{
    QObject receiver;
    bool called = false;
    std::thread other([&] { QMetaObject::invokeMethod(&receiver, [&] { called = true; }, Qt::QueuedConnection); });
    other.join();
    EXPECT_TRUE(spin([&] { return called; }));

    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(doomed.isNull());
}

TEST(EventDispatcher, QuietWhenIdle)
{
    // Open sockets with nothing to read and a slow timer: the loop sleeps between them.
    Pair pair;
    QSocketNotifier notifier(pair.fd[0], QSocketNotifier::Read);
    int passes = 0;
    const auto awake = QObject::connect(dispatcher(), &QAbstractEventDispatcher::awake, [&] { ++passes; });
    QTimer slow;
    slow.start(1000);
    run(300);
    QObject::disconnect(awake);
    EXPECT_LT(passes, 20);
}
