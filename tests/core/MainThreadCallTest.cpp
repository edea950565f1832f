#include "core/MainThreadCall.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vorn;
using vorn::test::waitFor;

TEST(MainThreadCall, RunsOnTheMainThreadAndReportsAThrow)
{
    const QThread* main = QCoreApplication::instance()->thread();
    // On the main thread itself: at once.
    const QThread* ranOn = nullptr;
    EXPECT_TRUE(runOnMainThread([&] { ranOn = QThread::currentThread(); }, {}, 0));
    EXPECT_EQ(ranOn, main);

    struct Case {
        bool throws;
        int failures;
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.throws);
        std::atomic<bool> finished{false}, result{false};
        std::atomic<int> failures{0};
        std::atomic<const QThread*> where{nullptr};
        std::thread worker([&] {
            result = runOnMainThread(
                [&] {
                    where = QThread::currentThread();
                    if (c.throws)
                        throw std::runtime_error("thrown");
                },
                [] { return false; }, 10000, [&] { ++failures; });
            finished = true;
        });
        waitFor([&] { return finished.load(); }, 10000);
        worker.join();
        EXPECT_TRUE(result) << "it ran, a throw included";
        EXPECT_EQ(where.load(), main);
        EXPECT_EQ(failures.load(), c.failures);
    }
}

TEST(MainThreadCall, AWaitThatEndsDropsTheCall)
{
    // The main thread serves nothing while the worker waits: the time-out ends the wait, or stop()
    // does; the call left in the queue never runs.
    struct Case {
        int timeoutMs;
        bool stop;
    };
    for (const Case c : {Case{50, false}, Case{60000, true}}) {
        SCOPED_TRACE(c.timeoutMs);
        std::atomic<bool> ran{false}, result{true};
        const auto start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            result = runOnMainThread([&] { ran = true; }, [&] { return c.stop; }, c.timeoutMs);
        });
        worker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_FALSE(result);
        waitFor([] { return false; }, 50);
        EXPECT_FALSE(ran) << "a dropped call ran later";
    }
}

// Many threads hand calls to the main thread at once, some with waits too short to see them run,
// while it serves them: each runs there, and each call reported as run did run to its end.
TEST(MainThreadCall, ChurnOfCallsFromManyThreads)
{
    const QThread* main = QCoreApplication::instance()->thread();
    std::atomic<int> reported{0}, offMain{0}, unrun{0}, done{0};
    constexpr int kThreads = 8, kCalls = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                auto finished = std::make_shared<std::atomic<bool>>(false);
                const bool r = runOnMainThread(
                    [&offMain, main, finished] {
                        if (QThread::currentThread() != main)
                            ++offMain;
                        finished->store(true);
                    },
                    [] { return false; }, (t + i) % 4 == 0 ? 0 : 10000);
                if (r) {
                    ++reported;
                    if (!finished->load())
                        ++unrun;
                }
            }
            ++done;
        });
    waitFor([&] { return done.load() == kThreads; }, 60000);
    for (auto& w : workers)
        w.join();
    waitFor([] { return false; }, 50);
    EXPECT_EQ(done.load(), kThreads);
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(unrun.load(), 0);
    EXPECT_GE(reported.load(), kThreads * kCalls * 3 / 4 - kThreads);
}
