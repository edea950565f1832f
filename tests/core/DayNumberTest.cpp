#include "core/DateTimeText.h"
#include "core/DayNumber.h"
#include "core/ValueTypes.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>

using namespace vorn;

namespace {

constexpr double kMs = 1.0 / 86'400'000; // one millisecond as a day number
constexpr qint64 kLastMs = 86'399'999;   // 23:59:59.999

} // namespace

// Rounding to the millisecond comes before the split, so every layer agrees on the day.
TEST(DayNumber, SplitRoundsFirstThenSplits)
{
    struct Case {
        double days;
        qint64 day;
        qint64 msOfDay;
    };
    const Case cases[] = {
        {0, 0, 0},
        {45000.5, 45000, 43'200'000},
        {45000.99999999537, 45001, 0},            // 0.4 ms before midnight
        {45001.00000000463, 45001, 0},            // 0.4 ms after midnight
        {45000.99999999999, 45001, 0},
        {45000 + 0.6 * kMs, 45000, 1},            // 0.6 ms rounds up
        {45000 + 0.4 * kMs, 45000, 0},
        {45001 - 1.4 * kMs, 45000, kLastMs},      // 1.4 ms before midnight: 23:59:59.999
        {-1.25, -1, 21'600'000},                  // 1899-12-29 06:00
        {-0.25, 0, 21'600'000},                   // 1899-12-30 06:00: the day is the whole part
        {-1.99999999537, -2, 0},                  // 0.4 ms before the (backwards) next day
        {-2.00000000463, -2, 0},
        {-693593, -693593, 0},                    // 0001-01-01
        {-693593.5, -693593, 43'200'000},
        {2958465, 2958465, 0},                    // 9999-12-31
        {2958465 + kLastMs * kMs, 2958465, kLastMs},
        {2958465.999999995, 2958466, 0},          // 0.43 ms before the year 10000
    };
    for (const Case& c : cases) {
        const auto t = splitDayNumber(c.days);
        ASSERT_TRUE(t) << c.days;
        EXPECT_EQ(t->day, c.day) << std::setprecision(17) << c.days;
        EXPECT_EQ(t->msOfDay, c.msOfDay) << std::setprecision(17) << c.days;
    }
}

TEST(DayNumber, NoDateBeyondTheRange)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e300, -1e300, kMaxDayNumber * 1.5}) {
        EXPECT_FALSE(splitDayNumber(bad)) << bad;
        EXPECT_FALSE(msSinceDayZero(bad)) << bad;
        EXPECT_FALSE(toQDateTime(bad).isValid()) << bad;
    }
    EXPECT_TRUE(splitDayNumber(kMaxDayNumber));
    EXPECT_TRUE(splitDayNumber(-kMaxDayNumber));
}

TEST(DayNumber, CalendarDates)
{
    struct Case {
        qint64 day;
        QDate date;
    };
    const Case cases[] = {
        {0, QDate(1899, 12, 30)},
        {-1, QDate(1899, 12, 29)},
        {2, QDate(1900, 1, 1)},
        {kUnixEpochDay, QDate(1970, 1, 1)},
        {45000, QDate(2023, 3, 15)},
        {-693593, QDate(1, 1, 1)},
        {2958465, QDate(9999, 12, 31)},
        {2958466, QDate(10000, 1, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateOfDay(c.day), c.date) << c.day;
        EXPECT_EQ(dayOfDate(c.date), c.day) << c.day;
    }
    EXPECT_EQ(dayOfDate(QDate()), 0);
}

// The straight time line: milliseconds before day zero count back from 1899-12-30 00:00, while the
// day number keeps the time of day as a positive fraction.
TEST(DayNumber, MillisecondsOnAStraightLine)
{
    struct Case {
        qint64 ms;
        double days;
    };
    const Case cases[] = {
        {0, 0},
        {1, kMs},
        {-1, -(1 + kLastMs * kMs)},                  // 1899-12-29 23:59:59.999
        {-18 * 3'600'000LL, -1.25},                  // 1899-12-29 06:00
        {-86'400'000, -1},
        {-86'400'001, -(2 + kLastMs * kMs)},
        {45000 * 86'400'000LL + 43'200'000, 45000.5},
        {2958466 * 86'400'000LL - 1, 2958465 + kLastMs * kMs},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(dayNumberFromMs(c.ms), c.days) << c.ms;
        EXPECT_EQ(msSinceDayZero(c.days), c.ms) << c.ms;
        EXPECT_EQ(msSinceDayZero(dayNumberFromMs(c.ms)), c.ms) << c.ms;
    }
    EXPECT_DOUBLE_EQ(dayNumberFromUnixMs(0), double(kUnixEpochDay));
    EXPECT_DOUBLE_EQ(dayNumberFromUnixMs(-kUnixEpochDay * 86'400'000 - 6 * 3'600'000), -1.75);
}

TEST(DayNumber, JoinIsTheInverseOfSplit)
{
    const DayAndTime samples[] = {{0, 0}, {0, kLastMs}, {-1, 1}, {-1, kLastMs}, {45000, 12'345'678}, {-693593, 0},
        {2958465, kLastMs}};
    for (const DayAndTime& t : samples)
        EXPECT_EQ(splitDayNumber(joinDayNumber(t)), t) << t.day << " " << t.msOfDay;
}

// The value types and the date text follow the one rule: the same value is the same calendar day.
TEST(DayNumber, EveryConversionAgreesAtMidnight)
{
    const FormatSettings en = FormatSettings::invariant();
    const double justBefore = 45000.99999999537;
    EXPECT_EQ(toQDateTime(justBefore), QDateTime(QDate(2023, 3, 16), QTime(0, 0)));
    EXPECT_EQ(toQDate(justBefore), QDate(2023, 3, 16));
    EXPECT_EQ(DateTimeToStr(justBefore, en), QStringLiteral("3/16/2023"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), justBefore, en), QStringLiteral("2023-03-16 00:00:00.000"));
    const double negative = -1.99999999537;
    EXPECT_EQ(toQDateTime(negative), QDateTime(QDate(1899, 12, 28), QTime(0, 0)));
    EXPECT_EQ(DateTimeToStr(negative, en), QStringLiteral("12/28/1899"));
}
