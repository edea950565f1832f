#pragma once

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace vorn {

// The eight decimal digits of n < 10^8 as the eight bytes of a word, the first digit lowest: the
// two halves of four digits, then their pairs, then the single digits, each step on all lanes of
// the word at once (x * 10486 >> 20 is x / 100 below 10^4, x * 103 >> 10 is x / 10 below 100).
inline std::uint64_t eightDigits(std::uint32_t n)
{
    std::uint64_t x = (n / 10000) | (std::uint64_t(n % 10000) << 32);
    std::uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007Full;
    x = q | ((x - q * 100) << 16);
    q = ((x * 103) >> 10) & 0x000F000F000F000Full;
    x = q | ((x - q * 10) << 8);
    return x + 0x3030303030303030ull;
}

// Writes the decimal text of value at d ("-" and the digits, no leading zeros) and returns its
// end; needs 24 bytes of room, of which it may use all.
inline char* writeDecimal(std::int64_t value, char* d)
{
    if constexpr (std::endian::native == std::endian::little) {
        *d = '-';
        d += value < 0;
        const std::uint64_t u = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
        // The digits of the leading part without its leading zeros (at least one digit).
        const auto leading = [](std::uint32_t n, char* o) {
            const std::uint64_t w = eightDigits(n);
            const int zeros = n == 0 ? 7 : std::countr_zero(w - 0x3030303030303030ull) / 8;
            const std::uint64_t shifted = w >> (8 * zeros);
            std::memcpy(o, &shifted, 8);
            return o + 8 - zeros;
        };
        if (u < 100000000)
            return leading(std::uint32_t(u), d);
        if (u < 10000000000000000ull) {
            d = leading(std::uint32_t(u / 100000000), d);
            const std::uint64_t low = eightDigits(std::uint32_t(u % 100000000));
            std::memcpy(d, &low, 8);
            return d + 8;
        }
        return std::to_chars(d, d + 23, u).ptr;
    }
    return std::to_chars(d, d + 24, value).ptr;
}

} // namespace vorn
