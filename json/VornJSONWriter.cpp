#include "json/VornJSONWriter.h"
#include "json/VornJSONPath.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/TextCodec.h"
#include "core/FloatText.h"
#include "logging/Ostel.h"

#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

constexpr qsizetype kBlockSize = 1024 * 1024;

// Units below 0x80 that the escaper writes as \u00XX; everything from 0x80 up is escaped too.
constexpr std::array<bool, 128> makeEscapeTable()
{
    std::array<bool, 128> t{};
    t[0x22] = t[0x5C] = t[0x08] = t[0x0C] = t[0x0A] = t[0x0D] = t[0x09] = true;
    return t;
}
constexpr std::array<bool, 128> kEscape = makeEscapeTable();

constexpr char kHex[] = "0123456789ABCDEF";

} // namespace

// --- VornJSONStreamWriter ---------------------------------------------------------------------

VornJSONStreamWriter::VornJSONStreamWriter(QIODevice* stream)
    : FStream(stream)
{
}

VornJSONStreamWriter::VornJSONStreamWriter(QByteArray* target)
    : m_target(target)
{
}

VornJSONStreamWriter::~VornJSONStreamWriter()
{
    if (m_size > 0) {
        if (m_target && m_target->isEmpty()) {
            // Hand the buffer over instead of copying it.
            FWriteStream.truncate(m_size);
            if (FWriteStream.capacity() > m_size + m_size / 4)
                FWriteStream.squeeze();
            *m_target = std::move(FWriteStream);
        } else if (m_target) {
            m_target->append(m_data, m_size);
        } else if (FStream) {
            for (qsizetype done = 0; done < m_size;) {
                const qsizetype n = std::min(kBlockSize, m_size - done);
                const qint64 written = FStream->write(m_data + done, n);
                if (written <= 0) {
                    ostelError(ostel(this), QStringLiteral("Write"), QVariant(FStream->errorString()), vornError);
                    break;
                }
                done += written;
            }
        }
    }
}

void VornJSONStreamWriter::Grow(qsizetype needed)
{
    qsizetype cap = std::max<qsizetype>(m_capacity * 2, 4096);
    while (cap < needed)
        cap *= 2;
    FWriteStream.resize(cap);
    m_data = FWriteStream.data();
    m_capacity = cap;
}

void VornJSONStreamWriter::Write(QStringView text)
{
    const QByteArray bytes = encodeText(text);
    WriteBytes(bytes.constData(), bytes.size());
}

void VornJSONStreamWriter::WriteBytes(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    std::memcpy(Reserve(size), data, size_t(size));
    m_size += size;
}

// --- VornJSONWriter ---------------------------------------------------------------------------

VornJSONWriter::VornJSONWriter(QIODevice* stream)
    : FWriter(stream)
{
    Push(jscEmptyDocument);
}

VornJSONWriter::VornJSONWriter(QByteArray* target)
    : FWriter(target)
{
    Push(jscEmptyDocument);
}

VornJSONWriter::~VornJSONWriter() = default;

void VornJSONWriter::SetIndentLength(int n)
{
    if (n > 0) {
        FIndent = QByteArray(n, ' ');
        FSeparator = ": ";
        FSeparatorLength = 2;
    } else {
        FIndent.clear();
        FSeparator = ":";
        FSeparatorLength = 1;
    }
}

void VornJSONWriter::Push(VornJSONScope scope)
{
    if (FStackSize >= kVornJSONMaxStack)
        throw ETooManyDepthLevels();
    FStack[size_t(FStackSize++)] = scope;
}

[[noreturn, gnu::noinline]] static void throwEmptyJson()
{
    throw VornJSONWriter::EEmptyJson();
}

inline VornJSONScope VornJSONWriter::Top() const
{
    if (FStackSize <= 0) [[unlikely]]
        throwEmptyJson();
    return FStack[size_t(FStackSize - 1)];
}

inline void VornJSONWriter::SetTop(VornJSONScope scope)
{
    if (FStackSize <= 0) [[unlikely]]
        throwEmptyJson();
    FStack[size_t(FStackSize - 1)] = scope;
}

inline void VornJSONWriter::NewLine()
{
    if (FIndent.isEmpty())
        return;
    const qsizetype unit = FIndent.size();
    const qsizetype levels = FStackSize - 1;
    char* d = FWriter.Reserve(2 + unit * levels);
    *d++ = '\r';
    *d++ = '\n';
    for (qsizetype i = 0; i < levels; ++i, d += unit)
        std::memcpy(d, FIndent.constData(), size_t(unit));
    FWriter.Commit(2 + unit * levels);
}

namespace {

// Slack escapeUnits may write past its output (and past n * 6 bytes).
constexpr qsizetype kEscapeSlack = 8;

inline char* escapeUnit(char16_t c, char* d)
{
    d[0] = '\\';
    d[1] = 'u';
    d[2] = kHex[(c >> 12) & 0xF];
    d[3] = kHex[(c >> 8) & 0xF];
    d[4] = kHex[(c >> 4) & 0xF];
    d[5] = kHex[c & 0xF];
    return d + 6;
}

#ifdef __SSE2__
// Two mask bits for every unit that is written as it stands.
inline unsigned plainUnits(__m128i v)
{
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), _mm_setzero_si128());
    const __m128i control = _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x0B)),
        _mm_and_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x0E)), _mm_cmpgt_epi16(v, _mm_set1_epi16(0x07))));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x22)), _mm_cmpeq_epi16(v, _mm_set1_epi16(0x5C))), control);
    return unsigned(_mm_movemask_epi8(_mm_andnot_si128(special, ascii)));
}
#endif

// Escapes n units into d; returns the end of the output. Needs n * 6 + kEscapeSlack bytes.
char* escapeUnits(const char16_t* p, qsizetype n, char* d)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight units at a time: the plain ones are packed to bytes, the first other one escaped.
    while (i < n) {
        __m128i v;
        qsizetype avail = n - i;
        if (avail >= 8) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            avail = 8;
        } else {
            alignas(16) char16_t tail[8] = {};
            for (qsizetype k = 0; k < avail; ++k)
                tail[k] = p[i + k];
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
        const unsigned plain = plainUnits(v);
        const qsizetype run = plain == 0xFFFF ? 8 : qsizetype(__builtin_ctz(~plain) / 2);
        if (run >= avail) {
            d += avail;
            i += avail;
            continue;
        }
        // The units that need escaping from there on, as far as this block goes.
        d += run;
        qsizetype j = run;
        do {
            d = escapeUnit(p[i + j], d);
            ++j;
        } while (j < avail && !((plain >> (2 * j)) & 1));
        i += j;
    }
#else
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80 && !kEscape[c])
            *d++ = char(c);
        else
            d = escapeUnit(c, d);
    }
#endif
    return d;
}

} // namespace

void VornJSONWriter::WriteQuoted(QStringView text)
{
    // Escapes in chunks so a long text never needs six times its size at once.
    constexpr qsizetype kChunk = 8192;
    const char16_t* p = text.utf16();
    qsizetype left = text.size();
    FWriter.WriteByte('"');
    while (left > 0) {
        const qsizetype n = std::min(left, kChunk);
        char* const start = FWriter.Reserve(n * 6 + kEscapeSlack);
        FWriter.Commit(escapeUnits(p, n, start) - start);
        p += n;
        left -= n;
    }
    FWriter.WriteByte('"');
}

// The pending name and the separator after it, as the name and the value's start would write them.
void VornJSONWriter::WriteDeferredName()
{
    switch (Top()) {
    case jscEmptyObject:
        break;
    case jscNonEmptyObject:
        FWriter.WriteByte(',');
        break;
    default:
        throw ECannotWriteName();
    }
    NewLine();
    const qsizetype n = FDeferredName.size();
    char* const start = FWriter.Reserve(n * 6 + 2 + FSeparatorLength + kEscapeSlack);
    char* d = start;
    *d++ = '"';
    d = escapeUnits(reinterpret_cast<const char16_t*>(FDeferredName.constData()), n, d);
    *d++ = '"';
    *d++ = ':';
    if (FSeparatorLength == 2)
        *d++ = ' ';
    FWriter.Commit(d - start);
    SetTop(jscNonEmptyObject);
    FDeferredName.clear();
}

void VornJSONWriter::BeforeValue(bool structured)
{
    switch (Top()) {
    case jscEmptyDocument:
        if (!structured)
            throw EObjectOrArrayExpected();
        SetTop(jscNonEmptyDocument);
        break;
    case jscEmptyArray:
        SetTop(jscNonEmptyArray);
        NewLine();
        break;
    case jscNonEmptyArray:
        FWriter.WriteByte(',');
        NewLine();
        break;
    case jscDanglingName:
        FWriter.WriteBytes(FSeparator, FSeparatorLength);
        SetTop(jscNonEmptyObject);
        break;
    case jscNonEmptyDocument:
        throw EMultipleRootNotAllowed();
    case jscEmptyObject:
    case jscNonEmptyObject:
        throw EInvalidNesting();
    }
}

inline void VornJSONWriter::StartValue(bool structured)
{
    if (!FDeferredName.isEmpty()) {
        WriteDeferredName();
        return;
    }
    if (FStackSize > 0 && FStack[size_t(FStackSize - 1)] == jscNonEmptyArray && FIndent.isEmpty()) {
        FWriter.WriteByte(',');
        return;
    }
    BeforeValue(structured);
}

void VornJSONWriter::SetFullName(QStringView prefix, QStringView name)
{
    jsonpath::set(fFullName, prefix, name);
}

void VornJSONWriter::ChopFullName()
{
    try {
        jsonpath::chop(fFullName);
    } catch (const std::exception& e) {
        ostelError(globalOstel(), QStringLiteral("ChopFullName"), QVariant(exceptionMessage(e)), vornError);
    }
}

void VornJSONWriter::CloseItem(VornJSONScope empty, VornJSONScope nonEmpty, char bracket)
{
    const VornJSONScope top = Top();
    if (top != empty && top != nonEmpty)
        throw EInvalidNesting();
    if (!FDeferredName.isEmpty())
        throw EMissingValue();
    --FStackSize;
    if (top == nonEmpty)
        NewLine();
    FWriter.WriteByte(bracket);
}

VornJSONWriter& VornJSONWriter::WriteBeginObject()
{
    if (!FDeferredName.isEmpty()) {
        fFullName.append(u'.');
        fFullName.append(FDeferredName);
    } else {
        SetFullName(u"root", fObjName);
    }
    StartValue(true);
    Push(jscEmptyObject);
    FWriter.WriteByte('{');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteEndObject()
{
    ChopFullName();
    CloseItem(jscEmptyObject, jscNonEmptyObject, '}');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteBeginArray()
{
    StartValue(true);
    Push(jscEmptyArray);
    FWriter.WriteByte('[');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteEndArray()
{
    CloseItem(jscEmptyArray, jscNonEmptyArray, ']');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteName(const QString& name)
{
    if (name.isEmpty())
        throw EEmptyName();
    if (!FDeferredName.isEmpty())
        throw EMissingValue();
    if (FStackSize <= 0)
        throw EEmptyJson();
    FDeferredName = name;
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteString(QStringView value)
{
    StartValue(false);
    WriteQuoted(value);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteRawString(QStringView value)
{
    StartValue(false);
    FWriter.WriteByte('"');
    FWriter.Write(value);
    FWriter.WriteByte('"');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteBoolean(bool value)
{
    StartValue(false);
    if (value)
        FWriter.WriteBytes("true", 4);
    else
        FWriter.WriteBytes("false", 5);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteNull()
{
    StartValue(false);
    FWriter.WriteBytes("null", 4);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteInteger(std::int64_t value)
{
    StartValue(false);
    char* const d = FWriter.Reserve(24);
    FWriter.Commit(std::to_chars(d, d + 24, value).ptr - d);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteDouble(double value)
{
    StartValue(false);
    const QChar sep = formatSettings().decimalSeparator;
    if (sep.unicode() < 0x80) {
        char* const d = FWriter.Reserve(kFloatTextMax);
        FWriter.Commit(formatFloat(value, d, char(sep.unicode())));
    } else {
        FWriter.Write(floatToText(value, sep));
    }
    return *this;
}

void VornJSONWriter::Close()
{
    if (FStackSize != 1 || FStack[0] != jscNonEmptyDocument)
        throw EInvalidNesting();
}

} // namespace vorn
