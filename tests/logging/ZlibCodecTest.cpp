/*
 * Round-trips byte arrays through zlibDeflate and zlibInflate and pins down when inflating yields
 * no value. The first test moves the output limit around the size of the data; the second cuts or
 * damages a packed stream. Both read the verdict from whether the returned optional holds a value.
 */
#include "logging/ZlibCodec.h"

#include <gtest/gtest.h>

using namespace vorn;

TEST(ZlibCodec, InflatesUpToTheLimitAndNoFurther)
{
    // 16 KiB is the size of one inflate step.
    const QByteArray step(16384, 'a');
    // 16 characters times 5000 make 80000 bytes: four full steps (65536) and a partly filled fifth
    // of 14464.
    const QByteArray mixed = QByteArray("0123456789abcdef").repeated(5000);
    struct Case {
        QByteArray data;
        qsizetype limit;
        bool accepted;
    };
    // The limit counts inflated bytes and is inclusive, so data of exactly that size passes and
    // one byte more yields nothing, even at a step boundary.
    const Case cases[] = {
        {"", 0, true},
        {"x", 0, false},
        {"x", 1, true},
        {step, step.size(), true},
        {step, step.size() - 1, false},
        {step + 'b', step.size() + 1, true},
        {step + 'b', step.size(), false},
        {mixed, mixed.size(), true},
        {mixed, mixed.size() - 1, false},
        {QByteArray(1 << 20, 'z'), 1 << 20, true},
        {QByteArray((1 << 20) + 1, 'z'), 1 << 20, false},
    };
    for (const Case& c : cases) {
        const QByteArray packed = zlibDeflate(c.data);
        ASSERT_FALSE(packed.isEmpty());
        const std::optional<QByteArray> out = zlibInflate(packed, c.limit);
        EXPECT_EQ(out.has_value(), c.accepted) << c.data.size() << " bytes, limit " << c.limit;
        if (out && c.accepted) {
            EXPECT_EQ(*out, c.data) << c.data.size();
        }
    }
}

TEST(ZlibCodec, RefusesWhatIsNoCompleteStream)
{
    // A zlib stream ends in a four-byte checksum, so index size() - 5 is the last byte before it.
    const QByteArray packed = zlibDeflate(QByteArray("hello, hello, hello"));
    const QByteArray cases[] = {
        {},
        packed.left(2),
        packed.chopped(1), // the checksum cut
        packed.chopped(4),
        QByteArray("not zlib at all"),
        packed.left(packed.size() - 5) + char(packed.at(packed.size() - 5) ^ 1) + packed.right(4),
    };
    for (const QByteArray& data : cases)
        EXPECT_FALSE(zlibInflate(data, 1 << 20).has_value()) << data.toHex().toStdString();
    // Bytes after the end of the stream are left alone.
    EXPECT_EQ(zlibInflate(packed + "tail", 1 << 20), QByteArray("hello, hello, hello"));
}
