#include "json/VornJSONReader.h"
#include "json/VornJSONPath.h"

#include "core/FormatSettings.h"
#include "core/FloatText.h"
#include "core/RtlErrors.h"
#include "core/TextCodec.h"
#include "json/VornJSONUnescape.h"
#include "logging/Ostel.h"

#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

constexpr qsizetype kBlockSize = 1024 * 1024;

enum CharClass : std::uint8_t { ccLiteral = 0, ccWhite = 1, ccTerminator = 2 };

// Whitespace (TAB LF FF CR SPACE) and the other characters that may end a keyword or a number.
constexpr std::array<std::uint8_t, 256> makeClassTable()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '})
        t[c] = ccWhite;
    for (unsigned char c : {'/', '\\', ';', '#', '{', '}', '[', ']', ':', ',', '\''})
        t[c] = ccTerminator;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClassTable();

inline bool isTerminator(char c) { return kClass[static_cast<unsigned char>(c)] != ccLiteral; }

// Decimal text with an optional sign as a 64-bit integer.
bool textToInt64(QStringView text, std::int64_t& value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return false;
    std::int64_t v = 0; // negative running value reaches the smallest integer
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, std::int64_t(c - u'0'), &v))
            return false;
    }
    if (!negative) {
        if (v == INT64_MIN)
            return false;
        v = -v;
    }
    value = v;
    return true;
}

// Rounds to the nearest 64-bit integer, halves to even; out of range raises EInvalidOp.
std::int64_t roundToInt64(double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw EInvalidOp();
    return std::int64_t(std::nearbyint(d));
}

// JSON number characters as a double with the given decimal separator.
bool numberToDouble(const char* b, const char* e, char16_t sep, double& value)
{
    if (sep != u'.' && std::memchr(b, '.', size_t(e - b)))
        return false;
    // Underflow reads as zero; overflow is no number.
    return decimalToDouble(b, e, value);
}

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

// --- VornJSONStreamReader ---------------------------------------------------------------------

VornJSONStreamReader::VornJSONStreamReader(QIODevice* stream)
{
    if (stream) {
        if (stream->isSequential()) {
            FReadStream = stream->readAll();
        } else {
            const qint64 want = stream->size();
            FReadStream.reserve(qsizetype(want));
            for (qint64 done = 0; done < want;) {
                const QByteArray block = stream->read(std::min<qint64>(kBlockSize, want - done));
                if (block.isEmpty())
                    throw EReadError();
                FReadStream.append(block);
                done += block.size();
            }
        }
    }
    m_data = FReadStream.constData();
    m_size = FReadStream.size();
}

VornJSONStreamReader::VornJSONStreamReader(QByteArray bytes)
    : FReadStream(std::move(bytes))
{
    m_data = FReadStream.constData();
    m_size = FReadStream.size();
}

// --- VornJSONReader ---------------------------------------------------------------------------

VornJSONReader::VornJSONReader(QIODevice* stream)
    : FReader(stream)
{
    Push(jscEmptyDocument);
}

VornJSONReader::VornJSONReader(QByteArray bytes)
    : FReader(std::move(bytes))
{
    Push(jscEmptyDocument);
}

VornJSONReader::~VornJSONReader() = default;

void VornJSONReader::Push(VornJSONScope scope)
{
    if (FStackSize >= kVornJSONMaxStack)
        throw ETooManyDepthLevels();
    FStack[size_t(FStackSize++)] = scope;
}

void VornJSONReader::Pop()
{
    // The state checks guarantee a matching level; the document entry is never popped.
    if (FStackSize > 1)
        --FStackSize;
}

// NextNonWhite gives 0 at the end of the input, which none of the characters looked for is.
VornJSONState VornJSONReader::DoPeek()
{
    VornJSONScope& top = FStack[size_t(FStackSize - 1)];
    // The compact form of the commonest step: a member's colon and its value.
    if (top == jscDanglingName) {
        const qsizetype pos = FReader.Position();
        if (pos < FReader.Size() && FReader.Data()[pos] == ':') {
            top = jscNonEmptyObject;
            FReader.SetPosition(pos + 1);
            return ReadValue();
        }
    }
    switch (top) {
    case jscEmptyArray:
        top = jscNonEmptyArray;
        if (NextNonWhite() == ']') {
            FReader.MoveNext(1);
            return jstEndArray;
        }
        return ReadValue();
    case jscNonEmptyArray: {
        const char c = NextNonWhite();
        if (c == ',') {
            FReader.MoveNext(1);
            return ReadValue();
        }
        if (c == ']') {
            FReader.MoveNext(1);
            return jstEndArray;
        }
        throw EUnterminatedArray();
    }
    case jscEmptyObject: {
        top = jscDanglingName;
        const char c = NextNonWhite();
        if (c == '"') {
            FReader.MoveNext(1);
            return jstDoubleQuotedName;
        }
        if (c == '}') {
            FReader.MoveNext(1);
            return jstEndObject;
        }
        throw ENameExpected();
    }
    case jscNonEmptyObject: {
        top = jscDanglingName;
        {
            // The compact form: a comma and the name's quote.
            const qsizetype pos = FReader.Position();
            if (pos + 1 < FReader.Size() && FReader.Data()[pos] == ',' && FReader.Data()[pos + 1] == '"') {
                FReader.SetPosition(pos + 2);
                return jstDoubleQuotedName;
            }
        }
        const char c = NextNonWhite();
        if (c == '}') {
            FReader.MoveNext(1);
            return jstEndObject;
        }
        if (c == ',') {
            FReader.MoveNext(1);
            if (NextNonWhite() == '"') {
                FReader.MoveNext(1);
                return jstDoubleQuotedName;
            }
            throw ENameExpected();
        }
        throw EUnterminatedObject();
    }
    case jscDanglingName:
        top = jscNonEmptyObject;
        if (NextNonWhite() != ':')
            throw EColonExpected();
        FReader.MoveNext(1);
        return ReadValue();
    case jscEmptyDocument:
        top = jscNonEmptyDocument;
        return ReadValue();
    case jscNonEmptyDocument:
        SkipWhitespace();
        if (FReader.Eof())
            return jstEOF;
        throw EMultipleRootNotAllowed();
    }
    return jstNone;
}

VornJSONState VornJSONReader::ReadValue()
{
    const char c = NextNonWhite();
    if ((c >= '0' && c <= '9') || c == '-') {
        if (FStackSize == 1)
            throw EObjectOrArrayExpected();
        if (c == '-' && FFloatWords) {
            const VornJSONState word = PeekFloatWord();
            if (word != jstNone)
                return word;
        }
        return PeekNumber(c);
    }
    const bool atEnd = FReader.Eof();
    if (!atEnd) {
        switch (c) {
        case '{':
            FReader.MoveNext(1);
            return jstBeginObject;
        case '[':
            FReader.MoveNext(1);
            return jstBeginArray;
        case '"':
            if (FStackSize == 1)
                throw EObjectOrArrayExpected();
            FReader.MoveNext(1);
            return jstDoubleQuoted;
        case ']':
            throw EExpectedValue();
        default:
            break;
        }
    }
    if (FStackSize == 1)
        throw EObjectOrArrayExpected();
    if (!atEnd) {
        if (FFloatWords) {
            const VornJSONState word = PeekFloatWord();
            if (word != jstNone)
                return word;
        }
        const VornJSONState keyword = PeekKeyword(c);
        if (keyword != jstNone)
            return keyword;
        const VornJSONState number = PeekNumber(c);
        if (number != jstNone)
            return number;
    }
    throw EExpectedValue();
}

VornJSONState VornJSONReader::PeekFloatWord()
{
    static const char* const words[] = {"nan", "inf", "-inf"};
    const char* const d = FReader.Data() + FReader.Position();
    const qsizetype left = FReader.Size() - FReader.Position();
    for (const char* word : words) {
        const qsizetype n = qsizetype(std::strlen(word));
        if (left < n || (left > n && !isTerminator(d[n])))
            continue;
        bool same = true;
        for (qsizetype i = 0; i < n && same; ++i)
            same = (d[i] | 0x20) == word[i];
        if (!same)
            continue;
        std::memcpy(FPeekedNumber.data(), d, size_t(n));
        FPeekedNumber[size_t(n)] = 0;
        FPeekedNumberLength = int(n);
        FReader.MoveNext(n);
        return jstNumber;
    }
    return jstNone;
}

VornJSONState VornJSONReader::PeekKeyword(char first)
{
    const char* rest;
    VornJSONState result;
    switch (first | 0x20) {
    case 't':
        rest = "rue";
        result = jstTrue;
        break;
    case 'f':
        rest = "alse";
        result = jstFalse;
        break;
    case 'n':
        rest = "ull";
        result = jstNull;
        break;
    default:
        return jstNone;
    }
    FReader.MoveNext(1);
    for (; *rest; ++rest) {
        const char c = FReader.NextChar();
        if ((c | 0x20) != *rest)
            throw EExpectedValue();
    }
    if (!FReader.Eof() && !isTerminator(FReader.PeekChar()))
        throw EExpectedValue();
    return result;
}

// A well-formed number of at most 254 characters followed by a terminator, read in one pass;
// jstNone for anything else (errors, the end of the input, long integers), which the
// character-by-character scanner then decides.
VornJSONState VornJSONReader::PeekWellFormedNumber(const char* d, qsizetype start, qsizetype size)
{
    const auto digitAt = [d](qsizetype i) { return unsigned(static_cast<unsigned char>(d[i]) - '0'); };
    qsizetype p = start;
    const bool negative = d[p] == '-';
    if (negative)
        ++p;
    const qsizetype intStart = p;
    std::uint64_t value = 0;
    for (unsigned digit; p < size && (digit = digitAt(p)) <= 9; ++p)
        value = value * 10 + digit; // wraps only past 19 digits, which are not taken from here
    const qsizetype intDigits = p - intStart;
    if (intDigits == 0 || (intDigits > 1 && d[intStart] == '0'))
        return jstNone;
    bool integer = true;
    if (p < size && d[p] == '.') {
        const qsizetype q = ++p;
        while (p < size && digitAt(p) <= 9)
            ++p;
        if (p == q)
            return jstNone;
        integer = false;
    }
    if (p < size && (d[p] | 0x20) == 'e') {
        ++p;
        if (p < size && (d[p] == '+' || d[p] == '-'))
            ++p;
        const qsizetype q = p;
        while (p < size && digitAt(p) <= 9)
            ++p;
        if (p == q)
            return jstNone;
        integer = false;
    }
    if (p >= size || !isTerminator(d[p]) || p - start > 254)
        return jstNone;
    if (integer) {
        if (intDigits > 18)
            return jstNone;
        FPeekedInt64 = negative ? -std::int64_t(value) : std::int64_t(value);
        FReader.SetPosition(p);
        return jstInt64;
    }
    FPeekedNumberLength = int(p - start);
    std::memcpy(FPeekedNumber.data(), d + start, size_t(FPeekedNumberLength));
    FPeekedNumber[size_t(FPeekedNumberLength)] = 0;
    FReader.SetPosition(p);
    return jstNumber;
}

VornJSONState VornJSONReader::PeekNumber(char first)
{
    if (first != '-' && (first < '0' || first > '9'))
        return jstNone;
    const char* const d = FReader.Data();
    const qsizetype size = FReader.Size();
    const qsizetype start = FReader.Position();
    const VornJSONState quick = PeekWellFormedNumber(d, start, size);
    if (quick != jstNone)
        return quick;

    qsizetype pos = start;
    VornJSONNumberState state = jnstNone;
    std::int64_t value = 0; // negative, to reach the smallest 64-bit integer
    bool negative = false;
    bool fits = true;
    for (;;) {
        if (pos >= size) {
            FReader.SetPosition(pos);
            throw VornJSONStreamReader::EEndOfInputReached();
        }
        const char c = d[pos];
        if (isTerminator(c))
            break; // given back: not consumed
        ++pos;
        if (c >= '0' && c <= '9') {
            switch (state) {
            case jnstNone:
            case jnstSign:
                value = -(c - '0');
                state = jnstDigit;
                break;
            case jnstDigit:
                if (value == 0)
                    throw EExpectedValue(); // no leading zeros
                if (fits) {
                    std::int64_t next;
                    if (__builtin_mul_overflow(value, 10, &next)
                        || __builtin_sub_overflow(next, std::int64_t(c - '0'), &next))
                        fits = false;
                    else
                        value = next;
                }
                break;
            case jnstDecimal:
                state = jnstFraction;
                break;
            case jnstExpE:
            case jnstExpSign:
                state = jnstExpDigit;
                break;
            default:
                break;
            }
        } else {
            switch (c) {
            case '-':
                if (state == jnstNone) {
                    negative = true;
                    state = jnstSign;
                } else if (state == jnstExpE) {
                    state = jnstExpSign;
                } else {
                    throw EExpectedValue();
                }
                break;
            case '+':
                if (state != jnstExpE)
                    throw EExpectedValue();
                state = jnstExpSign;
                break;
            case '.':
                if (state != jnstDigit)
                    throw EExpectedValue();
                state = jnstDecimal;
                break;
            case 'e':
            case 'E':
                if (state != jnstDigit && state != jnstFraction)
                    throw EExpectedValue();
                state = jnstExpE;
                break;
            default:
                throw EExpectedValue();
            }
        }
        if (pos - start == 255)
            throw EExpectedValue();
    }
    FReader.SetPosition(pos);
    if (state == jnstDigit && fits && (value != INT64_MIN || negative)) {
        FPeekedInt64 = negative ? value : -value;
        return jstInt64;
    }
    if (state == jnstDigit || state == jnstFraction || state == jnstExpDigit) {
        FPeekedNumberLength = int(pos - start);
        std::memcpy(FPeekedNumber.data(), d + start, size_t(FPeekedNumberLength));
        FPeekedNumber[size_t(FPeekedNumberLength)] = 0;
        return jstNumber;
    }
    throw EExpectedValue();
}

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

void VornJSONReader::ReadBeginObject()
{
    EnsurePeeked();
    if (FPeeked != jstBeginObject)
        throw EInvalidStateException(jstBeginObject);
    Push(jscEmptyObject);
    if (!fDeferredName.isEmpty()) {
        jsonpath::appendMember(fFullName, fDeferredName);
    } else {
        SetFullName(u"root", fObjName);
    }
    FPeeked = jstNone;
}

void VornJSONReader::ReadEndObject()
{
    EnsurePeeked();
    if (FPeeked != jstEndObject)
        throw EInvalidStateException(jstEndObject);
    Pop();
    ChopFullName();
    fDeferredName.truncate(0); // keeps its storage for the next name
    FPeeked = jstNone;
}

void VornJSONReader::ReadBeginArray()
{
    EnsurePeeked();
    if (FPeeked != jstBeginArray)
        throw EInvalidStateException(jstBeginArray);
    Push(jscEmptyArray);
    FPeeked = jstNone;
}

void VornJSONReader::ReadEndArray()
{
    EnsurePeeked();
    if (FPeeked != jstEndArray)
        throw EInvalidStateException(jstEndArray);
    Pop();
    FPeeked = jstNone;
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

double VornJSONReader::BufferedToDouble(const QString& text)
{
    FPeekedString = text;
    FPeeked = jstBuffered;
    double d = 0;
    if (!textToFloat(text, d, formatSettings().decimalSeparator))
        throw EConvertError::invalidFloat(text);
    return d;
}

std::int64_t VornJSONReader::ReadInt64()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstInt64:
        FPeeked = jstNone;
        return FPeekedInt64;
    case jstDoubleQuoted: {
        text = InternalReadQuoted();
        std::int64_t v;
        if (textToInt64(text, v)) {
            FPeeked = jstNone;
            return v;
        }
        break;
    }
    case jstNumber: {
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        std::int64_t v;
        if (textToInt64(text, v)) {
            FPeeked = jstNone;
            return v;
        }
        break;
    }
    case jstBuffered:
        text = FPeekedString;
        break;
    default:
        throw EInvalidStateException(jstInt64);
    }
    const double d = BufferedToDouble(text);
    const std::int64_t r = roundToInt64(d);
    if (double(r) != d)
        throw EInvalidStateException(jstInt64);
    FPeekedString.clear();
    FPeeked = jstNone;
    return r;
}

std::int32_t VornJSONReader::ReadInteger()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstInt64:
        if (FPeekedInt64 < INT32_MIN || FPeekedInt64 > INT32_MAX)
            throw EInvalidStateException(jstInt64);
        FPeeked = jstNone;
        return std::int32_t(FPeekedInt64);
    case jstDoubleQuoted: {
        text = InternalReadQuoted();
        std::int64_t v;
        if (textToInt64(text, v) && v >= INT32_MIN && v <= INT32_MAX) {
            FPeeked = jstNone;
            return std::int32_t(v);
        }
        break;
    }
    case jstNumber: {
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        std::int64_t v;
        if (textToInt64(text, v) && v >= INT32_MIN && v <= INT32_MAX) {
            FPeeked = jstNone;
            return std::int32_t(v);
        }
        break;
    }
    case jstBuffered:
        text = FPeekedString;
        break;
    default:
        throw EInvalidStateException(jstInt64);
    }
    const double d = BufferedToDouble(text);
    const std::int32_t r = std::int32_t(std::uint32_t(std::uint64_t(roundToInt64(d))));
    if (double(r) != d)
        throw EInvalidStateException(jstInt64);
    FPeekedString.clear();
    FPeeked = jstNone;
    return r;
}

double VornJSONReader::ReadDouble()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstInt64:
        FPeeked = jstNone;
        return double(FPeekedInt64);
    case jstNumber: {
        double d;
        if (numberToDouble(FPeekedNumber.data(), FPeekedNumber.data() + FPeekedNumberLength,
                           formatSettings().decimalSeparator.unicode(), d)) {
            FPeeked = jstNone;
            return d;
        }
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        break;
    }
    case jstDoubleQuoted:
        text = InternalReadQuoted();
        break;
    case jstBuffered:
        text = FPeekedString;
        break;
    default:
        throw EInvalidStateException(jstNumber);
    }
    const double d = BufferedToDouble(text);
    FPeekedString.clear();
    FPeeked = jstNone;
    return d;
}

double VornJSONReader::ReadFloat()
{
    try {
        return ReadDouble();
    } catch (const EConvertError&) {
        double d;
        if (FPeeked != jstBuffered || !roundedMaxToDouble(FPeekedString, formatSettings().decimalSeparator, d))
            throw;
        FPeekedString.clear();
        FPeeked = jstNone;
        return d;
    }
}

bool VornJSONReader::ReadBoolean()
{
    EnsurePeeked();
    if (FPeeked != jstTrue && FPeeked != jstFalse)
        throw EInvalidStateException(jstTrue);
    const bool value = FPeeked == jstTrue;
    FPeeked = jstNone;
    return value;
}

void VornJSONReader::ReadNull()
{
    EnsurePeeked();
    if (FPeeked != jstNull)
        throw EInvalidStateException(jstNull);
    FPeeked = jstNone;
}

void VornJSONReader::SkipValue()
{
    int count = 0;
    do {
        EnsurePeeked();
        switch (FPeeked) {
        case jstBeginArray:
            Push(jscEmptyArray);
            ++count;
            break;
        case jstBeginObject:
            Push(jscEmptyObject);
            ++count;
            break;
        case jstEndArray:
        case jstEndObject:
            Pop();
            --count;
            break;
        case jstDoubleQuoted:
        case jstDoubleQuotedName:
            SkipQuoted();
            break;
        default:
            break;
        }
        FPeeked = jstNone;
    } while (count > 0);
}

void VornJSONReader::SetFullName(QStringView prefix, QStringView name)
{
    jsonpath::set(fFullName, prefix, name);
}

// fFullName := ChopName(fFullName), in place.
void VornJSONReader::ChopFullName()
{
    try {
        jsonpath::chop(fFullName);
    } catch (const std::exception& e) {
        ostelError(ostel(this), QStringLiteral("VornJSONReader.ChopName"), QVariant(exceptionMessage(e)), vornError);
    }
}

QString VornJSONReader::ChopName(const QString& S)
{
    try {
        if (S.count(u'.') <= 1)
            return QStringLiteral("root");
        return S.left(S.lastIndexOf(u'.'));
    } catch (const std::exception& e) {
        ostelError(ostel(this), QStringLiteral("VornJSONReader.ChopName"), QVariant(exceptionMessage(e)), vornError);
        return S;
    }
}

} // namespace vorn
