#include "core/DecimalDigits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string written(std::int64_t v)
{
    char buf[24];
    return std::string(buf, vorn::writeDecimal(v, buf));
}

std::string expected(std::int64_t v)
{
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

} // namespace

TEST(DecimalDigits, EightDigitsOfEveryPattern)
{
    // Every digit in every place, with and without leading zeros.
    for (std::uint32_t n : {0u, 1u, 9u, 10u, 99u, 100u, 9999u, 10000u, 12345678u, 87654321u, 99999999u, 10000001u}) {
        const std::uint64_t w = vorn::eightDigits(n);
        char text[9] = {};
        for (int i = 0; i < 8; ++i)
            text[i] = char(w >> (8 * i));
        char want[9];
        std::snprintf(want, sizeof want, "%08u", n);
        EXPECT_STREQ(text, want);
    }
}

TEST(DecimalDigits, IntegersAsToCharsWritesThem)
{
    using L = std::numeric_limits<std::int64_t>;
    std::vector<std::int64_t> values = {0, L::min(), L::max(), L::min() + 1, L::max() - 1};
    // Every power of ten and its neighbours, both signs: where the number of digits changes and
    // where the writer switches between its one-word, two-word and general forms.
    std::uint64_t p = 1;
    for (int k = 0; k <= 18; ++k, p *= 10) {
        for (std::uint64_t v : {p - 1, p, p + 1, 2 * p - 1, 9 * p, 10 * p - 1}) {
            if (v <= std::uint64_t(L::max()))
                values.insert(values.end(), {std::int64_t(v), -std::int64_t(v)});
        }
    }
    for (std::int64_t v = -100000; v <= 100000; ++v)
        values.push_back(v);
    std::mt19937_64 random(20261217);
    for (int i = 0; i < 1000000; ++i) {
        const std::uint64_t r = random();
        values.push_back(std::int64_t(r >> (r % 64))); // every length
    }
    int mismatches = 0;
    for (std::int64_t v : values) {
        if (written(v) != expected(v) && ++mismatches < 5)
            ADD_FAILURE() << expected(v) << " != " << written(v);
    }
    EXPECT_EQ(mismatches, 0);
}
