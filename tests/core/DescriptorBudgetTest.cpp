/*
 * Checks how the process-wide DescriptorBudget divides the open-file limit among its uses, counts
 * what each takes and follows RLIMIT_NOFILE. The tests in this process all change the same budget,
 * so they call divide() or init() first instead of relying on what an earlier test left. Those
 * that need an untouched budget or a lowered limit run their steps through expectInAFreshProcess,
 * which compares the returned text.
 */
#include "core/DescriptorBudget.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <string>

using vorn::DescriptorBudget;
using Use = DescriptorBudget::Use;

namespace {

// The sum of shares is taken over this list, so a new Use has to be added here or its share goes
// unchecked.
constexpr Use kUses[] = {Use::Rest, Use::WebSocket, Use::Spool, Use::Logging, Use::Database, Use::Walk};

rlimit fileLimit()
{
    rlimit files{};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    return files;
}

// The budget's total for a soft limit: the limit, up to INT_MAX / 2.
int totalOf(rlim_t soft)
{
    // The minimum is taken in rlim_t before narrowing to int; RLIM_INFINITY thus becomes
    // 1073741823 instead of overflowing.
    return int(std::min<rlim_t>(soft, INT_MAX / 2));
}

} // namespace

TEST(DescriptorBudget, SharesAndReserveFitTheLimit)
{
    DescriptorBudget& budget = DescriptorBudget::process();
    // 64 is the tight case: with a reserve of at least 32, six shares have to fit into the other
    // 32.
    for (const int total : {64, 128, 1024, 65536, 1048576}) {
        SCOPED_TRACE(total);
        budget.divide(total);
        int shares = 0;
        for (Use use : kUses) {
            EXPECT_GE(budget.limit(use), 1);
            shares += budget.limit(use);
        }
        EXPECT_GE(budget.reserve(), 32);
        EXPECT_LE(shares + budget.reserve(), total);
        // A listing can always open a folder below the first, and the listings never take a
        // large limit's connections.
        EXPECT_GE(budget.limit(Use::Walk), 3);
        EXPECT_LE(budget.limit(Use::Walk), 1024);
        // Connections get the most.
        EXPECT_GT(budget.limit(Use::Rest), budget.limit(Use::Spool));
        EXPECT_GT(budget.limit(Use::WebSocket), budget.limit(Use::Logging));
    }
    budget.divide(1024);
    EXPECT_GE(budget.limit(Use::Rest) + budget.limit(Use::WebSocket), 600);
}

TEST(DescriptorBudget, TakesUpToTheLimitAndGivesBack)
{
    DescriptorBudget& budget = DescriptorBudget::process();
    budget.divide(1024);
    budget.setLimit(Use::Spool, 3);
    const int before = budget.used(Use::Spool);
    ASSERT_EQ(before, 0);
    EXPECT_TRUE(budget.tryTake(Use::Spool, 2));
    // Two are in use and two more would make four, so the call is refused whole. Had it taken the
    // one still free, the single take after it would fail.
    EXPECT_FALSE(budget.tryTake(Use::Spool, 2)) << "one more than the limit takes nothing";
    EXPECT_TRUE(budget.tryTake(Use::Spool));
    EXPECT_FALSE(budget.tryTake(Use::Spool));
    EXPECT_EQ(budget.used(Use::Spool), 3);
    budget.give(Use::Spool, 3);
    EXPECT_EQ(budget.used(Use::Spool), 0);
    EXPECT_TRUE(budget.tryTake(Use::Rest)) << "each share is its own";
    budget.give(Use::Rest);
}

TEST(DescriptorBudget, InitRaisesTheSoftLimitToTheHardOne)
{
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    DescriptorBudget::process().init();
    DescriptorBudget::process().init(); // once
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, files.rlim_max);
    // 1 << 30 is one more than INT_MAX / 2, so below it the total is the limit itself, not the
    // cap.
    if (after.rlim_cur != RLIM_INFINITY && after.rlim_cur < rlim_t(1 << 30)) {
        EXPECT_EQ(DescriptorBudget::process().total(), int(after.rlim_cur));
    }
}

TEST(DescriptorBudget, WithoutInitTheSharesFollowTheLimitAtFirstUse)
{
    // Read at run time, because an init() earlier in this process may already have raised the soft
    // limit.
    const std::string expected = "taken 1, total " + std::to_string(totalOf(fileLimit().rlim_cur));
    expectInAFreshProcess(
        [] {
            DescriptorBudget& budget = DescriptorBudget::process();
            const bool taken = budget.tryTake(Use::Rest);
            return "taken " + std::to_string(int(taken)) + ", total " + std::to_string(budget.total());
        },
        expected);
}

TEST(DescriptorBudget, InitRaisesALoweredSoftLimit)
{
    const rlim_t hard = fileLimit().rlim_max;
    if (hard < 64)
        GTEST_SKIP() << "a hard limit of " << hard;
    const std::string expected = "soft " + std::to_string(hard) + ", total " + std::to_string(totalOf(hard));
    expectInAFreshProcess(
        [hard] {
            rlimit lowered = fileLimit();
            // Only the soft limit drops, to 4096 for a hard limit of 1048576 or to 500 for one of
            // 1000. The hard one stays, so init() can climb back to it.
            lowered.rlim_cur = std::min<rlim_t>(hard / 2, 4096);
            setrlimit(RLIMIT_NOFILE, &lowered);
            DescriptorBudget::process().init();
            return "soft " + std::to_string(fileLimit().rlim_cur) + ", total "
                + std::to_string(DescriptorBudget::process().total());
        },
        expected);
}
