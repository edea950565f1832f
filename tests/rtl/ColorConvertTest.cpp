/*
 * Checks that TColor keeps red in its low byte: red 0x12, green 0x34, blue 0x56 make 0x563412.
 */
#include "rtl/ColorConvert.h"

#include <QVariant>

#include <gtest/gtest.h>

using namespace vorn;

TEST(ColorConvert, TColorIsBgrAndConvertsThroughQVariant)
{
    // Comes first because QVariant cannot turn a TColor into a QColor until the converters are
    // registered.
    registerColorConverters();
    const TColor red(0x0000FF);
    EXPECT_EQ(toQColor(red), QColor(255, 0, 0));
    EXPECT_EQ(toTColor(QColor(0x12, 0x34, 0x56)), TColor(0x563412));
    EXPECT_EQ(QVariant::fromValue(red).value<QColor>(), QColor(255, 0, 0));
}
