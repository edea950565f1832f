// The epoll event dispatcher on a thread of its own, with Qt's Unix dispatcher as its inner one.

#include "core/EpollEventDispatcher.h"

#include "TestSupport.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtCore/private/qeventdispatcher_unix_p.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

using vorn::EpollEventDispatcher;
using vorn::test::waitFor;

namespace {

// Runs body on a new thread whose dispatcher is an EpollEventDispatcher; its inner dispatcher is
// made at the first need after innerAllowed() says yes.
void onDispatcherThread(const std::function<void(EpollEventDispatcher&)>& body,
                        const std::function<bool()>& innerAllowed = [] { return true; })
{
    auto* dispatcher = new EpollEventDispatcher(
        [innerAllowed]() -> QAbstractEventDispatcher* { return innerAllowed() ? new QEventDispatcherUNIX : nullptr; });
    std::unique_ptr<QThread> thread(QThread::create([&] { body(*dispatcher); }));
    thread->setEventDispatcher(dispatcher); // the thread deletes it when it ends
    thread->start();
    thread->wait();
}

// Runs the thread's loop for a while, whatever happens.
void run(int ms)
{
    waitFor([] { return false; }, ms);
}

// A connected pair of stream sockets: the notifiers watch the first, the test writes to the second.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void send() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    void drain() const
    {
        char buffer[64];
        while (::read(fd[0], buffer, sizeof buffer) > 0) {
        }
    }
};

} // namespace

TEST(EpollEventDispatcher, ReaderAndWriterOfOneDescriptorComeAndGoApart)
{
    onDispatcherThread([](EpollEventDispatcher& dispatcher) {
        Pair pair;
        const int before = dispatcher.watchedDescriptors();
        int reads = 0, writes = 0;
        auto reader = std::make_unique<QSocketNotifier>(pair.fd[0], QSocketNotifier::Read);
        QObject::connect(reader.get(), &QSocketNotifier::activated, [&] {
            ++reads;
            pair.drain();
        });
        std::unique_ptr<QSocketNotifier> writer;
        const auto newWriter = [&] {
            writer = std::make_unique<QSocketNotifier>(pair.fd[0], QSocketNotifier::Write);
            QObject::connect(writer.get(), &QSocketNotifier::activated, [&] {
                ++writes;
                writer->setEnabled(false); // as a socket does once its queue is written
            });
        };
        newWriter();
        EXPECT_EQ(dispatcher.watchedDescriptors(), before + 1) << "one descriptor, watched in the epoll set";
        EXPECT_TRUE(waitFor([&] { return writes == 1; })) << "a socket with room is writable";
        EXPECT_EQ(reads, 0);
        pair.send();
        EXPECT_TRUE(waitFor([&] { return reads == 1; }));

        writer.reset();
        pair.send();
        EXPECT_TRUE(waitFor([&] { return reads == 2; })) << "the reader stays after the writer has gone";

        newWriter();
        reader.reset();
        EXPECT_TRUE(waitFor([&] { return writes == 2; })) << "the writer stays after the reader has gone";
        writer.reset();
        EXPECT_EQ(dispatcher.watchedDescriptors(), before) << "the descriptor leaves with its last notifier";
        pair.send();
        run(50);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(writes, 2);
    });
}

// Each pass tells the notifiers of the descriptors ready in it, once each; one that an earlier
// notifier of the same pass turns off is not told.
TEST(EpollEventDispatcher, TellsWhatIsReadyInThisPassOnly)
{
    onDispatcherThread([](EpollEventDispatcher&) {
        Pair a, b;
        QSocketNotifier first(a.fd[0], QSocketNotifier::Read), second(b.fd[0], QSocketNotifier::Read);
        int firstTold = 0, secondTold = 0;
        bool turnOff = true;
        QObject::connect(&first, &QSocketNotifier::activated, [&] {
            ++firstTold;
            a.drain();
            if (turnOff)
                second.setEnabled(false);
        });
        QObject::connect(&second, &QSocketNotifier::activated, [&] {
            ++secondTold;
            b.drain();
            if (turnOff)
                first.setEnabled(false);
        });
        a.send();
        b.send();
        EXPECT_TRUE(waitFor([&] { return firstTold + secondTold >= 1; }));
        run(50);
        EXPECT_EQ(firstTold + secondTold, 1) << "the one turned off was told";

        turnOff = false;
        first.setEnabled(true);
        second.setEnabled(true);
        EXPECT_TRUE(waitFor([&] { return firstTold == 1 && secondTold == 1; })) << "readiness kept while off is told";
        for (int round = 2; round <= 5; ++round) {
            a.send();
            b.send();
            EXPECT_TRUE(waitFor([&] { return firstTold == round && secondTold == round; })) << round;
        }
        a.send();
        EXPECT_TRUE(waitFor([&] { return firstTold == 6; }));
        run(50);
        EXPECT_EQ(firstTold, 6);
        EXPECT_EQ(secondTold, 5) << "told with nothing to read";
    });
}

// Timers started before the inner dispatcher exists are kept, listed and stopped one by one, and
// handed over when it comes.
TEST(EpollEventDispatcher, KeepsTimersUntilTheInnerDispatcherComes)
{
    std::atomic<bool> allowed{false};
    onDispatcherThread(
        [&](EpollEventDispatcher& dispatcher) {
            QTimer soon, late, stopped;
            soon.setSingleShot(true);
            int fired = 0;
            QObject::connect(&soon, &QTimer::timeout, [&] { ++fired; });
            soon.start(30);
            late.start(60000);
            stopped.start(1000);
            stopped.stop();
            const auto intervals = [&](QTimer& timer) {
                QList<int> out;
                for (const auto& info : dispatcher.registeredTimers(&timer))
                    out.append(int(info.interval));
                return out;
            };
            EXPECT_EQ(intervals(soon), QList<int>{30});
            EXPECT_EQ(intervals(late), QList<int>{60000});
            EXPECT_EQ(intervals(stopped), QList<int>{});
            EXPECT_EQ(dispatcher.remainingTime(late.timerId()), 60000);
            allowed = true;
            EXPECT_TRUE(waitFor([&] { return fired == 1; })) << "a kept timer runs once the inner dispatcher is there";
            EXPECT_TRUE(late.isActive());
            EXPECT_EQ(dispatcher.registeredTimers(&late).size(), 1);
        },
        [&] { return allowed.load(); });
}
