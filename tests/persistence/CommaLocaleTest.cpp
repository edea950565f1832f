// Texts whose form does not follow the locale, under a locale with a decimal comma. The process
// runs under the locale its environment names (de_DE.UTF-8); main does not pin it.

#include "OwnLogServer.h"
#include "PersistenceSupport.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "logging/LinkLogger.h"
#include "logging/LiveWatches.h"
#include "logging/LogLink.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

using namespace ptest;
using namespace vorn;

// Guards the meaning of the other tests: under a locale with a decimal point they would pass
// without proving anything. The snprintf check shows that the C library really writes the comma,
// the rest that the process settings picked up the locale's separators.
TEST(CommaLocale, IsInForce)
{
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "de_DE.UTF-8 missing: run scripts/install-deps";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");
    const FormatSettings& s = processFormatSettings();
    EXPECT_EQ(s.decimalSeparator, u',');
    EXPECT_EQ(s.thousandSeparator, u'.');
    EXPECT_EQ(s.dateSeparator, u'.');
    EXPECT_EQ(s.timeSeparator, u':');
}

TEST(CommaLocale, FacadeFormatText)
{
    struct Case {
        const char* format;
        QVariantList args;
        const char* text;
    };
    // Grouping and currency must come out as 1,234.50 and $ here, though this locale swaps the
    // comma and the point. The -1 under %x yields eight digits, the width of a 32-bit value.
    const Case cases[] = {
        {"%e", {1000.0}, "1.00000000000000E+03"},
        {"%.2f|%g", {1234.5, 0.25}, "1234.50|0.25"},
        {"%n|%m", {1234567.891, -1234.5}, "1,234,567.89|-$1,234.50"},
        {"%x", {-1}, "FFFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VornLog::formatText(QString::fromLatin1(c.format), c.args), QString::fromLatin1(c.text)) << c.format;
    EXPECT_EQ(fixedText(2.5, 2), QStringLiteral("2.50"));
    // 1.0e20 lies beyond the range of 64-bit integers (about 1.8e19), so all 21 digits can't come
    // from a detour through one.
    EXPECT_EQ(fixedText(1.0e20, 1), QStringLiteral("100000000000000000000.0"));
}

TEST(CommaLocale, FloatText)
{
    EXPECT_EQ(floatToText(0.1, u'.'), QStringLiteral("0.1"));
    EXPECT_EQ(floatToText(1.5e-7, u'.'), QStringLiteral("1.5E-7"));
    double d = 0;
    ASSERT_TRUE(textToFloat(u"2.5", d, u'.'));
    EXPECT_EQ(d, 2.5);
    // 1e-400 is smaller than the smallest positive double (about 4.9e-324). Such underflow counts
    // as a successful read of zero, not as a failure.
    ASSERT_TRUE(textToFloat(u"1e-400", d, u'.'));
    EXPECT_EQ(d, 0.0);
}

TEST(CommaLocale, ObjectJsonNumbers)
{
    SettingsGuard guard;
    TEdges out;
    out.A = 1.5;
    out.Values->items = {0.25, 0.0};
    const QString text = saveText(&out);
    // A decimal comma would break the JSON: 0.25 written as 0,25 would read as two list items.
    EXPECT_TRUE(text.contains(QStringLiteral("\"A\":1.5,"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[0.25,0]"))) << text.toStdString();
    TEdges in;
    // Numbers in quotes are accepted beside bare ones, both for a property and inside a list.
    loadText(&in, QStringLiteral(R"({"$type":"TEdges","A":"2.75","Values":[0.5,"1e-400",3.5E2]})"));
    EXPECT_EQ(in.A, 2.75);
    EXPECT_EQ(in.Values->items, (QList<double>{0.5, 0.0, 350.0}));
}

TEST(CommaLocale, WireRecord)
{
    const QByteArray record = TvlLinkLogger::encodeRecord(QStringLiteral("pi = 3.25"), 3, 1, QStringLiteral("app"),
                                                          1.5, 0, {}, QStringLiteral("C"), 2.0, {});
    // Text goes out behind its length (09 for the nine characters of "pi = 3.25"), and doubles as
    // eight raw little-endian bytes, 1.5 being 3ff8000000000000. No separator is involved there,
    // and the point inside the text stays untouched.
    QByteArray expected = QByteArray::fromHex("0a09") + "pi = 3.25";
    expected += QByteArray::fromHex("1006" "1d01000000" "2500000000" "2a03617070" "31000000000000f83f" "3800"
                                    "4a0143" "510000000000000040");
    EXPECT_EQ(record.toHex(), expected.toHex());
    TvlLiveWatchesMessage watches;
    // 2.0 / 3 is rounded to three decimals, giving 0.667 with a point.
    watches.Add(QStringLiteral("ratio"), 2.0 / 3, 3);
    EXPECT_EQ(watches.GetWatches().value(0).Value, QStringLiteral("0.667"));
}

int main(int argc, char** argv)
{
    // A C program starts in the "C" locale, which has a decimal point; the empty name switches to
    // the one from the environment.
    std::setlocale(LC_ALL, "");
    QCoreApplication app(argc, argv);
    vorn::test::useOwnLogServer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
