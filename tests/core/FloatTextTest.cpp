/*
 * Checks the conversion between doubles and text in both directions. Fixed tables pin the exact
 * text of chosen values, and random sweeps compare vorn::formatFloat with the floatref routines,
 * which reach the same text another way. The parsing tests cover textToFloat and
 * roundedMaxToDouble, including what they refuse. Where floatToText gets no separator it takes the
 * one in force on the calling thread, so those checks expect a process whose settings use a point.
 */
#include "core/FloatText.h"
#include "core/FormatSettings.h"

#include "FloatTextReference.h"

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
    // Fixed notation covers 0.0001 up to 999999999999999, and values outside it get an exponent.
    // Rounding to 15 digits comes before that choice: 999999999999999.5 rounds to 10^15 and so
    // reads 1E15, while 999999999999999.4 rounds down and stays fixed. Negative zero loses its
    // sign.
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
    // The separator is passed explicitly, so this table holds whatever settings the thread has.
    for (const Case& c : cases)
        EXPECT_EQ(floatToText(c.value, u'.'), QString::fromLatin1(c.text)) << c.text;
}

TEST(FloatText, DecimalSeparatorComesFromTheThreadsSettings)
{
    EXPECT_EQ(floatToText(0.1), QStringLiteral("0.1"));
    {
        // The override lasts until the end of its block and applies to this thread alone.
        vorn::FormatOverride comma(u',', u'.');
        EXPECT_EQ(floatToText(0.1), QStringLiteral("0,1"));
        EXPECT_EQ(floatToText(1.5e-7), QStringLiteral("1,5E-7"));
        // Another thread keeps the process-wide settings.
        QString other;
        // The join on the same line makes sure other is written before it is compared.
        std::thread([&] { other = floatToText(0.1); }).join();
        EXPECT_EQ(other, QStringLiteral("0.1"));
        {
            // Overrides nest: when this one ends, the comma of the enclosing override must return,
            // not the process-wide point.
            vorn::FormatOverride dot(u'.', u',');
            EXPECT_EQ(floatToText(0.1), QStringLiteral("0.1"));
        }
        EXPECT_EQ(floatToText(0.1), QStringLiteral("0,1"));
    }
    EXPECT_EQ(floatToText(0.1), QStringLiteral("0.1"));
}

TEST(FloatText, ProcessSettingsUnderTheCLocaleAreUsEnglish)
{
    // Holds only when the test process runs under the C locale; the point expected elsewhere
    // without an override rests on the same settings.
    const vorn::FormatSettings& s = vorn::processFormatSettings();
    EXPECT_EQ(s.decimalSeparator, u'.');
    EXPECT_EQ(s.thousandSeparator, u',');
    EXPECT_EQ(s.shortDateFormat, QStringLiteral("M/d/yyyy"));
    EXPECT_EQ(s.longTimeFormat, QStringLiteral("h:mm:ss AMPM"));
}

TEST(FloatText, ParsesWhatItWrites)
{
    // Each value here has at most 15 significant digits, so its text loses nothing. A value such
    // as 1.0 / 3 would not fit this list, because its text drops digits. Writing and reading must
    // use the same separator.
    for (double v : {0.0, 0.5, 1e-5, 1.5e-7, 1e15, -123.456, 1.23456789012346e17}) {
        double back = 0;
        ASSERT_TRUE(vorn::textToFloat(floatToText(v, u','), back, u',')) << v;
        EXPECT_DOUBLE_EQ(back, v);
    }
    double v = 0;
    // With a comma as separator the point is refused, not skipped or taken as an alternative.
    EXPECT_FALSE(vorn::textToFloat(u"1.5", v, u','));
    EXPECT_FALSE(vorn::textToFloat(u"", v, u'.'));
    EXPECT_FALSE(vorn::textToFloat(u"12abc", v, u'.'));
    ASSERT_TRUE(vorn::textToFloat(u"-INF", v, u'.'));
    // isinf alone would accept positive infinity too, so the sign is checked as well.
    EXPECT_TRUE(std::isinf(v) && v < 0);
}

TEST(FloatText, DigitsMatchTheExactlyRoundedOnes)
{
    // The text must be the one made from the exactly rounded digits, digit for digit.
    std::mt19937_64 random(20261217);
    // Values at the notation borders, at the ends of the double range, and at or near a tie in the
    // 16th digit, where a digit routine is most likely to round differently.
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
        // A random pattern with all exponent bits set is a NaN or an infinity, which has no digits
        // to compare.
        if (std::isfinite(bits))
            values.push_back(bits);
        // The remainder is made signed before the subtraction, which would otherwise wrap around
        // in unsigned arithmetic. The numerator runs from -1000000 to 999999, and the added 1
        // keeps the divisor from being zero.
        values.push_back(double(std::int64_t(random() % 2000000) - 1000000) / double(1 + random() % 1000));
        // An integer of up to 17 digits times 10^-20 to 10^19, so there are often more digits than
        // the 15 kept and rounding is exercised on both sides of the notation borders.
        values.push_back(double(random() % 100000000000000000ull) * std::pow(10.0, int(random() % 40) - 20));
    }
    int mismatches = 0;
    for (double v : values) {
        // floatref needs at least 32 bytes, so kFloatTextMax must not be smaller than that.
        char expected[vorn::kFloatTextMax], got[vorn::kFloatTextMax];
        const int ne = floatref::formatFloatExact(v, expected, '.');
        const int ng = vorn::formatFloat(v, got, '.');
        // The count goes up only when the texts differ, because && skips the increment otherwise.
        // The first four mismatches are printed, and the rest are only counted.
        if (std::string(expected, size_t(ne)) != std::string(got, size_t(ng)) && ++mismatches < 5)
            ADD_FAILURE() << std::string(expected, size_t(ne)) << " != " << std::string(got, size_t(ng));
    }
    EXPECT_EQ(mismatches, 0);
}

namespace {

// Builds the string from the returned length, so it doesn't depend on a terminating null in the
// buffer.
std::string formattedText(double v, char sep = '.')
{
    char buf[vorn::kFloatTextMax];
    return std::string(buf, size_t(vorn::formatFloat(v, buf, sep)));
}

std::string referenceText(double v, char sep = '.')
{
    // 32 bytes is the least the reference routine asks for.
    char buf[32];
    return std::string(buf, size_t(floatref::formatFloat(v, buf, sep)));
}

double fromBits(std::uint64_t bits)
{
    double d;
    // Copying the bytes keeps the bit pattern exactly; a cast would convert the integer's value
    // instead.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace

// Edge values and their texts, from formatFloat and from the reference routine.
TEST(FloatText, EdgeValuesKeepTheirText)
{
    using L = std::numeric_limits<double>;
    struct Case {
        double value;
        const char* text;
    };
    // Exact ties go to the even digit: 123456789012345.5 ends in 6 and 123456789012344.5 in 4.
    // Trailing zeros are dropped after rounding: 4503599627370496 becomes 4.50359962737050 and is
    // written 4.5035996273705E15. The largest subnormal and L::min() share one text, as they
    // differ only beyond the 15th digit.
    const Case cases[] = {
        {1.0, "1"},
        {-1.0, "-1"},
        {7.0, "7"},
        {10.0, "10"},
        {123456789.0, "123456789"},
        {1e14, "100000000000000"},
        {-123456789012345.0, "-123456789012345"},
        {100000000.0, "100000000"},
        {99999999.0, "99999999"},
        {4503599627370496.0, "4.5035996273705E15"},
        {-9007199254740992.0, "-9.00719925474099E15"},
        {99999999999999.0, "99999999999999"},
        {999999999999999.0, "999999999999999"},
        {999999999999999.4, "999999999999999"},
        {999999999999999.5, "1E15"},
        {1e15, "1E15"},
        {1e15 + 1, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e16, "1E16"},
        {12345678901234567.0, "1.23456789012346E16"},
        {1e17, "1E17"},
        {-1e17, "-1E17"},
        {1.5e17, "1.5E17"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {-0.0001, "-0.0001"},
        {9.99999999999999e-5, "9.99999999999999E-5"},
        {9.999999999999999e-5, "0.0001"},
        {0.001, "0.001"},
        {0.5, "0.5"},
        {2.5, "2.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {100.0 / 3.0, "33.3333333333333"},
        {123456789012345.5, "123456789012346"},
        {123456789012344.5, "123456789012344"},
        {0.0, "0"},
        {-0.0, "0"},
        {L::max(), "1.79769313486232E308"},
        {-L::max(), "-1.79769313486232E308"},
        {L::min(), "2.2250738585072E-308"},
        {L::denorm_min(), "4.94065645841247E-324"},
        {-L::denorm_min(), "-4.94065645841247E-324"},
        {fromBits(0x000FFFFFFFFFFFFFull), "2.2250738585072E-308"},
        {fromBits(0x0000000000000010ull), "7.90505033345994E-323"},
        {1e-5, "1E-5"},
        {1e100, "1E100"},
        {1e-100, "1E-100"},
        {1e22, "1E22"},
        {1e23, "1E23"},
        {L::quiet_NaN(), "NAN"},
        {L::infinity(), "INF"},
        {-L::infinity(), "-INF"},
    };
    // Both routines are held to the literal text, so an error they had in common would still show.
    for (const Case& c : cases) {
        EXPECT_EQ(formattedText(c.value), c.text) << c.text;
        EXPECT_EQ(referenceText(c.value), c.text) << c.text;
    }
    // The separator in force takes the place of the point, in both notations.
    EXPECT_EQ(formattedText(-42.25, ','), "-42,25");
    EXPECT_EQ(formattedText(1.5e-7, ','), "1,5E-7");
    EXPECT_EQ(formattedText(0.00012345, ','), "0,00012345");
    EXPECT_EQ(formattedText(1e15, ','), "1E15");
}

// Ten million doubles of every kind: random bit patterns (every exponent, subnormals included),
// random decimal fractions and random integers scaled across the fixed/scientific borders.
TEST(FloatText, TenMillionRandomDoublesKeepTheirText)
{
    // The fixed seed gives the same generator output on each run, so a mismatch can be reproduced.
    std::mt19937_64 random(0x5EED2026);
    int mismatches = 0;
    constexpr int kCount = 10000000;
    for (int i = 0; i < kCount; ++i) {
        double v;
        switch (i % 4) {
        case 0:
            // NaN and infinity are not filtered out here; comparing texts instead of values lets a
            // NaN match itself.
            v = fromBits(random());
            break;
        case 1:
            v = double(std::int64_t(random() % 2000000000) - 1000000000) / double(1 + random() % 100000);
            break;
        case 2:
            v = double(random() % 100000000000000000ull) * std::pow(10.0, int(random() % 44) - 22);
            break;
        default:
            // The mask clears the 11 exponent bits and keeps the sign and the 52 fraction bits,
            // which leaves a subnormal or, if the fraction is zero, a zero.
            v = fromBits(random() & 0x800FFFFFFFFFFFFFull); // subnormal
            break;
        }
        // 16 is a multiple of 4, so the comma falls on a quarter of the case 0 values and on no
        // others.
        const char sep = i % 16 == 0 ? ',' : '.';
        const std::string got = formattedText(v, sep);
        const std::string want = referenceText(v, sep);
        if (got != want && ++mismatches < 5)
            ADD_FAILURE() << want << " != " << got;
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
    // Too large a number is refused instead of becoming infinity, while one too small succeeds as
    // zero. Blanks around the number, a leading plus and either case of the exponent letter are
    // accepted. The value in a refused row is only a filler.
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
        // No row expects -1, so a call that reports success without storing a result fails the
        // comparison.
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
    // Fifteen digits round the largest double up, to 1.79769313486232E308, which lies beyond the
    // double range. roundedMaxToDouble accepts that one number in any spelling, so
    // 179769313486232E294 passes because 14 more places make the exponent 308. Other numbers are
    // refused, even 1.79769313486232E307, which is an ordinary double.
    const Case cases[] = {
        {"1.79769313486232E308", u'.', true, kMax},
        {"-1.79769313486232e+308", u'.', true, -kMax},
        {" 1,797693134862320E308 ", u',', true, kMax},
        {"179769313486232E294", u'.', true, kMax},
        {"0.0179769313486232E310", u'.', true, kMax},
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
