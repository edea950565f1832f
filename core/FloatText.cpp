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

__extension__ typedef unsigned __int128 u128;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The fifteen digits of a value are kept as the bytes of one 128-bit number, the first digit
// lowest, byte 15 '0'; the text is stored from it, not read back from memory.
u128 fromBytes(const char* p)
{
    u128 d;
    std::memcpy(&d, p, 16);
    if constexpr (std::endian::native == std::endian::big)
        d = __builtin_bswap128(d);
    return d;
}

// Sixteen bytes of d at o, the lowest first.
inline void storeBytes(char* o, u128 d)
{
    if constexpr (std::endian::native == std::endian::big)
        d = __builtin_bswap128(d);
    std::memcpy(o, &d, 16);
}

// The 15 decimal digits of n, 10^14 <= n < 10^15.
inline u128 fifteenDigits(std::uint64_t n)
{
    const auto high = std::uint32_t(n / 100000000); // 7 digits
    const auto low = std::uint32_t(n % 100000000);  // 8 digits
    if constexpr (std::endian::native == std::endian::little) {
        // The high part as eight digits without its leading zero, then the low eight, then '0'.
        return std::uint64_t(eightDigits(high) >> 8) | u128(eightDigits(low)) << 56 | u128('0') << 120;
    }
    char out[16];
    out[15] = '0';
    std::uint32_t h = high, l = low;
    for (int i = 14; i >= 7; i -= 2) {
        std::memcpy(out + i - 1, kDigitPairs + (l % 100) * 2, 2);
        l /= 100;
    }
    out[6] = char('0' + h % 10);
    h /= 10;
    for (int i = 5; i >= 0; i -= 2) {
        std::memcpy(out + i - 1, kDigitPairs + (h % 100) * 2, 2);
        h /= 100;
    }
    return fromBytes(out);
}

// The digits of a value of 1E-8 up to 1E15 in exact integer arithmetic: with a = m * 2^q, the
// product m * 10^k (k = 14 - exponent, at most 22, below 2^127) shifted right by -q is a * 10^k,
// and the bits shifted out decide the rounding, halves to even, as std::to_chars rounds. False
// for values outside that range, and for the few whose exponent the estimate misses (next to an
// inexact power of ten).
bool integerDigits(double a, u128& digits, int& exponent)
{
    static constexpr std::uint64_t kPow10[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
        10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
        1000000000000000000ull, 10000000000000000000ull};
    // 10^(e + 1) for e = -9 to 14.
    static constexpr double kTenTo[] = {1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3,
        1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr std::uint64_t kLow = 100000000000000ull;   // 10^14
    constexpr std::uint64_t kHigh = 1000000000000000ull; // 10^15
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = int(bits >> 52) & 0x7FF;
    if (biased == 0)
        return false; // subnormal
    const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int q = biased - 1075;
    // floor(log10(2^(q + 52))): the exponent of a, or one less; one compare decides.
    int e = ((q + 52) * 78913) >> 18;
    if (e < -9 || e > 14 || q >= 0 || -q >= 127)
        return false;
    e += a >= kTenTo[e + 9];
    const int k = 14 - e;
    if (k < 0 || k > 22)
        return false;
    const int shift = -q;
    const u128 p10 = k <= 19 ? u128(kPow10[k]) : u128(kPow10[19]) * kPow10[k - 19];
    const u128 x = u128(m) * p10;
    const u128 whole = x >> shift;
    if (whole >= kHigh || whole < kLow)
        return false;
    const u128 rest = x & ((u128(1) << shift) - 1);
    const u128 half = u128(1) << (shift - 1);
    std::uint64_t n = std::uint64_t(whole);
    n += unsigned(rest > half) | (unsigned(rest == half) & unsigned(n & 1));
    if (n == kHigh) {
        n = kLow;
        ++e;
    }
    digits = fifteenDigits(n);
    exponent = e;
    return true;
}

// The digits of any finite, non-zero value from std::to_chars (scientific, precision 14), which
// writes them exactly rounded, "d.dddddddddddddde[+-]xx[x]".
void charsDigits(double a, u128& digits, int& exponent)
{
    char s[32];
    const char* const stop = std::to_chars(s, s + sizeof s, a, std::chars_format::scientific, 14).ptr;
    const char* const e = s + 17; // the exponent's sign, then at least two digits
    int x = 0;
    for (const char* p = e + 1; p < stop; ++p)
        x = x * 10 + (*p - '0');
    exponent = *e == '-' ? -x : x;
    char d[16];
    d[0] = s[0];
    std::memcpy(d + 1, s + 2, 14);
    d[15] = '0';
    digits = fromBytes(d);
}

// The number of the fifteen digits without the trailing zeros (the first digit is not zero).
inline int significantDigits(u128 digits)
{
    const u128 zeros = ~u128(0) / 0xFF * '0'; // '0' in every byte
    const u128 z = digits ^ zeros;            // a zero byte for every '0'
    const auto high = std::uint64_t(z >> 64);
    if (high != 0)
        return 16 - std::countl_zero(high) / 8;
    return 8 - std::countl_zero(std::uint64_t(z)) / 8;
}

// The text of a finite, non-zero value in out from its fifteen digits: fixed notation when the
// exponent is -4 to 14, else "d.dddE[-]x"; no trailing zeros, no "+", no leading exponent zeros.
// The 16-byte stores may carry bytes past the text, which the length leaves out.
int shapeDigits(bool negative, int exponent, u128 digits, char* out, char decimalSeparator)
{
    const int nd = significantDigits(digits);
    char* o = out;
    *o = '-';
    o += negative;
    if (exponent >= 0 && exponent < 15) {
        // Integer digits; the zeros of a short number are the digits' own trailing zeros.
        storeBytes(o, digits);
        o += exponent + 1;
        if (nd > exponent + 1) {
            *o++ = decimalSeparator;
            storeBytes(o, digits >> (8 * (exponent + 1)));
            o += nd - exponent - 1;
        }
    } else if (exponent < 0 && exponent >= -4) {
        std::memcpy(o, "0.000000", 8);
        o[1] = decimalSeparator;
        o += 1 - exponent;
        storeBytes(o, digits);
        o += nd;
    } else {
        *o++ = char(digits);
        if (nd > 1) {
            *o++ = decimalSeparator;
            storeBytes(o, digits >> 8);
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
    u128 digits = 0;
    if (!integerDigits(a, digits, exponent))
        charsDigits(a, digits, exponent);
    return shapeDigits(value < 0, exponent, digits, buf, decimalSeparator);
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
