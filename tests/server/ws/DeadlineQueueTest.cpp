#include "server/ws/DeadlineQueue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

using namespace vorn;

// Keys are told in the order of their deadlines, whatever the order they came in, each once and
// none before its time; a key removed or cleared is never told.
TEST(DeadlineQueue, TellsEachLiveKeyOnceInTheOrderOfItsDeadline)
{
    std::vector<std::pair<quint64, qint64>> told; // key, ms since the start
    QElapsedTimer since;
    DeadlineQueue queue([&](quint64 key) { told.emplace_back(key, since.elapsed()); });
    since.start();
    queue.add(1, 60);
    queue.add(2, 20);
    queue.add(3, 40);
    queue.add(4, 30);
    queue.remove(4);
    queue.add(5, 0);
    EXPECT_EQ(queue.count(), 4);
    ASSERT_TRUE(test::waitFor([&] { return told.size() == 4; }));
    EXPECT_EQ(told[0].first, 5u);
    EXPECT_EQ(told[1].first, 2u);
    EXPECT_EQ(told[2].first, 3u);
    EXPECT_EQ(told[3].first, 1u);
    EXPECT_GE(told[1].second, 20);
    EXPECT_GE(told[3].second, 60);
    EXPECT_EQ(queue.count(), 0);

    queue.add(6, 10);
    queue.add(7, 10);
    queue.clear();
    queue.add(8, 20);
    ASSERT_TRUE(test::waitFor([&] { return told.size() == 5; }));
    EXPECT_EQ(told[4].first, 8u);
    test::waitFor([] { return false; }, 50);
    EXPECT_EQ(told.size(), 5u);
}

// Removed keys outnumbering the live ones are dropped from the queue at once; the live ones are
// still told, and only they.
TEST(DeadlineQueue, KeysLeftAfterManyAreRemovedAreStillTold)
{
    std::vector<quint64> told;
    DeadlineQueue queue([&](quint64 key) { told.push_back(key); });
    for (quint64 key = 1; key <= 400; ++key)
        queue.add(key, int(20 + key % 7));
    for (quint64 key = 1; key <= 400; ++key)
        if (key % 8 != 0)
            queue.remove(key);
    EXPECT_EQ(queue.count(), 50);
    ASSERT_TRUE(test::waitFor([&] { return told.size() == 50; }));
    std::sort(told.begin(), told.end());
    for (size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], 8 * (i + 1));
    test::waitFor([] { return false; }, 50);
    EXPECT_EQ(told.size(), 50u);
}

// A key added later with an earlier deadline (the timeout was shortened) is told at its own time,
// not at the time of the key before it.
TEST(DeadlineQueue, AnEarlierDeadlineAddedLaterIsToldAtItsTime)
{
    std::vector<std::pair<quint64, qint64>> told;
    QElapsedTimer since;
    DeadlineQueue queue([&](quint64 key) { told.emplace_back(key, since.elapsed()); });
    since.start();
    queue.add(1, 60000);
    queue.add(2, 20);
    ASSERT_TRUE(test::waitFor([&] { return !told.empty(); }, 30000));
    EXPECT_EQ(told[0].first, 2u);
    EXPECT_LT(told[0].second, 60000);
    queue.remove(1);
}
