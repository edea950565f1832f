/*
 * Checks the conversions between QDateTime and a count of days held in a double, where 0 is
 * midnight of 1899-12-30 and the fraction is the time of day. Tables of day counts and dates are
 * run through toQDateTime() and fromQDateTime(), including dates before the epoch, rounding at
 * midnight and invalid input. The last tests put the value types into a QVariant and check names,
 * conversion and comparison there.
 */
#include "core/ValueTypes.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <cmath>

using namespace vorn;

TEST(ValueTypes, DaysSince1899RoundTrip)
{
    struct Case {
        double days;
        QDateTime when;
    };
    // The sign belongs to the day alone, and the fraction counts forward from midnight: -1.25 is
    // one day back, 12-29, and then a quarter of a day on, 06:00.
    const Case cases[] = {
        {0.0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {1.5, QDateTime(QDate(1899, 12, 31), QTime(12, 0))},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))},
        {2.0, QDateTime(QDate(1900, 1, 1), QTime(0, 0))},
        {45000.0, QDateTime(QDate(2023, 3, 15), QTime(0, 0))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toQDateTime(c.days), c.when) << c.days;
        EXPECT_DOUBLE_EQ(fromQDateTime(c.when), c.days) << c.days;
    }
}

// The tests run with TZ=UTC: a time of another zone is read as the local time it is.
TEST(ValueTypes, ATimeOfAnotherZoneIsReadAsLocalTime)
{
    // Noon at one hour ahead of UTC is 11:00 in UTC, hence 45000 + 11/24.
    const QDateTime noonAnHourAhead(QDate(2023, 3, 15), QTime(12, 0), Qt::OffsetFromUTC, 3600);
    EXPECT_DOUBLE_EQ(fromQDateTime(noonAnHourAhead), 45000 + 11.0 / 24);
    EXPECT_DOUBLE_EQ(fromQDateTime(QDateTime(QDate(2023, 3, 15), QTime(12, 0), Qt::UTC)), 45000.5);
}

TEST(ValueTypes, MillisecondsSurviveTheRoundTrip)
{
    // The third sample is one millisecond after the epoch, the last lies before it and has a
    // negative day count.
    const QDateTime samples[] = {
        QDateTime(QDate(2026, 12, 17), QTime(13, 45, 12, 345)),
        QDateTime(QDate(1999, 1, 1), QTime(23, 59, 59, 999)),
        QDateTime(QDate(1899, 12, 30), QTime(0, 0, 0, 1)),
        QDateTime(QDate(1850, 6, 1), QTime(18, 30, 0, 500)),
    };
    for (const QDateTime& dt : samples)
        EXPECT_EQ(toQDateTime(fromQDateTime(dt)), dt) << dt.toString(Qt::ISODateWithMs).toStdString();
}

TEST(ValueTypes, ATimeThatRoundsToAWholeDayCarriesAwayFromTheEpoch)
{
    struct Case {
        double days;
        QDateTime when;
    };
    // Times round to the millisecond. 45000.99999999999 is under a microsecond short of midnight
    // and becomes the next day, while 45000.9999999 is 8.64 ms short and stays at 23:59:59.991.
    // Before the epoch the carry goes to the earlier day: -1.99999999999 becomes -2, which is
    // 12-28.
    const Case cases[] = {
        {45000.99999999999, QDateTime(QDate(2023, 3, 16), QTime(0, 0))},
        {45000.9999999, QDateTime(QDate(2023, 3, 15), QTime(23, 59, 59, 991))},
        {-1.99999999999, QDateTime(QDate(1899, 12, 28), QTime(0, 0))},
        {-0.00000000001, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toQDateTime(c.days), c.when) << c.days;
    // Not a number and infinity have no date, so the result is an invalid QDateTime.
    EXPECT_FALSE(toQDateTime(std::nan("")).isValid());
    EXPECT_FALSE(toQDateTime(HUGE_VAL).isValid());
    // Invalid input gives 0, which is also the count of the epoch itself, so the number alone does
    // not tell the two apart.
    EXPECT_EQ(fromQDateTime(QDateTime()), 0);
    EXPECT_EQ(fromQDate(QDate()), 0);
    EXPECT_EQ(fromQTime(QTime()), 0);
}

TEST(ValueTypes, RegisteredUnderTheirOwnNamesWithConverters)
{
    registerValueTypes();
    EXPECT_STREQ(QMetaType::fromType<TDateTime>().name(), "TDateTime");
    EXPECT_STREQ(QMetaType::fromType<TColor>().name(), "TColor");

    // The QVariant holds a TDateTime, so both reads below go through conversions: 1.5 days is noon
    // of 1899-12-31.
    QVariant v = QVariant::fromValue(TDateTime(1.5));
    ASSERT_TRUE(v.canConvert<QDateTime>());
    EXPECT_EQ(v.value<QDateTime>(), QDateTime(QDate(1899, 12, 31), QTime(12, 0)));
    EXPECT_DOUBLE_EQ(v.toDouble(), 1.5);
}

// Values compare by what they hold, also inside a QVariant.
TEST(ValueTypes, EqualByValue)
{
    struct Case {
        QVariant value, same, other;
    };
    // One row for each value type: the second value equals the first, the third differs from it.
    const Case cases[] = {
        {QVariant::fromValue(TDateTime(1.5)), QVariant::fromValue(TDateTime(1.5)), QVariant::fromValue(TDateTime(2.5))},
        {QVariant::fromValue(TDate(2)), QVariant::fromValue(TDate(2)), QVariant::fromValue(TDate(3))},
        {QVariant::fromValue(TTime(0.25)), QVariant::fromValue(TTime(0.25)), QVariant::fromValue(TTime(0.5))},
        {QVariant::fromValue(TColor(0xFF)), QVariant::fromValue(TColor(0xFF)), QVariant::fromValue(TColor(0xFF00))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, c.same) << c.value.typeName();
        EXPECT_NE(c.value, c.other) << c.value.typeName();
    }
}
