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
    const QString lone(QChar(0xD800));
    EXPECT_EQ(encodeText(lone), QByteArray("?"));
}
