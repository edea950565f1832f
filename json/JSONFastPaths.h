#pragma once

// The JSON layer's shared fast paths: the SSE2 kernels that widen and escape text, and the direct
// use of a QString's storage (its length and spare room) that lets a text be reused without a
// call. The reader's own scans are in JSONReadFastPaths.h, the writer's in JSONWriteFastPaths.h. Built with the CMake option VORN_SIMD (on by default); with it off every
// function here is the portable loop or the public QString call with the same result.

#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(VORN_SIMD) && VORN_SIMD && defined(__SSE2__)
#define VORN_JSON_SSE2 1
#include <emmintrin.h>
#else
#define VORN_JSON_SSE2 0
#endif

namespace vorn::jsonfast {

// ---- QString storage ---------------------------------------------------------------------------

#if defined(VORN_SIMD) && VORN_SIMD
// text's own storage and the units it has room for without growing; null when text is shared or
// has no storage.
[[gnu::always_inline]] inline char16_t* ownUnits(QString& text, qsizetype& room)
{
    auto& d = text.data_ptr();
    if (!d.d || d.needsDetach())
        return nullptr;
    room = d.size + d.freeSpaceAtEnd();
    return reinterpret_cast<char16_t*>(d.data());
}

// Sets the length of text, whose own storage (see ownUnits) holds its n units: only the length
// and the terminating zero change.
[[gnu::always_inline]] inline void setOwnLength(QString& text, qsizetype n)
{
    auto& d = text.data_ptr();
    d.size = n;
    d.data()[n] = u'\0';
}
#endif

// text := len units of room, in text's own storage when it is not shared; the content is left
// for the caller to write.
[[gnu::always_inline]] inline char16_t* sizeText(QString& text, qsizetype len)
{
#if defined(VORN_SIMD) && VORN_SIMD
    qsizetype room = 0;
    if (char16_t* own = ownUnits(text, room); own && len <= room) {
        setOwnLength(text, len);
        return own;
    }
#endif
    if (text.isDetached())
        text.resize(len);
    else
        text = QString(len, Qt::Uninitialized);
    return reinterpret_cast<char16_t*>(text.data());
}

// Cuts text to n units (at most its length); in its own storage without a call when not shared.
inline void cutText(QString& text, qsizetype n)
{
#if defined(VORN_SIMD) && VORN_SIMD
    qsizetype room = 0;
    if (ownUnits(text, room)) {
        setOwnLength(text, n);
        return;
    }
#endif
    text.truncate(n);
}

// text := text + "." + name; in its own storage without a call when there is room.
inline void appendMember(QString& text, QStringView name)
{
#if defined(VORN_SIMD) && VORN_SIMD
    qsizetype room = 0;
    const qsizetype n = text.size() + 1 + name.size();
    if (char16_t* own = ownUnits(text, room); own && n <= room) {
        char16_t* p = own + text.size();
        *p++ = u'.';
        std::copy(name.utf16(), name.utf16() + name.size(), p);
        setOwnLength(text, n);
        return;
    }
#endif
    text.append(u'.');
    text.append(name);
}

// ---- reading bytes ------------------------------------------------------------------------------

// Bytes below 0x80 widened to units; out holds len units.
inline void widenAscii(const char* raw, qsizetype len, char16_t* out)
{
#if VORN_JSON_SSE2
    if (len >= 8) {
        // Eight at a time; the last eight overlap what is done, inside the text on both sides.
        const __m128i zero = _mm_setzero_si128();
        qsizetype i = 0;
        for (; i + 8 <= len; i += 8) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        }
        if (i < len) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + len - 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + len - 8), _mm_unpacklo_epi8(v, zero));
        }
        return;
    }
#endif
    for (qsizetype i = 0; i < len; ++i)
        out[i] = static_cast<unsigned char>(raw[i]);
}

// Copies bytes from s[i] on, widened to units at d, up to the next backslash or the end n;
// advances i and d alike. d may write up to sixteen units past what it keeps, so the output must
// stay at least sixteen units behind the end of its room (as when it is sized for all n units).
[[gnu::always_inline]] inline void widenToBackslash(const char* s, qsizetype& i, qsizetype n, char16_t*& d)
{
#if VORN_JSON_SSE2
    const __m128i backslash = _mm_set1_epi8('\\');
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        const int stops = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
        if (stops != 0) {
            const int k = __builtin_ctz(unsigned(stops));
            d += k;
            i += k;
            return;
        }
        d += 16;
        i += 16;
    }
#endif
    while (i < n && s[i] != '\\')
        *d++ = static_cast<unsigned char>(s[i++]);
}

// ---- escaping units to 7-bit text ---------------------------------------------------------------

// Slack escapeUnits may write past its output (and past n * 6 bytes).
constexpr qsizetype kEscapeSlack = 16;

// The two upper-case hexadecimal digits of every byte.
struct HexPairs {
    char p[256][2];
};
constexpr HexPairs makeHexPairs()
{
    constexpr char digits[] = "0123456789ABCDEF";
    HexPairs t{};
    for (int i = 0; i < 256; ++i) {
        t.p[i][0] = digits[i >> 4];
        t.p[i][1] = digits[i & 0xF];
    }
    return t;
}
constexpr HexPairs kHexPairs = makeHexPairs();

inline char* escapeUnit(char16_t c, char* d)
{
    d[0] = '\\';
    d[1] = 'u';
    std::memcpy(d + 2, kHexPairs.p[c >> 8], 2);
    std::memcpy(d + 4, kHexPairs.p[c & 0xFF], 2);
    return d + 6;
}

#if VORN_JSON_SSE2
// Two vectors of eight units: b gets them as bytes (those that need escaping come out wrong);
// the result has bit k set when unit k of the sixteen needs escaping.
inline unsigned escapeMask(__m128i v0, __m128i v1, __m128i& b)
{
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii =
        _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(v0, high), zero), _mm_cmpeq_epi16(_mm_and_si128(v1, high), zero));
    b = _mm_packus_epi16(v0, v1);
    // Of the units below 0x80: " \ and the controls 0x08 to 0x0D except 0x0B.
    const __m128i control = _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(0x0B)),
        _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(0x07)), _mm_cmplt_epi8(b, _mm_set1_epi8(0x0E))));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(0x22)), _mm_cmpeq_epi8(b, _mm_set1_epi8(0x5C))), control);
    return (unsigned(_mm_movemask_epi8(special)) | ~unsigned(_mm_movemask_epi8(ascii))) & 0xFFFFu;
}

inline __m128i load8(const char16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load4(const char16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
#endif

// The escape of a unit as a number whose bytes, lowest first, are backslash, u and four digits:
// the parts for the high byte (with the backslash and u) and for the low byte, or'ed.
struct EscapeWords {
    std::uint64_t high[256];
    std::uint64_t low[256];
};
constexpr EscapeWords makeEscapeWords()
{
    EscapeWords t{};
    for (int i = 0; i < 256; ++i) {
        const auto pair = std::uint64_t(std::uint8_t(kHexPairs.p[i][0])) | std::uint64_t(std::uint8_t(kHexPairs.p[i][1])) << 8;
        t.high[i] = 0x755Cull | pair << 16;
        t.low[i] = pair << 32;
    }
    return t;
}
constexpr EscapeWords kEscapeWords = makeEscapeWords();

inline std::uint64_t escapeWord(char16_t c)
{
    return kEscapeWords.high[c >> 8] | kEscapeWords.low[c & 0xFF];
}

// Eight bytes, lowest first, whatever the machine's byte order.
inline void storeLittle(char* d, std::uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    std::memcpy(d, &word, 8);
}

inline bool plainUnit(char16_t c)
{
    return c < 0x80 && (c > 0x0D || c < 0x08 || c == 0x0B) && c != 0x22 && c != 0x5C;
}

#if VORN_JSON_SSE2
// Number of bits set in a 16-bit mask.
inline int bitCount16(unsigned m)
{
    static constexpr auto kCounts = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = std::uint8_t(std::popcount(unsigned(i)));
        return t;
    }();
    return kCounts[m & 0xFF] + kCounts[m >> 8];
}

// Escapes len units (at most 16) given as bytes (the plain ones right, 16 readable bytes past
// each) and a mask of those that need escaping (bit k for unit k).
inline char* escapeBlock(const char16_t* p, const unsigned char* bytes, unsigned escape, int len, char* d)
{
    if (bitCount16(escape) >= 8) {
        // Dense: every unit as eight bytes, of which one or six count.
        for (int k = 0; k < len; ++k) {
            const bool esc = (escape >> k) & 1;
            storeLittle(d, esc ? escapeWord(p[k]) : bytes[k]);
            d += esc ? 6 : 1;
        }
        return d;
    }
    // Sparse: the plain run before each unit to escape as one 16-byte copy, then its escape.
    int k = 0;
    while (escape != 0) {
        const int t = __builtin_ctz(escape);
        std::memcpy(d, bytes + k, 16);
        d += t - k;
        storeLittle(d, escapeWord(p[t]));
        d += 6;
        k = t + 1;
        escape &= escape - 1;
    }
    std::memcpy(d, bytes + k, 16);
    return d + (len - k);
}
#endif

// Escapes n units into d; returns the end of the output. Needs n * 6 + kEscapeSlack bytes.
[[gnu::always_inline]] inline char* escapeUnits(const char16_t* p, qsizetype n, char* d)
{
    qsizetype i = 0;
#if VORN_JSON_SSE2
    // Sixteen units at a time; a block of plain text is one store.
    alignas(16) unsigned char bytes[32];
    while (n - i >= 16) {
        __m128i b;
        const unsigned escape = escapeMask(load8(p + i), load8(p + i + 8), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), b);
        if (escape == 0) {
            d += 16;
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(bytes), b);
            d = escapeBlock(p + i, bytes, escape, 16, d);
        }
        i += 16;
    }
    // A tail of 4 to 15 units: two overlapping loads inside the text. Plain, it is two overlapping
    // stores; otherwise the two masks, shifted into place, tell each unit's kind.
    const qsizetype left = n - i;
    if (left >= 4) {
        __m128i b;
        const int half = left >= 8 ? 8 : 4;
        const unsigned escape = half == 8 ? escapeMask(load8(p + i), load8(p + n - 8), b)
                                          : escapeMask(load4(p + i), load4(p + n - 4), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + left - half), _mm_srli_si128(b, 8));
        if (escape == 0) {
            std::memcpy(d, bytes, 16);
            return d + left;
        }
        const unsigned low = escape & ((1u << half) - 1);
        const unsigned kinds = low | (escape >> 8) << (left - half);
        return escapeBlock(p + i, bytes, kinds, int(left), d);
    }
#endif
    // One unit at a time, as eight bytes of which one or six count.
    for (; i < n; ++i) {
        const char16_t c = p[i];
        const bool plain = plainUnit(c);
        const std::uint64_t word = plain ? std::uint64_t(c) : escapeWord(c);
        storeLittle(d, word);
        d += plain ? 1 : 6;
    }
    return d;
}

} // namespace vorn::jsonfast
