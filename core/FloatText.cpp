#include "FloatText.h"

#include "DecimalDigits.h"
#include "FormatSettings.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorn {

namespace {

// Where the fifteen digits are made inside the output: right of every byte the text puts before
// them, so the text is shaped in place, left to right.
constexpr int kDigitsAt = 9;

__extension__ typedef unsigned __int128 u128;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 15 decimal digits of n, 10^14 <= n < 10^15; writes out[-1] too.
inline void writeFifteenDigits(std::uint64_t n, char* out)
{
    std::uint32_t high = std::uint32_t(n / 100000000); // 7 digits
    std::uint32_t low = std::uint32_t(n % 100000000);  // 8 digits
    if constexpr (std::endian::native == std::endian::little) {
        // The high part as eight digits, its leading zero one place left of out.
        const std::uint64_t h = eightDigits(high), l = eightDigits(low);
        std::memcpy(out - 1, &h, 8);
        std::memcpy(out + 7, &l, 8);
        return;
    }
    for (int i = 14; i >= 7; i -= 2) {
        const std::uint32_t pair = low % 100;
        low /= 100;
        std::memcpy(out + i - 1, kDigitPairs + pair * 2, 2);
    }
    out[6] = char('0' + high % 10);
    high /= 10;
    for (int i = 5; i >= 0; i -= 2) {
        const std::uint32_t pair = high % 100;
        high /= 100;
        std::memcpy(out + i - 1, kDigitPairs + pair * 2, 2);
    }
}

// The digits of a value of 1E-8 up to 1E15 in exact integer arithmetic: with a = m * 2^q, the
// product m * 10^k (k = 14 - exponent, at most 22, below 2^127) shifted right by -q is a * 10^k,
// and the bits shifted out decide the rounding, halves to even, as std::to_chars rounds. False
// for values outside that range.
bool integerDigits(double a, char* digits, int& exponent)
{
    static constexpr std::uint64_t kPow10[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
        10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
        1000000000000000000ull, 10000000000000000000ull};
    constexpr std::uint64_t kLow = 100000000000000ull;   // 10^14
    constexpr std::uint64_t kHigh = 1000000000000000ull; // 10^15
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = int(bits >> 52) & 0x7FF;
    if (biased == 0)
        return false; // subnormal
    const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int q = biased - 1075;
    // floor(log10(2^(q + 52))): the exponent of a, or one less.
    int e = ((q + 52) * 78913) >> 18;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int k = 14 - e;
        if (k < 0 || k > 22 || q >= 0)
            return false;
        const int shift = -q;
        if (shift >= 127)
            return false;
        const u128 p10 = k <= 19 ? u128(kPow10[k])
                                              : u128(kPow10[19]) * kPow10[k - 19];
        const u128 x = u128(m) * p10;
        const u128 whole = x >> shift;
        if (whole >= kHigh) {
            ++e;
            continue;
        }
        if (whole < kLow)
            return false;
        const u128 rest = x & ((u128(1) << shift) - 1);
        const u128 half = u128(1) << (shift - 1);
        std::uint64_t n = std::uint64_t(whole);
        if (rest > half || (rest == half && (n & 1)))
            ++n;
        if (n == kHigh) {
            n = kLow;
            ++e;
        }
        writeFifteenDigits(n, digits);
        exponent = e;
        return true;
    }
    return false;
}

// The digits of any finite, non-zero value from std::to_chars (scientific, precision 14), which
// writes them exactly rounded, "d.dddddddddddddde[+-]xx[x]", one place left of digits; the first
// digit is then moved next to the others.
void charsDigits(double a, char* digits, char* end, int& exponent)
{
    char* const s = digits - 1;
    const char* const stop = std::to_chars(s, end, a, std::chars_format::scientific, 14).ptr;
    const char* const e = s + 17; // the exponent's sign, then at least two digits
    int x = 0;
    for (const char* p = e + 1; p < stop; ++p)
        x = x * 10 + (*p - '0');
    exponent = *e == '-' ? -x : x;
    s[1] = s[0];
}

// The number of the fifteen digits without the trailing zeros (the first digit is not zero).
inline int significantDigits(const char* digits)
{
    if constexpr (std::endian::native == std::endian::little) {
        // Digit 14 is the highest byte of the load at 7, digit 7 the highest of the load at 0.
        std::uint64_t high, low;
        std::memcpy(&high, digits + 7, 8);
        std::memcpy(&low, digits, 8);
        high ^= 0x3030303030303030ull;
        if (high != 0)
            return 15 - __builtin_clzll(high) / 8;
        low ^= 0x3030303030303030ull;
        return 8 - __builtin_clzll(low) / 8;
    } else {
        int nd = 15;
        while (nd > 1 && digits[nd - 1] == '0')
            --nd;
        return nd;
    }
}

// The text of a finite, non-zero value in out, from its fifteen digits at out + kDigitsAt: fixed
// notation when the exponent is -4 to 14, else "d.dddE[-]x"; no trailing zeros, no "+", no leading
// exponent zeros. The digits are taken in one load first; the fixed 16-byte copies may carry bytes
// past the text, which the length leaves out.
int shapeDigits(bool negative, int exponent, char* out, char decimalSeparator)
{
    char digits[32];
    std::memcpy(digits, out + kDigitsAt, sizeof digits);
    const int nd = significantDigits(digits);
    char* o = out;
    *o = '-';
    o += negative;
    if (exponent >= 0 && exponent < 15) {
        // Integer digits; the zeros of a short number are the digits' own trailing zeros.
        std::memcpy(o, digits, 16);
        o += exponent + 1;
        if (nd > exponent + 1) {
            *o++ = decimalSeparator;
            std::memcpy(o, digits + exponent + 1, 16);
            o += nd - exponent - 1;
        }
    } else if (exponent < 0 && exponent >= -4) {
        std::memcpy(o, "0.000000", 8);
        o[1] = decimalSeparator;
        o += 1 - exponent;
        std::memcpy(o, digits, 16);
        o += nd;
    } else {
        o[0] = digits[0];
        ++o;
        if (nd > 1) {
            *o++ = decimalSeparator;
            std::memcpy(o, digits + 1, 16);
            o += nd - 1;
        }
        *o++ = 'E';
        if (exponent < 0) {
            *o++ = '-';
            exponent = -exponent;
        }
        if (exponent >= 100) {
            *o++ = char('0' + exponent / 100);
            exponent %= 100;
            std::memcpy(o, kDigitPairs + exponent * 2, 2);
            o += 2;
        } else if (exponent >= 10) {
            std::memcpy(o, kDigitPairs + exponent * 2, 2);
            o += 2;
        } else {
            *o++ = char('0' + exponent);
        }
    }
    return int(o - out);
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
    const double a = std::fabs(value);
    if (a < 1e15) {
        // A whole number below 10^15 is its own digits, in fixed notation.
        const auto whole = std::uint64_t(a);
        if (double(whole) == a)
            return int(writeDecimal(std::int64_t(value), buf) - buf);
    }
    int exponent = 0;
    if (!integerDigits(a, buf + kDigitsAt, exponent))
        charsDigits(a, buf + kDigitsAt, buf + kFloatTextMax, exponent);
    return shapeDigits(value < 0, exponent, buf, decimalSeparator);
}

QString floatToText(double value, QChar decimalSeparator)
{
    char buf[kFloatTextMax];
    const char sep = decimalSeparator.unicode() < 0x80 ? char(decimalSeparator.unicode()) : '\x01';
    const int n = formatFloat(value, buf, sep);
    QString s = QString::fromLatin1(buf, n);
    if (sep == '\x01')
        s.replace(QChar(1), decimalSeparator);
    return s;
}

QString floatToText(double value)
{
    return floatToText(value, formatSettings().decimalSeparator);
}

bool textToFloat(QStringView text, double& value, QChar decimalSeparator)
{
    const QStringView t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (t.compare(u"NAN", Qt::CaseInsensitive) == 0) {
        value = std::nan("");
        return true;
    }
    if (t.compare(u"INF", Qt::CaseInsensitive) == 0 || t.compare(u"+INF", Qt::CaseInsensitive) == 0) {
        value = HUGE_VAL;
        return true;
    }
    if (t.compare(u"-INF", Qt::CaseInsensitive) == 0) {
        value = -HUGE_VAL;
        return true;
    }
    std::string ascii;
    ascii.reserve(t.size());
    bool seenSep = false;
    for (QChar c : t) {
        if (c == decimalSeparator && !seenSep) {
            ascii.push_back('.');
            seenSep = true;
        } else if (c.unicode() < 0x80 && (c.isDigit() || c == u'+' || c == u'-' || c == u'e' || c == u'E')) {
            ascii.push_back(char(c.unicode()));
        } else {
            return false;
        }
    }
    const char* b = ascii.data();
    const char* e = b + ascii.size();
    if (*b == '+')
        ++b;
    return decimalToDouble(b, e, value);
}

namespace {

// The sign, the significant digits (no leading or trailing zeros) and the decimal exponent of the
// first of them, of plain number characters; false when they are no number. Zero has no digits.
bool splitDecimal(const char* p, const char* e, bool& negative, std::string& digits, int64_t& exponent)
{
    negative = p < e && *p == '-';
    if (p < e && (*p == '-' || *p == '+'))
        ++p;
    digits.clear();
    int64_t intDigits = 0;
    int64_t leadingZeros = 0; // fraction zeros before the first significant digit
    bool any = false;
    for (; p < e && *p >= '0' && *p <= '9'; ++p, any = true) {
        if (!digits.empty() || *p != '0')
            digits.push_back(*p);
        if (!digits.empty())
            ++intDigits;
    }
    if (p < e && *p == '.') {
        for (++p; p < e && *p >= '0' && *p <= '9'; ++p, any = true) {
            if (digits.empty() && *p == '0')
                ++leadingZeros;
            else
                digits.push_back(*p);
        }
    }
    int64_t exp = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negExp = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+'))
            ++p;
        if (p == e)
            return false;
        for (; p < e && *p >= '0' && *p <= '9'; ++p)
            exp = std::min<int64_t>(exp * 10 + (*p - '0'), int64_t(1) << 40);
        if (negExp)
            exp = -exp;
    }
    if (!any || p != e)
        return false;
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    exponent = (intDigits > 0 ? intDigits - 1 : -leadingZeros - 1) + exp;
    return true;
}

} // namespace

bool decimalToDouble(const char* b, const char* e, double& value)
{
    double v = 0;
    const auto res = std::from_chars(b, e, v, std::chars_format::general);
    if (res.ptr != e)
        return false;
    if (res.ec == std::errc::result_out_of_range) {
        bool negative;
        std::string digits;
        int64_t exponent;
        if (!splitDecimal(b, e, negative, digits, exponent) || exponent >= 0)
            return false; // too large
        value = negative ? -0.0 : 0.0;
        return true;
    }
    if (res.ec != std::errc())
        return false;
    value = v;
    return true;
}

bool roundedMaxToDouble(QStringView text, QChar decimalSeparator, double& value)
{
    std::string ascii;
    for (QChar c : text.trimmed()) {
        if (c == decimalSeparator)
            ascii.push_back('.');
        else if (c.unicode() < 0x80 && c != u'.')
            ascii.push_back(char(c.unicode()));
        else
            return false;
    }
    bool negative;
    std::string digits;
    int64_t exponent;
    if (!splitDecimal(ascii.data(), ascii.data() + ascii.size(), negative, digits, exponent) || exponent != 308)
        return false;
    // The largest double is 1.7976931348623157E308; its 15-digit text reads past it.
    std::string limit = "179769313486232";
    const size_t n = std::max(digits.size(), limit.size());
    digits.resize(n, '0');
    limit.resize(n, '0');
    if (digits > limit)
        return false;
    value = negative ? -DBL_MAX : DBL_MAX;
    return true;
}

} // namespace vorn
