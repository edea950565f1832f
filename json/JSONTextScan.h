#pragma once

// Scans over whole texts that the readers make before parsing: SSE2 kernels under the CMake option
// VORN_SIMD, the portable loop otherwise (same result).

#include "json/JSONFastPaths.h"

#include <QtGlobal>

namespace vorn::jsonfast {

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

} // namespace vorn::jsonfast
