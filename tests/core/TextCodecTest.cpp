#include "core/TextCodec.h"

#include <gtest/gtest.h>

using vorn::decodeText;
using vorn::encodeText;

TEST(TextCodec, DecodesUtf8AndFallsBackToWindows1252PerByte)
{
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("plain")},
        {"", QString()},
        {"\xC3\xA9", QStringLiteral("\u00E9")},                      // valid UTF-8
        {"\xE9", QStringLiteral("\u00E9")},                          // lone Latin-1 byte
        {"caf\xE9 ok", QStringLiteral("caf\u00E9 ok")},
        {"\x80\x92\x99", QStringLiteral("\u20AC\u2019\u2122")},                // Windows-1252 high range
        {"\xC0\x80", QStringLiteral("\u00C0\u20AC")},                // overlong: byte by byte
        {"\xED\xA0\x80", QStringLiteral("\u00ED\u00A0\u20AC")},      // encoded surrogate
        {"\xE2\x82", QStringLiteral("\u00E2\u201A")},                // truncated at the end
        {"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")}, // four bytes: a surrogate pair
        {"\xF4\x90\x80\x80", QStringLiteral("\u00F4\u0090\u20AC\u20AC")}, // above U+10FFFF
        {"a\xC3\xA9\xE9z", QStringLiteral("a\u00E9\u00E9z")},
        // The first and last code point of each sequence length, and one past each end.
        {"\x7F\xC2\x80", QStringLiteral("\u007F\u0080")},
        {"\xDF\xBF\xE0\xA0\x80", QStringLiteral("\u07FF\u0800")},
        {"\xE0\x9F\xBF", QStringLiteral("\u00E0\u0178\u00BF")},            // U+07FF in three bytes
        {"\xED\x9F\xBF\xEE\x80\x80", QStringLiteral("\uD7FF\uE000")},       // around the surrogates
        {"\xEF\xBF\xBF", QStringLiteral("\uFFFF")},
        {"\xF0\x90\x80\x80", QString::fromUtf16(u"\U00010000")},
        {"\xF0\x8F\xBF\xBF", QStringLiteral("\u00F0\u008F\u00BF\u00BF")}, // U+FFFF in four bytes
        {"\xF4\x8F\xBF\xBF", QString::fromUtf16(u"\U0010FFFF")},
        {"\xF8\x88\x80\x80\x80", QStringLiteral("\u00F8\u02C6\u20AC\u20AC\u20AC")}, // no five-byte form
        {"\xC3", QStringLiteral("\u00C3")},
        {"\xC3z", QStringLiteral("\u00C3z")},
        // Windows-1252 at the ends of its high range; its undefined places stay C1 controls.
        {"\x80\x81\x9F\xA0", QStringLiteral("\u20AC\u0081\u0178\u00A0")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeText(c.bytes), c.text) << c.bytes.toHex().constData();
}

TEST(TextCodec, EncodesUtf8AndRoundTrips)
{
    const QString s = QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(encodeText(s), s.toUtf8());
    EXPECT_EQ(decodeText(encodeText(s)), s);
    // An unpaired surrogate cannot be encoded; it becomes "?".
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QString(QChar(0xD800)), "?"},
        {QString(QChar(0xDFFF)), "?"},                      // the last low surrogate, alone
        {QString(QChar(0xDC00)) + QChar(0xD800), "??"},     // low before high
        {QString(QChar(0xD800)) + QChar(0xD800) + QChar(0xDC00), "?\xF0\x90\x80\x80"},
        {QString(QChar(0xDBFF)) + QChar(0xDFFF), "\xF4\x8F\xBF\xBF"},
        {QString(QChar(0x7F)) + QChar(0x80), "\x7F\xC2\x80"},
        {QString(QChar(0x7FF)) + QChar(0x800), "\xDF\xBF\xE0\xA0\x80"},
        {QString(QChar(0xFFFF)), "\xEF\xBF\xBF"},
        {QString(QChar(0)), QByteArray(1, '\0')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeText(c.text), c.bytes) << c.bytes.toHex().constData();
}

TEST(TextCodec, FileNamesKeepEveryByteAsALoneSurrogate)
{
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"plain.txt", QStringLiteral("plain.txt")},
        {"", QString()},
        {"\xC3\xA9", QStringLiteral("\u00E9")},                           // valid UTF-8
        {"caf\xE9", QStringLiteral("caf") + QChar(0xDCE9)},              // lone byte
        {"\x80\xFF", QString(QChar(0xDC80)) + QChar(0xDCFF)},
        {"\xC0\x80", QString(QChar(0xDCC0)) + QChar(0xDC80)},            // overlong
        {"\xED\xB3\xA9", QString(QChar(0xDCED)) + QChar(0xDCB3) + QChar(0xDCA9)}, // encoded surrogate
        {"\xE2\x82", QString(QChar(0xDCE2)) + QChar(0xDC82)},            // cut short
        {"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},    // a surrogate pair
        {"\xF4\x8F\xBF\xBF", QString::fromUtf16(u"\U0010FFFF")},           // the last pair
        {"a\xC3\xA9\xE9z", QStringLiteral("a\u00E9") + QChar(0xDCE9) + u'z'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(vorn::decodeFileName(c.bytes), c.text);
        QByteArray back;
        EXPECT_TRUE(vorn::encodeFileName(c.text, back));
        EXPECT_EQ(back, c.bytes);
    }
    // Every byte pair survives the round trip.
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; b += 7) {
            const char raw[] = {char(a), char(b), char(0xE9)};
            const QByteArray bytes(raw, 3);
            QByteArray back;
            ASSERT_TRUE(vorn::encodeFileName(vorn::decodeFileName(bytes), back));
            ASSERT_EQ(back, bytes);
        }
    }
}

TEST(TextCodec, TextsThatNameNoFile)
{
    const QString refused[] = {
        QStringLiteral("keep.txt") + QChar(0) + QStringLiteral("..."),
        QString(QChar(0)),
        QString(QChar(0xD800)) + u'x',   // a lone high surrogate
        QString(QChar(0xDC41)),          // a low surrogate that stands for no byte
        QStringLiteral("x") + QChar(0xDBFF),
    };
    for (const QString& text : refused) {
        QByteArray out("old");
        EXPECT_FALSE(vorn::encodeFileName(text, out)) << text.toUtf8().toHex().constData();
        EXPECT_TRUE(out.isEmpty());
    }
    // A name that is part of a longer text ends where its view ends: a high surrogate at its end
    // pairs with nothing past it.
    const QString path = QStringLiteral("x") + QChar(0xDBFF) + QChar(0xDFFF);
    QByteArray out;
    EXPECT_FALSE(vorn::encodeFileName(QStringView(path).left(2), out));
    EXPECT_TRUE(vorn::encodeFileName(QStringView(path).left(1), out));
    EXPECT_EQ(out, "x");
}
