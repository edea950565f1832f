#include "core/FloatText.h"
#include "core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using vorn::floatToText;

TEST(FloatText, GeneralFormWith15SignificantDigits)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {100, "100"},
        {-42.25, "-42.25"},
        {0.0001, "0.0001"},
        {1e-5, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {1e15, "1E15"},
        {999999999999999.0, "999999999999999"},
        {123456789012345678.0, "1.23456789012346E17"},
        {-2.5e-300, "-2.5E-300"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.1 + 0.2, "0.3"},
        {9.9999999999999999e14, "1E15"}, // rounds up into scientific range
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatToText(c.value, u'.'), QString::fromLatin1(c.text)) << c.text;
}

TEST(FloatText, DecimalSeparatorComesFromTheThreadsSettings)
{
    EXPECT_EQ(floatToText(0.1), QStringLiteral("0.1"));
    {
        vorn::FormatOverride comma(u',', u'.');
        EXPECT_EQ(floatToText(0.1), QStringLiteral("0,1"));
        EXPECT_EQ(floatToText(1.5e-7), QStringLiteral("1,5E-7"));
        // Another thread keeps the process-wide settings.
        QString other;
        std::thread([&] { other = floatToText(0.1); }).join();
        EXPECT_EQ(other, QStringLiteral("0.1"));
        {
            vorn::FormatOverride dot(u'.', u',');
            EXPECT_EQ(floatToText(0.1), QStringLiteral("0.1"));
        }
        EXPECT_EQ(floatToText(0.1), QStringLiteral("0,1"));
    }
    EXPECT_EQ(floatToText(0.1), QStringLiteral("0.1"));
}

TEST(FloatText, ProcessSettingsUnderTheCLocaleAreUsEnglish)
{
    const vorn::FormatSettings& s = vorn::processFormatSettings();
    EXPECT_EQ(s.decimalSeparator, u'.');
    EXPECT_EQ(s.thousandSeparator, u',');
    EXPECT_EQ(s.shortDateFormat, QStringLiteral("M/d/yyyy"));
    EXPECT_EQ(s.longTimeFormat, QStringLiteral("h:mm:ss AMPM"));
}

TEST(FloatText, ParsesWhatItWrites)
{
    for (double v : {0.0, 0.5, 1e-5, 1.5e-7, 1e15, -123.456, 1.23456789012346e17}) {
        double back = 0;
        ASSERT_TRUE(vorn::textToFloat(floatToText(v, u','), back, u',')) << v;
        EXPECT_DOUBLE_EQ(back, v);
    }
    double v = 0;
    EXPECT_FALSE(vorn::textToFloat(u"1.5", v, u','));
    EXPECT_FALSE(vorn::textToFloat(u"", v, u'.'));
    EXPECT_FALSE(vorn::textToFloat(u"12abc", v, u'.'));
    ASSERT_TRUE(vorn::textToFloat(u"-INF", v, u'.'));
    EXPECT_TRUE(std::isinf(v) && v < 0);
}
