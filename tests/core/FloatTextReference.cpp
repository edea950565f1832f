// A second float text routine, made another way (exact digits where needed, two faster paths
// otherwise), that formatFloat must match byte for byte.
#include "FloatTextReference.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace floatref {

namespace {

// The digits and decimal exponent of |value| in scientific notation: exactly rounded to
// precision + 1 digits, or the shortest that read back as the value when precision is negative.
// Returns the number of digits.
int scientificDigits(double value, int precision, char* digits, int& exponent)
{
    char buf[40];
    const auto res = precision < 0
        ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific)
        : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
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
    exponent = 0;
    std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
    return n;
}

// Digits of |value| rounded to 15 significant digits, without trailing zeros, and the decimal
// exponent of the first digit, from the exactly rounded scientific text.
void exactDigits(double value, char* digits, int& count, int& exponent)
{
    int nd = scientificDigits(value, 14, digits, exponent);
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;
    count = nd;
}

// Digits of |value| rounded to 15 significant digits, without trailing zeros, and the decimal
// exponent of the first digit. False when only the exact value can decide the rounding.
bool roundedDigits(double value, char* digits, int& count, int& exponent)
{
    int e = 0;
    int n = scientificDigits(value, -1, digits, e);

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

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 15 decimal digits of n, 10^14 <= n < 10^15.
void writeFifteenDigits(std::uint64_t n, char* out)
{
    std::uint32_t high = std::uint32_t(n / 100000000); // 7 digits
    std::uint32_t low = std::uint32_t(n % 100000000);  // 8 digits
    for (int i = 14; i >= 7; i -= 2) {
        const std::uint32_t pair = low % 100;
        low /= 100;
        out[i - 1] = kDigitPairs[pair * 2];
        out[i] = kDigitPairs[pair * 2 + 1];
    }
    out[6] = char('0' + high % 10);
    high /= 10;
    for (int i = 5; i >= 0; i -= 2) {
        const std::uint32_t pair = high % 100;
        high /= 100;
        out[i - 1] = kDigitPairs[pair * 2];
        out[i] = kDigitPairs[pair * 2 + 1];
    }
}

// Veltkamp split of x into a high and a low half of 26 bits each, x = high + low exactly.
inline void split(double x, double& high, double& low)
{
    const double t = 134217729.0 * x; // 2^27 + 1
    high = t - (t - x);
    low = x - high;
}

// The 15 digits from |value| * 10^k, 10^k exact (k <= 22) and the product kept exactly as the sum
// of two doubles; the rounding to an integer is then right unless the fraction is within 10^-9
// of one half. False when this cannot decide or the magnitude is outside that range.
bool scaledDigits(double value, char* digits, int& count, int& exponent)
{
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double a = std::fabs(value);
    int binaryExponent = 0;
    std::frexp(a, &binaryExponent);
    // floor(log10(a)), or one less
    int e = int(std::floor((binaryExponent - 1) * 0.30102999566398120));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int k = 14 - e;
        if (k < 0 || k > 22)
            return false;
        const double power = kPow10[k];
        const double product = a * power;
        if (product >= 1e15) {
            ++e;
            continue;
        }
        if (product < 1e14) {
            --e;
            continue;
        }
        // a * power == product + error exactly.
        double ah, al, ph, pl;
        split(a, ah, al);
        split(power, ph, pl);
        const double error = ((ah * ph - product) + ah * pl + al * ph) + al * pl;
        // Nearest integer: below 2^52, adding and taking away 2^52 rounds in the current mode.
        const double whole = (product + 4503599627370496.0) - 4503599627370496.0;
        const double fraction = (product - whole) + error; // about -0.56 .. 0.56
        if (std::fabs(std::fabs(fraction) - 0.5) < 1e-9)
            return false;
        std::uint64_t n = std::uint64_t(whole);
        if (fraction > 0.5)
            ++n;
        else if (fraction < -0.5)
            --n;
        if (n == 1000000000000000ull) {
            n = 100000000000000ull;
            ++e;
        }
        writeFifteenDigits(n, digits);
        int nd = 15;
        while (nd > 1 && digits[nd - 1] == '0')
            --nd;
        count = nd;
        exponent = e;
        return true;
    }
    return false;
}


// The text of the rounded digits: fixed or scientific by the exponent.
int layout(bool negative, const char* digits, int nd, int exponent, char* buf, char decimalSeparator)
{
    char* o = buf;
    if (negative)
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
        o = std::to_chars(o, buf + 32, exponent).ptr;
    }
    return int(o - buf);
}

// NAN, INF, -INF and zero; -1 for every other value.
int specialText(double value, char* buf)
{
    if (std::isnan(value)) {
        std::memcpy(buf, "NAN", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(buf, "-INF", 4);
            return 4;
        }
        std::memcpy(buf, "INF", 3);
        return 3;
    }
    if (value == 0) {
        buf[0] = '0';
        return 1;
    }
    return -1;
}

} // namespace

int formatFloat(double value, char* buf, char decimalSeparator)
{
    const int special = specialText(value, buf);
    if (special >= 0)
        return special;
    char digits[24];
    int nd = 0;
    int exponent = 0;
    // Subnormals carry fewer digits than the fast paths assume.
    if (!std::isnormal(value)
        || (!scaledDigits(value, digits, nd, exponent) && !roundedDigits(value, digits, nd, exponent)))
        exactDigits(value, digits, nd, exponent);
    return layout(value < 0, digits, nd, exponent, buf, decimalSeparator);
}

int formatFloatExact(double value, char* buf, char decimalSeparator)
{
    const int special = specialText(value, buf);
    if (special >= 0)
        return special;
    char digits[24];
    int nd = 0;
    int exponent = 0;
    exactDigits(value, digits, nd, exponent);
    return layout(value < 0, digits, nd, exponent, buf, decimalSeparator);
}

} // namespace floatref
