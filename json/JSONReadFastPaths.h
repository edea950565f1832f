#pragma once

// The reader's fast paths beside those in JSONFastPaths.h (numbers, quoted texts, whole-text
// scans): SSE2 kernels under the CMake option VORN_SIMD, the portable loop otherwise (same result).

#include "json/JSONFastPaths.h"

#include <QStringView>
#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <cstring>

namespace vorn::jsonfast {

// ---- numbers ------------------------------------------------------------------------------------

constexpr double kExactPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// digits * 10^scale for digits up to 2^53 and scale within +-22: both operands exact, so the one
// rounding gives the correctly rounded value, the one from_chars gives.
inline double scaledExact(std::uint64_t digits, int scale, bool negative)
{
    double d = double(digits);
    d = scale < 0 ? d / kExactPow10[-scale] : d * kExactPow10[scale];
    return negative ? -d : d;
}

// The value of eight digit bytes, the first one the most significant; a zero byte counts as 0.
inline std::uint64_t eightDigits(std::uint64_t v)
{
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// Reads the decimal digits from d[p] on into value (value * 10 + digit each, wrapping past 19
// digits); returns the position after them. Up to eight at a time while eight bytes are left.
[[gnu::always_inline]] inline qsizetype readDigits(const char* d, qsizetype p, qsizetype size, std::uint64_t& value)
{
    if constexpr (std::endian::native == std::endian::little) {
        static constexpr std::uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
        while (p + 8 <= size) {
            std::uint64_t chunk;
            std::memcpy(&chunk, d + p, 8);
            // The high bit of each byte that is no digit; right up to the first of them (a digit
            // never carries or borrows into the byte after it).
            const std::uint64_t other =
                ((chunk + 0x4646464646464646ull) | (chunk - 0x3030303030303030ull)) & 0x8080808080808080ull;
            const int n = other != 0 ? __builtin_ctzll(other) >> 3 : 8;
            if (n == 0)
                return p;
            value = value * kScale[n] + eightDigits(chunk << (64 - 8 * n));
            p += n;
            if (n < 8)
                return p;
        }
    }
    for (unsigned digit; p < size && (digit = unsigned(static_cast<unsigned char>(d[p])) - '0') <= 9; ++p)
        value = value * 10 + digit;
    return p;
}

// Number text -?D+(.D+)?([eE][+-]?D+)? with at most 19 significant digits forming an integer up to
// 2^53, scaled by a power of ten within +-22: its value by scaledExact. False for any other text.
inline bool exactDecimal(QStringView text, double& value)
{
    const char16_t* p = text.utf16();
    const char16_t* const e = p + text.size();
    const bool negative = p < e && *p == u'-';
    p += negative;
    const auto digitAt = [](const char16_t* q) { return unsigned(*q) - u'0'; };
    std::uint64_t m = 0;
    int significant = 0;
    int scale = 0;
    const char16_t* const intStart = p;
    for (unsigned digit; p < e && (digit = digitAt(p)) <= 9; ++p) {
        significant += m != 0 || digit != 0;
        if (significant > 19)
            return false;
        m = m * 10 + digit;
    }
    if (p == intStart)
        return false;
    if (p < e && *p == u'.') {
        const char16_t* const fracStart = ++p;
        for (unsigned digit; p < e && (digit = digitAt(p)) <= 9; ++p) {
            significant += m != 0 || digit != 0;
            if (significant > 19)
                return false;
            m = m * 10 + digit;
            --scale;
        }
        if (p == fracStart)
            return false;
    }
    if (p < e && (*p == u'e' || *p == u'E')) {
        ++p;
        const bool negativeExponent = p < e && *p == u'-';
        if (p < e && (*p == u'-' || *p == u'+'))
            ++p;
        const char16_t* const expStart = p;
        int exponent = 0;
        for (unsigned digit; p < e && (digit = digitAt(p)) <= 9; ++p) {
            if (exponent > 1000)
                return false;
            exponent = exponent * 10 + int(digit);
        }
        if (p == expStart)
            return false;
        scale += negativeExponent ? -exponent : exponent;
    }
    if (p != e || m > (std::uint64_t(1) << 53) || scale < -22 || scale > 22)
        return false;
    value = scaledExact(m, scale, negative);
    return true;
}

// ---- whole texts ---------------------------------------------------------------------------------

// True when every unit is 0x20..0x7E and none is '"', '\\' or '/': text that JSON writes as it stands.
inline bool plainJsonText(const char16_t* p, qsizetype n)
{
    qsizetype i = 0;
#if VORN_JSON_SSE2
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed compares: units from 0x8000 up are negative, so below 0x20.
        const __m128i bad = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7E))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))),
                         _mm_cmpeq_epi16(v, _mm_set1_epi16('/'))));
        if (_mm_movemask_epi8(bad) != 0)
            return false;
    }
#endif
    for (; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0x20 || u > 0x7E || u == u'"' || u == u'\\' || u == u'/')
            return false;
    }
    return true;
}

// The first unit from 0 on that is whitespace (TAB LF VT FF CR, space), or n.
inline qsizetype findWhitespace(const char16_t* p, qsizetype n)
{
    qsizetype i = 0;
#if VORN_JSON_SSE2
    const __m128i nine = _mm_set1_epi16(9);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i space = _mm_set1_epi16(0x20);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // 9..13: v - 9, unsigned, at most 4.
        const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, nine), four), zero);
        const unsigned hits = unsigned(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi16(v, space))));
        if (hits != 0)
            return i + __builtin_ctz(hits) / 2;
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (c == u' ' || (c >= u'\t' && c <= u'\r'))
            return i;
    }
    return n;
}

// True when some unit is a surrogate (0xD800..0xDFFF).
inline bool anySurrogate(const char16_t* p, qsizetype n)
{
    qsizetype i = 0;
#if VORN_JSON_SSE2
    const __m128i mask = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    __m128i any = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        any = _mm_or_si128(any, _mm_cmpeq_epi16(_mm_and_si128(v, mask), surrogate));
    }
    if (_mm_movemask_epi8(any) != 0)
        return true;
#endif
    bool found = false;
    for (; i < n; ++i)
        found |= (p[i] & 0xF800) == 0xD800;
    return found;
}

// The end of a quoted text whose bytes start at d[i]: the first double quote that no backslash
// takes, or size when there is none. escape is set when a backslash comes before it, high when a
// byte from 0x80 up does.
[[gnu::always_inline]] inline qsizetype findClosingQuote(const char* d, qsizetype i, qsizetype size, bool& escape,
                                                         bool& high)
{
#if VORN_JSON_SSE2
    // Sixteen bytes at a time; the quotes and backslashes of a block are taken from its masks, a
    // backslash clearing the bit of the byte after it (carried to the next block from the last).
    unsigned carry = 0;
    while (i + 16 <= size) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
        const unsigned slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        const unsigned highs = unsigned(_mm_movemask_epi8(v));
        unsigned stops = (quotes | slashes) & ~carry;
        carry = 0;
        while (stops != 0) {
            const int k = __builtin_ctz(stops);
            if ((quotes >> k) & 1) {
                high |= (highs & ((1u << k) - 1)) != 0;
                return i + k;
            }
            escape = true;
            carry = k == 15;
            stops &= ~(3u << k);
        }
        high |= highs != 0;
        i += 16;
    }
    if (carry && i < size) {
        high |= static_cast<unsigned char>(d[i]) >= 0x80;
        ++i;
    }
#endif
    while (i < size) {
        const char c = d[i];
        if (c == '"')
            return i;
        high |= static_cast<unsigned char>(c) >= 0x80;
        if (c == '\\') {
            escape = true;
            if (i + 1 >= size)
                return size;
            high |= static_cast<unsigned char>(d[i + 1]) >= 0x80;
            i += 2;
            continue;
        }
        ++i;
    }
    return size;
}

#if VORN_JSON_SSE2
// Sixteen bytes from d widened to sixteen units at out; the bytes, for their masks.
[[gnu::always_inline]] inline __m128i widenBlock(const char* d, char16_t* out)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    return v;
}
#endif

// A quoted text from d[i] on with no backslash and no byte from 0x80 up before its closing quote,
// widened into text's own storage sixteen bytes at a time while the quote is looked for; its length
// in len. False when the text is anything else or longer than text's room, or text is shared:
// text then keeps its length, but its units may have been overwritten.
[[gnu::always_inline]] inline bool takePlain(const char* d, qsizetype i, qsizetype size, QString& text,
                                             qsizetype& len)
{
#if VORN_JSON_SSE2
    qsizetype room = 0;
    char16_t* const out = ownUnits(text, room);
    if (!out)
        return false;
    for (qsizetype j = 0; j + 16 <= room && i + j + 16 <= size; j += 16) {
        const __m128i v = widenBlock(d + i + j, out + j);
        const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
        const unsigned stops =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))) | unsigned(_mm_movemask_epi8(v));
        if (quotes != 0) {
            const int k = __builtin_ctz(quotes);
            if ((stops & ((1u << k) - 1)) != 0)
                return false;
            len = j + k;
            setOwnLength(text, len);
            return true;
        }
        if (stops != 0)
            return false;
    }
    return false;
#else
    (void)d, (void)i, (void)size, (void)text, (void)len;
    return false;
#endif
}

// The value of every byte as a hexadecimal digit, or -1.
struct HexValues {
    signed char v[256];
};
constexpr HexValues makeHexValues()
{
    HexValues t{};
    for (int c = 0; c < 256; ++c)
        t.v[c] = c >= '0' && c <= '9' ? char(c - '0') : c >= 'a' && c <= 'f' ? char(c - 'a' + 10)
               : c >= 'A' && c <= 'F'                 ? char(c - 'A' + 10) : char(-1);
    return t;
}
constexpr HexValues kHexValues = makeHexValues();

// As takePlain, for a 7-bit text that may also hold the escapes \" \\ \/ \b \f \n \r \t and
// \uXXXX, replaced on the way; raw is the length of its bytes up to the closing quote. False, text
// keeping its length (its units may have been overwritten), for any other escape, a byte from 0x80
// up, a text longer than text's room, or the input's end within sixteen bytes of a block.
[[gnu::always_inline]] inline bool takeEscaped(const char* d, qsizetype i, qsizetype size, QString& text,
                                               qsizetype& raw)
{
#if VORN_JSON_SSE2
    qsizetype room = 0;
    char16_t* const out = ownUnits(text, room);
    if (!out)
        return false;
    qsizetype in = i; // input position
    qsizetype o = 0;  // output position
    for (;;) {
        if (in + 16 > size || o + 16 > room)
            return false;
        const __m128i v = widenBlock(d + in, out + o);
        const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
        const unsigned slashes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        const unsigned stops = quotes | slashes | unsigned(_mm_movemask_epi8(v));
        if (stops == 0) {
            in += 16;
            o += 16;
            continue;
        }
        const int k = __builtin_ctz(stops);
        if ((quotes >> k) & 1) {
            raw = in + k - i;
            setOwnLength(text, o + k);
            return true;
        }
        if (!((slashes >> k) & 1) || in + k + 1 >= size)
            return false;
        char16_t c;
        switch (d[in + k + 1]) {
        case '"': c = u'"'; break;
        case '\\': c = u'\\'; break;
        case '/': c = u'/'; break;
        case 'b': c = u'\b'; break;
        case 'f': c = u'\f'; break;
        case 'n': c = u'\n'; break;
        case 'r': c = u'\r'; break;
        case 't': c = u'\t'; break;
        case 'u': {
            if (in + k + 5 >= size)
                return false;
            const auto hex = [d](qsizetype at) { return int(kHexValues.v[static_cast<unsigned char>(d[at])]); };
            const qsizetype h = in + k + 2;
            const int h0 = hex(h), h1 = hex(h + 1), h2 = hex(h + 2), h3 = hex(h + 3);
            if ((h0 | h1 | h2 | h3) < 0)
                return false;
            out[o + k] = char16_t(h0 << 12 | h1 << 8 | h2 << 4 | h3);
            in += k + 6;
            o += k + 1;
            continue;
        }
        default: return false;
        }
        // The units up to the backslash are in place; the escape's unit follows them.
        out[o + k] = c;
        in += k + 2;
        o += k + 1;
    }
#else
    (void)d, (void)i, (void)size, (void)text, (void)raw;
    return false;
#endif
}

} // namespace vorn::jsonfast
