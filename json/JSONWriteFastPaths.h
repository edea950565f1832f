#pragma once

// The writer's fast paths beside those in JSONFastPaths.h: SSE2 kernels under the same VORN_SIMD
// switch, each with the portable loop that gives the same result.

#include "json/JSONFastPaths.h"

#include <QtGlobal>

#include <cstring>

namespace vorn::jsonfast {

// The last '.' in [begin, end), or nullptr.
inline const char16_t* lastDot(const char16_t* begin, const char16_t* end)
{
#if VORN_JSON_SSE2
    if (end - begin >= 8) {
        // Eight units at a time from the back; the last load starts at begin and may overlap
        // units already seen, which hold no dot.
        const __m128i dot = _mm_set1_epi16('.');
        for (;;) {
            const char16_t* const at = end - begin >= 8 ? end - 8 : begin;
            const unsigned m =
                unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), dot)));
            if (m != 0)
                return at + (31 - __builtin_clz(m)) / 2;
            if (at == begin)
                return nullptr;
            end = at;
        }
    }
#endif
    while (end != begin) {
        if (*--end == u'.')
            return end;
    }
    return nullptr;
}

// Whether the four units at p are "root".
inline bool isRoot(const char16_t* p)
{
    return std::memcmp(p, u"root", 8) == 0;
}

} // namespace vorn::jsonfast
