// The transport's queue of many producers and one consumer: order, emptiness at each step, and
// nothing lost or repeated under concurrent producers.

#include "logging/MpscQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vorn;

// Single-threaded walk through the states of the queue, with empty() and pop() checked against
// each other after the pushes. A pop() on an empty queue returns a value that tests false, and the
// queue must still take and hand out values afterwards.
TEST(MpscQueue, EmptyAtEachStep)
{
    MpscQueue<int> q;
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.pop());
    q.push(1);
    EXPECT_FALSE(q.empty());
    q.push(2);
    EXPECT_EQ(q.pop(), 1);
    EXPECT_FALSE(q.empty()) << "the second value is still there";
    EXPECT_EQ(q.pop(), 2);
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.pop());
    q.push(3); // after the queue ran dry
    EXPECT_FALSE(q.empty());
    EXPECT_EQ(q.pop(), 3);
    EXPECT_TRUE(q.empty());
}

TEST(MpscQueue, ProducersKeepTheirOrder)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 20000;
    MpscQueue<std::pair<int, int>> q;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kEach; ++i)
                q.push({p, i});
        });
    // next[p] is the number due from producer p. Each producer pushes 0, 1, 2 and so on, so a
    // lost, repeated or swapped value differs from it at once.
    std::vector<int> next(kProducers, 0);
    int taken = 0;
    // Ends by count, 4 * 20000 values, because the queue can run dry while producers are still
    // pushing.
    while (taken < kProducers * kEach) {
        if (auto v = q.pop()) {
            ASSERT_EQ(v->second, next[size_t(v->first)]) << "producer " << v->first;
            ++next[size_t(v->first)];
            ++taken;
        } else if (q.empty()) {
            std::this_thread::yield();
        }
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.pop());
}
