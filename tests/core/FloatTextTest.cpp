#include "core/FloatText.h"
#include "core/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>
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
        {999999999999999.4, "999999999999999"},
        {999999999999999.5, "1E15"},
        {-0.0001, "-0.0001"},
        {9.99999999999999e-5, "9.99999999999999E-5"},
        {9.999999999999999e-5, "0.0001"}, // rounds up into fixed range
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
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

TEST(FloatText, FastDigitsMatchTheExactlyRoundedOnes)
{
    // The fast digit paths must give the exactly rounded text, digit for digit.
    std::mt19937_64 random(20261217);
    std::vector<double> values = {1e15, 999999999999999.5, 999999999999999.4, 0.0001, 9.99999999999999e-5,
                                  0.1 + 0.2, 1.0 / 3, 2.0 / 3, 123456789012345678.0, 5e-324,
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                  0.30000000000000004, 1.0000000000000002, 9.999999999999999e22,
                                  123456789012345.5, 123456789012344.5, 9.999999999999995, 0.1234567890123455,
                                  1.0000000000000005, 2.5e-8, 99999999999999.95, 1e-9, 1e22, 1e23};
    for (int i = 0; i < 100000; ++i) {
        double bits;
        const std::uint64_t r = random();
        std::memcpy(&bits, &r, sizeof bits);
        if (std::isfinite(bits))
            values.push_back(bits);
        values.push_back(double(std::int64_t(random() % 2000000) - 1000000) / double(1 + random() % 1000));
        values.push_back(double(random() % 100000000000000000ull) * std::pow(10.0, int(random() % 40) - 20));
    }
    int mismatches = 0;
    for (double v : values) {
        char expected[vorn::kFloatTextMax], got[vorn::kFloatTextMax];
        const int ne = vorn::formatFloatExact(v, expected, '.');
        const int ng = vorn::formatFloat(v, got, '.');
        if (std::string(expected, size_t(ne)) != std::string(got, size_t(ng)) && ++mismatches < 5)
            ADD_FAILURE() << std::string(expected, size_t(ne)) << " != " << std::string(got, size_t(ng));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FloatText, ReadsUpToTheLargestDoubleAndUnderflowsToZero)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    struct Case {
        const char* text;
        char16_t separator;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1.7976931348623157E308", u'.', true, kMax},
        {"1.7976931348623159E308", u'.', false, 0},
        {"1e400", u'.', false, 0},
        {"4.9406564584124654E-324", u'.', true, std::numeric_limits<double>::denorm_min()},
        {"1e-400", u'.', true, 0},
        {"-1,5e-400", u',', true, 0},
        {" +2,5E1 ", u',', true, 25},
        {"2,5,1", u',', false, 0},
        {"1e", u'.', false, 0},
        {"-", u'.', false, 0},
        {"+inf", u'.', true, HUGE_VAL},
        {"\u0661", u'.', false, 0}, // a digit outside ASCII
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(vorn::textToFloat(QString::fromUtf8(c.text), v, QChar(c.separator)), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(FloatText, TheLargestDoubleAsWrittenReadsBack)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    struct Case {
        const char* text;
        char16_t separator;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1.79769313486232E308", u'.', true, kMax},
        {"-1.79769313486232e+308", u'.', true, -kMax},
        {" 1,797693134862320E308 ", u',', true, kMax},
        {"179769313486232E294", u'.', true, kMax},
        {"1.797693134862321E308", u'.', false, 0},
        {"1.8E308", u'.', false, 0},
        {"1.79769313486232E307", u'.', false, 0},
        {"1.79769313486232E309", u'.', false, 0},
        {"1,79769313486232E308", u'.', false, 0},
        {"1.79769313486232E308x", u'.', false, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(vorn::roundedMaxToDouble(QString::fromUtf8(c.text), QChar(c.separator), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
