#include "core/DateTimeText.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

constexpr double kDay = 86400.0;

} // namespace

TEST(DateTimeText, DateTimeToStrWithTheEnglishDefaults)
{
    const FormatSettings en = FormatSettings::invariant();
    struct Case {
        double days;
        const char* text;
    };
    const Case cases[] = {
        {0, "12/30/1899"},
        {45106, "6/29/2023"},
        {45106.5, "6/29/2023 12:00:00 PM"},
        {45106 + (14 * 3600 + 5 * 60 + 7) / kDay, "6/29/2023 2:05:07 PM"},
        {45106 + 0.001 / kDay, "6/29/2023 12:00:00 AM"},
        {45106 + (23 * 3600 + 59 * 60 + 59) / kDay, "6/29/2023 11:59:59 PM"},
        {-1.25, "12/29/1899 6:00:00 AM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToStr(c.days, en), QLatin1String(c.text)) << c.days;
        if (c.days >= 0) {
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
    EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss.zzz"), 45106 + 0.25 / kDay, de), QStringLiteral("2023-06-29T00:00:00.250"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d mmmm yy"), 45106, de), QStringLiteral("Thursday 29 June 23"));
}

TEST(DateTimeText, TextThatIsNoDateIsAConversionError)
{
    const FormatSettings en = FormatSettings::invariant();
    for (const char* bad : {"", "x", "13/45/2023", "6/29/2023 25:00:00", "6/29", "6/29/2023 13:00:00 PM"}) {
        try {
            StrToDateTime(QLatin1String(bad), en);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("'%1' is not a valid date and time").arg(QLatin1String(bad)));
        }
    }
}
