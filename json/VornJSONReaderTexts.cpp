#include "json/VornJSONReader.h"

#include "core/TextCodec.h"
#include "json/JSONFastPaths.h"
#include "json/JSONReadFastPaths.h"
#include "json/VornJSONUnescape.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace vorn {

namespace {

using jsonfast::sizeText;
using jsonfast::widenAscii;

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
    begin = FReader.Position();
    bool escape = false, high = false;
    len = jsonfast::findClosingQuote(FReader.Data(), begin, FReader.Size(), escape, high) - begin;
    return (escape ? kQuotedEscape : 0) | (high ? kQuotedHigh : 0);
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

// A plain name that fits fDeferredName's room is taken here; anything else by TakeNameSlow.
[[gnu::always_inline]] inline int VornJSONReader::TakeName(qsizetype& begin, qsizetype& len)
{
    if (FPeeked == jstDoubleQuotedName) {
        begin = FReader.Position();
        if (jsonfast::takePlain(FReader.Data(), begin, FReader.Size(), fDeferredName, len)) {
            FReader.SetPosition(begin + len + 1);
            FPeeked = jstNone;
            return 0;
        }
    }
    return TakeNameSlow(begin, len);
}

[[gnu::noinline]] int VornJSONReader::TakeNameSlow(qsizetype& begin, qsizetype& len)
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
    if (FPeeked == jstDoubleQuoted) {
        // A 7-bit text, escapes and all, that fits text's room: taken here.
        const qsizetype begin = FReader.Position();
        qsizetype raw;
        if (jsonfast::takeEscaped(FReader.Data(), begin, FReader.Size(), text, raw)) {
            FReader.SetPosition(begin + raw + 1);
            FPeeked = jstNone;
            return;
        }
    }
    ReadStringSlow(text);
}

[[gnu::noinline]] void VornJSONReader::ReadStringSlow(QString& text)
{
    EnsurePeeked();
    if (FPeeked == jstInt64 || FPeeked == jstNumber) {
        // The number's text, as ReadString gives it, in text's own storage.
        char digits[24];
        const char* chars = digits;
        qsizetype n;
        if (FPeeked == jstInt64) {
            n = std::to_chars(digits, digits + sizeof digits, FPeekedInt64).ptr - digits;
        } else {
            chars = FPeekedNumber.data();
            n = FPeekedNumberLength;
        }
        widenAscii(chars, n, sizeText(text, n));
        FPeeked = jstNone;
        return;
    }
    if (FPeeked != jstDoubleQuoted) {
        text = ReadString();
        return;
    }
    qsizetype begin, len;
    const int flags = ScanQuoted(begin, len);
    FReader.SetPosition(begin + len + 1);
    const char* const raw = FReader.Data() + begin;
    // A text reused as a buffer keeps room for the next one of about this length to be taken by
    // the fast path (in blocks of 16); a shared one (handed on by the caller) gets no extra room.
    if (!(flags & kQuotedHigh) && text.isDetached() && text.capacity() < len + 16)
        text.reserve(len + 32);
    if (flags == 0) {
        widenAscii(raw, len, sizeText(text, len));
        FPeeked = jstNone;
        return;
    }
    try {
        if (!(flags & kQuotedHigh)) {
            // The result is never longer: it shortens the storage sized for the raw text.
            const qsizetype n = unescapeJSONAsciiInto(raw, len, sizeText(text, len));
            jsonfast::cutText(text, n);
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
