/*
 * Checks day numbers, doubles counted in days from 1899-12-30, against their text in both
 * directions. DateTimeToStr and FormatDateTime turn a number into text, StrToDateTime turns text
 * into a number or throws EConvertError. Each test starts from its own
 * FormatSettings::invariant(), so the tests share no settings and can run in any order. Expected
 * numbers come from at() or from seconds divided by kDay.
 */
#include "core/DateTimeText.h"

#include <gtest/gtest.h>

#include <QDate>

using namespace vorn;

namespace {

constexpr double kDay = 86400.0;

// Days since 1899-12-30 of a date and time.
double at(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    // The time is added to the whole days: at(2023, 12, 31, 13) is 45291 + 46800000 / 86400000,
    // about 45291.5417. Adding suits dates from 1899-12-30 on; for earlier ones the fraction would
    // have to be subtracted, as -1.25 stands for 06:00 on the 29th.
    return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d))) + (((h * 60 + n) * 60 + s) * 1000 + ms) / (kDay * 1000);
}

} // namespace

TEST(DateTimeText, DateTimeToStrWithTheEnglishDefaults)
{
    const FormatSettings en = FormatSettings::invariant();
    struct Case {
        double days;
        const char* text;
    };
    // A time that is exactly midnight is left out of the text. One millisecond is enough to bring
    // it back, even though the text then reads 12:00:00 AM.
    const Case cases[] = {
        {0, "12/30/1899"},
        {45106, "6/29/2023"},
        {45106.5, "6/29/2023 12:00:00 PM"},
        {45106 + (14 * 3600 + 5 * 60 + 7) / kDay, "6/29/2023 2:05:07 PM"},
        {45106 + 0.001 / kDay, "6/29/2023 12:00:00 AM"},
        {45106 + 5 * 60 / kDay, "6/29/2023 12:05:00 AM"},    // any field of the time shows it
        {45106 + 7 / kDay, "6/29/2023 12:00:07 AM"},
        {45106 + (23 * 3600 + 59 * 60 + 59) / kDay, "6/29/2023 11:59:59 PM"},
        {-1.25, "12/29/1899 6:00:00 AM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToStr(c.days, en), QLatin1String(c.text)) << c.days;
        if (c.days >= 0) {
            // The text holds whole seconds, so reading it back may lose up to one: the
            // one-millisecond case comes back as plain midnight.
            EXPECT_NEAR(StrToDateTime(QLatin1String(c.text), en), c.days, 1.0 / kDay) << c.text;
        }
    }
}

TEST(DateTimeText, OtherFormatsAndSeparators)
{
    FormatSettings de = FormatSettings::invariant();
    de.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    de.longTimeFormat = QStringLiteral("HH:mm:ss");
    de.dateSeparator = u'.';
    const double t = 45106 + (14 * 3600 + 5 * 60 + 7) / kDay;
    EXPECT_EQ(DateTimeToStr(t, de), QStringLiteral("29.06.2023 14:05:07"));
    EXPECT_NEAR(StrToDateTime(QStringLiteral("29.06.2023 14:05:07"), de), t, 1.0 / kDay);
    // Here "mm" follows the year and is the month, while "nn" is the minutes. The quoted T is
    // copied as it stands, and a quarter of a second gives .250.
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss.zzz"), 45106 + 0.25 / kDay, de), QStringLiteral("2023-06-29T00:00:00.250"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d mmmm yy"), 45106, de), QStringLiteral("Thursday 29 June 23"));
}

TEST(DateTimeText, TextThatIsNoDateIsAConversionError)
{
    const FormatSettings en = FormatSettings::invariant();
    // Limits are strict: hour 24, minute 60 and second 60 are refused rather than carried over,
    // 2023 has no 29 February, and with AM or PM the hour 0 or 13 is refused.
    for (const char* bad : {"", "x", "13/45/2023", "6/29/2023 25:00:00", "6/29", "6/29/2023 13:00:00 PM", "2/29/2023",
             "0/1/2023", "1/0/2023", "12/31/2023 24:00:00", "12/31/2023 23:60", "12/31/2023 23:59:60",
             "1/1/2023 0:00 AM", "1/1/2023 1:02:03:04", "1/1/2023 1:02:03.4.5", "1/1/2023 x", "1/1//2023", "1/1/2023/1", "1/1/x"}) {
        try {
            StrToDateTime(QLatin1String(bad), en);
            // Reached only when nothing was thrown. An exception of another type isn't caught here
            // and fails the whole test.
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("'%1' is not a valid date and time").arg(QLatin1String(bad)));
        }
    }
}

TEST(DateTimeText, ReadsEachFieldUpToItsLimit)
{
    const FormatSettings en = FormatSettings::invariant();
    struct Case {
        const char* text;
        double days;
    };
    // Digits after the seconds are a decimal fraction, not a count of milliseconds: .5 is 500 ms,
    // and .0456 is cut to 45 ms, not rounded to 46.
    const Case cases[] = {
        // Two-digit years: 00-49 in this century, 50-99 in the last; more digits as they stand.
        {"1/1/50", at(1950, 1, 1)},
        {"1/1/49", at(2049, 1, 1)},
        {"1/1/00", at(2000, 1, 1)},
        {"12/31/99", at(1999, 12, 31)},
        {"1/1/050", at(50, 1, 1)},
        {"2/29/2024", at(2024, 2, 29)},
        {"12/31/2023 23:59:59", at(2023, 12, 31, 23, 59, 59)},
        {"12/31/2023 13", at(2023, 12, 31, 13)},
        {"12/31/2023 0:00", at(2023, 12, 31)},
        {"12/31/2023 12:00 AM", at(2023, 12, 31)},
        {"12/31/2023 12:00 PM", at(2023, 12, 31, 12)},
        {"12/31/2023 11:59:59 pm", at(2023, 12, 31, 23, 59, 59)},
        {"12/31/2023 1:02:03.5", at(2023, 12, 31, 1, 2, 3, 500)},
        {"12/31/2023 1:02:03.0456", at(2023, 12, 31, 1, 2, 3, 45)},
        {" 12/31/2023  1:02 ", at(2023, 12, 31, 1, 2)},
    };
    // 1e-9 of a day is about 0.09 ms, so a result that is off by a single millisecond (1.16e-8)
    // fails.
    for (const Case& c : cases)
        EXPECT_NEAR(StrToDateTime(QLatin1String(c.text), en), c.days, 1e-9) << c.text;
}

TEST(DateTimeText, FormatsEachFieldAtItsLimits)
{
    const FormatSettings en = FormatSettings::invariant();
    struct Case {
        const char* format;
        double days;
        const char* text;
    };
    // An am/pm marker switches "h" to the 12-hour clock, but "H" keeps 24 hours beside it, as in
    // "13:05 P". Near day 45106 a double moves in steps of about 0.6 microseconds, so .999 comes
    // out right only if the time is rounded to the millisecond, not cut.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", at(2023, 6, 29, 23, 59, 59, 999), "2023-06-29 23:59:59.999"},
        {"yyyy-mm-dd hh:nn:ss.zzz", at(2023, 6, 29, 0, 0, 0, 1), "2023-06-29 00:00:00.001"},
        {"h:nn ampm", at(2023, 6, 29), "12:00 AM"},
        {"h:nn ampm", at(2023, 6, 29, 11, 59), "11:59 AM"},
        {"h:nn ampm", at(2023, 6, 29, 12), "12:00 PM"},
        {"h:nn am/pm", at(2023, 6, 29, 13, 5), "1:05 pm"},
        {"H:nn A/P", at(2023, 6, 29, 13, 5), "13:05 P"},
        {"d/m/yy h:m z", at(2005, 1, 2, 3, 4, 5, 6), "2/1/05 3:4 6"},
        {"dd/mm/yyyy", at(50, 1, 2), "02/01/0050"},
        {"ddd mmm", at(2023, 6, 29), "Thu Jun"},
        {"hh mmm t", at(2023, 6, 29, 7), "07 Jun"},
        // Minutes only right after an hour: a later "mm" is the month again.
        {"h:mm mm/dd", at(2023, 6, 29, 7, 5), "7:05 06/29"},
        {"hh:nn:ss mm/dd", at(2023, 6, 29, 7, 5, 9), "07:05:09 06/29"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(QLatin1String(c.format), c.days, en), QLatin1String(c.text)) << c.format;
}
