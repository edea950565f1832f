#include "json/VornJSONFloat.h"

#include "core/FloatText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorn {

namespace {

// Digits of |value| rounded to 15 significant digits, without trailing zeros, and the decimal
// exponent of the first digit. False when only the exact value can decide the rounding.
bool roundedDigits(double value, char* digits, int& count, int& exponent)
{
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    const char* const end = res.ptr;
    if (*p == '-')
        ++p;
    int n = 0;
    digits[n++] = *p++;
    if (*p == '.') {
        ++p;
        while (p < end && *p != 'e')
            digits[n++] = *p++;
    }
    ++p; // 'e'
    int e = 0;
    std::from_chars(*p == '+' ? p + 1 : p, end, e);

    if (n > 15) {
        // The shortest digits lie within 1.2 units of the 16th digit of the exact value, so
        // they round the same way unless the dropped part is near one half.
        const int dropped = (digits[15] - '0') * 10 + (n > 16 ? digits[16] - '0' : 0);
        if (dropped >= 38 && dropped <= 62)
            return false;
        n = 15;
        if (dropped > 50) {
            int i = 14;
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                digits[0] = '1';
                n = 1;
                ++e;
            }
        }
    }
    while (n > 1 && digits[n - 1] == '0')
        --n;
    count = n;
    exponent = e;
    return true;
}

// Values that are a whole number of millionths or coarser: n / 10^k that gives back exactly the
// value is a decimal of at most 15 digits that reads back as the value, so it is also the
// value rounded to 15 digits.
bool decimalDigits(double value, char* digits, int& count, int& exponent)
{
    static constexpr double kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    const double a = std::fabs(value);
    for (int k = 0; k < 7; ++k) {
        const double scaled = a * kPow10[k];
        if (scaled >= 1e15)
            return false;
        const double n = std::nearbyint(scaled);
        if (n / kPow10[k] != a)
            continue;
        if (n == 0)
            return false;
        char text[24];
        const int len = int(std::to_chars(text, text + sizeof text, std::uint64_t(n)).ptr - text);
        int nd = len;
        while (nd > 1 && text[nd - 1] == '0')
            --nd;
        std::memcpy(digits, text, size_t(nd));
        count = nd;
        exponent = len - 1 - k;
        return true;
    }
    return false;
}

} // namespace

int formatJSONFloat(double value, char* buf, char decimalSeparator)
{
    // Zero, subnormals (whose digits say less), not-a-number and the infinities.
    if (!std::isnormal(value))
        return formatFloat(value, buf, decimalSeparator);
    char digits[24];
    int nd = 0;
    int exponent = 0;
    if (!decimalDigits(value, digits, nd, exponent) && !roundedDigits(value, digits, nd, exponent))
        return formatFloat(value, buf, decimalSeparator);

    char* o = buf;
    if (value < 0)
        *o++ = '-';
    if (exponent >= -4 && exponent < 15) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; ++i)
                *o++ = i < nd ? digits[i] : '0';
            if (nd > exponent + 1) {
                *o++ = decimalSeparator;
                for (int i = exponent + 1; i < nd; ++i)
                    *o++ = digits[i];
            }
        } else {
            *o++ = '0';
            *o++ = decimalSeparator;
            for (int i = 0; i < -exponent - 1; ++i)
                *o++ = '0';
            for (int i = 0; i < nd; ++i)
                *o++ = digits[i];
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = decimalSeparator;
            for (int i = 1; i < nd; ++i)
                *o++ = digits[i];
        }
        *o++ = 'E';
        if (exponent < 0) {
            *o++ = '-';
            exponent = -exponent;
        }
        o = std::to_chars(o, buf + kFloatTextMax, exponent).ptr;
    }
    return int(o - buf);
}

} // namespace vorn
