#include "json/VornJSONReader.h"

#include "core/TextCodec.h"
#include "json/VornJSONUnescape.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

// Bytes below 0x80 widened to units; out holds len units.
inline void widenAscii(const char* raw, qsizetype len, char16_t* out)
{
#ifdef __SSE2__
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

// text := len units of room, in text's own storage when it is not shared.
[[gnu::always_inline]] inline char16_t* sizeText(QString& text, qsizetype len)
{
    auto& d = text.data_ptr();
    if (d.d && !d.needsDetach() && len <= d.size + d.freeSpaceAtEnd()) {
        // Room in its own storage: only the length and the terminating zero change.
        d.size = len;
        d.data()[len] = u'\0';
        return reinterpret_cast<char16_t*>(d.data());
    }
    if (text.isDetached())
        text.resize(len);
    else
        text = QString(len, Qt::Uninitialized);
    return reinterpret_cast<char16_t*>(text.data());
}

template <class T>
inline std::uint64_t loadBytes(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Two overlapping loads that cover a text of at most 16 bytes (together with its length).
inline void nameKey(const char* raw, qsizetype len, std::uint64_t& a, std::uint64_t& b)
{
    if (len >= 8) {
        a = loadBytes<std::uint64_t>(raw);
        b = loadBytes<std::uint64_t>(raw + len - 8);
    } else if (len >= 4) {
        a = loadBytes<std::uint32_t>(raw);
        b = loadBytes<std::uint32_t>(raw + len - 4);
    } else {
        a = 0;
        for (qsizetype i = 0; i < len; ++i)
            a = a << 8 | static_cast<unsigned char>(raw[i]);
        b = 0;
    }
}

} // namespace

[[gnu::always_inline]] inline int VornJSONReader::ScanQuoted(qsizetype& begin, qsizetype& len) const
{
    // A backslash takes the character after it, so a quote right after one does not end the text.
    const char* const d = FReader.Data();
    const qsizetype size = FReader.Size();
    begin = FReader.Position();
    qsizetype i = begin;
    int flags = 0;
    for (;;) {
#ifdef __SSE2__
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (i + 16 <= size) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const unsigned stops =
                unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
            const unsigned high = unsigned(_mm_movemask_epi8(v));
            if (stops == 0) {
                flags |= high ? kQuotedHigh : 0;
                i += 16;
                continue;
            }
            const int k = __builtin_ctz(stops);
            flags |= (high & ((1u << k) - 1)) ? kQuotedHigh : 0;
            i += k;
            break;
        }
#endif
        while (i < size && d[i] != '"' && d[i] != '\\') {
            if (static_cast<unsigned char>(d[i]) >= 0x80)
                flags |= kQuotedHigh;
            ++i;
        }
        if (i >= size) {
            len = size - begin;
            return flags;
        }
        if (d[i] == '"') {
            len = i - begin;
            return flags;
        }
        flags |= kQuotedEscape;
        if (i + 1 < size && static_cast<unsigned char>(d[i + 1]) >= 0x80)
            flags |= kQuotedHigh;
        i += 2;
        if (i > size)
            i = size;
    }
}

QString VornJSONReader::QuotedText(qsizetype begin, qsizetype len, int flags) const
{
    const char* raw = FReader.Data() + begin;
    if (flags & kQuotedHigh)
        return decodeText(QByteArrayView(raw, len));
    return QString::fromLatin1(raw, len);
}

QString VornJSONReader::InternalReadQuoted()
{
    qsizetype begin, len;
    const int flags = ScanQuoted(begin, len);
    FReader.SetPosition(begin + len + 1);
    return QuotedText(begin, len, flags);
}

void VornJSONReader::SkipQuoted()
{
    qsizetype begin, len;
    ScanQuoted(begin, len);
    FReader.SetPosition(begin + len + 1);
}

QString VornJSONReader::PeekName()
{
    qsizetype begin, len;
    const int flags = ScanQuoted(begin, len);
    return QuotedText(begin, len, flags);
}

int VornJSONReader::TakeName(qsizetype& begin, qsizetype& len)
{
    EnsurePeeked();
    if (FPeeked != jstDoubleQuotedName)
        throw EInvalidStateException(jstDoubleQuotedName);
    const int flags = ScanQuoted(begin, len);
    FReader.SetPosition(begin + len + 1);
    if (flags & kQuotedHigh)
        fDeferredName = QuotedText(begin, len, flags);
    else
        widenAscii(FReader.Data() + begin, len, sizeText(fDeferredName, len));
    FPeeked = jstNone;
    return flags;
}

const QString& VornJSONReader::ReadNameRef()
{
    qsizetype begin, len;
    TakeName(begin, len);
    return fDeferredName;
}

QString VornJSONReader::ReadName()
{
    qsizetype begin, len;
    TakeName(begin, len);
    if (len > 64)
        return fDeferredName;
    // Two places per hash value; a new name takes the first, moving its holder to the second.
    const char* const raw = FReader.Data() + begin;
    std::uint64_t a, b;
    nameKey(raw, std::min<qsizetype>(len, 16), a, b);
    const auto holds = [raw, len, a, b](const NameCacheEntry& e) {
        return e.len == len && e.a == a && e.b == b
            && (len <= 16 || std::memcmp(e.bytes.constData(), raw, size_t(len)) == 0);
    };
    const std::uint64_t h = (a ^ (b * 31) ^ std::uint64_t(len)) * 0x9E3779B97F4A7C15ull;
    NameCacheEntry* const first = &FNameCache[size_t(h >> 59) * 2];
    if (holds(first[0]))
        return first[0].name;
    if (holds(first[1]))
        return first[1].name;
    std::swap(first[0], first[1]);
    first->a = a;
    first->b = b;
    first->len = len;
    first->bytes = len > 16 ? QByteArray(raw, len) : QByteArray();
    first->name = QString(fDeferredName.constData(), fDeferredName.size()); // a copy of its own
    return first->name;
}

void VornJSONReader::ReadString(QString& text)
{
    EnsurePeeked();
    if (FPeeked != jstDoubleQuoted) {
        text = ReadString();
        return;
    }
    qsizetype begin, len;
    const int flags = ScanQuoted(begin, len);
    FReader.SetPosition(begin + len + 1);
    const char* const raw = FReader.Data() + begin;
    if (flags == 0) {
        widenAscii(raw, len, sizeText(text, len));
        FPeeked = jstNone;
        return;
    }
    try {
        if (!(flags & kQuotedHigh)) {
            // The result is never longer: it shortens the storage sized for the raw text.
            const qsizetype n = unescapeJSONAsciiInto(raw, len, sizeText(text, len));
            auto& d = text.data_ptr();
            d.size = n;
            d.data()[n] = u'\0';
        } else {
            text = QuotedText(begin, len, flags);
            if (flags & kQuotedEscape)
                text = unescapeJSONString(std::move(text));
        }
    } catch (...) {
        // As ReadString: the text stays pending as a buffered value.
        FPeekedString = QuotedText(begin, len, flags);
        FPeeked = jstBuffered;
        throw;
    }
    FPeeked = jstNone;
}

QString VornJSONReader::ReadString()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstDoubleQuoted: {
        qsizetype begin, len;
        const int flags = ScanQuoted(begin, len);
        FReader.SetPosition(begin + len + 1);
        try {
            if ((flags & kQuotedEscape) && !(flags & kQuotedHigh)) {
                text = unescapeJSONAscii(FReader.Data() + begin, len);
            } else {
                text = QuotedText(begin, len, flags);
                if (flags & kQuotedEscape)
                    text = unescapeJSONString(std::move(text));
            }
        } catch (...) {
            // The text has been taken: it stays pending as a buffered value, so that a skip
            // passes over it and not over what follows.
            FPeekedString = QuotedText(begin, len, flags);
            FPeeked = jstBuffered;
            throw;
        }
        break;
    }
    case jstBuffered:
        text = unescapeJSONString(FPeekedString);
        FPeekedString.clear();
        break;
    case jstInt64:
        text = QString::number(FPeekedInt64);
        break;
    case jstNumber:
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        break;
    default:
        throw EInvalidStateException(jstDoubleQuoted);
    }
    FPeeked = jstNone;
    return text;
}

} // namespace vorn
