/*
 * Checks hex digits in both directions, and the upper-case text made from bytes.
 */
#include "core/HexDigit.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(HexDigit, BothWays)
{
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(hexDigitValue(char16_t(hexDigitChar(v))), int(v));
        EXPECT_EQ(hexDigitValue(char16_t(hexDigitChar(v, true))), int(v));
    }
    EXPECT_EQ(hexDigitChar(0xAB), 'B'); // only the low four bits
    EXPECT_EQ(hexDigitChar(10, true), 'a');
    // Most of these sit directly beside a digit range, where an off-by-one bound would show.
    for (char16_t c : {u'g', u'G', u'/', u':', u'@', u'`', u' ', u'\0', char16_t(0xFF10) /* fullwidth 0 */})
        EXPECT_EQ(hexDigitValue(c), -1) << int(c);
    // The explicit length keeps the leading zero byte from ending the data.
    EXPECT_EQ(hexText(QByteArray("\x00\x7f\x80\xff\x1a", 5)), QStringLiteral("007F80FF1A"));
    EXPECT_EQ(hexText(QByteArray()), QString());
}
