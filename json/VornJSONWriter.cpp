#include "json/VornJSONWriter.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/TextCodec.h"
#include "logging/LogTest.h"

#include <QIODevice>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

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
        if (m_target) {
            m_target->append(m_data, m_size);
        } else if (FStream) {
            for (qsizetype done = 0; done < m_size;) {
                const qsizetype n = std::min(kBlockSize, m_size - done);
                const qint64 written = FStream->write(m_data + done, n);
                if (written <= 0) {
                    ostel(this)->error(QStringLiteral("Write"), QVariant(FStream->errorString()), vornError);
                    break;
                }
                done += written;
            }
        }
    }
    std::free(m_data);
}

void VornJSONStreamWriter::Grow(qsizetype needed)
{
    qsizetype cap = std::max<qsizetype>(m_capacity * 2, 4096);
    while (cap < needed)
        cap *= 2;
    char* p = static_cast<char*>(std::realloc(m_data, size_t(cap)));
    if (!p)
        throw std::bad_alloc();
    m_data = p;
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

void VornJSONWriter::WriteQuoted(QStringView text)
{
    // Escapes in chunks so a long text never needs six times its size at once.
    constexpr qsizetype kChunk = 8192;
    const char16_t* p = text.utf16();
    qsizetype left = text.size();
    FWriter.WriteByte('"');
    while (left > 0) {
        const qsizetype n = std::min(left, kChunk);
        char* const start = FWriter.Reserve(n * 6);
        char* d = start;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            if (c < 0x80 && !kEscape[c]) {
                *d++ = char(c);
            } else {
                d[0] = '\\';
                d[1] = 'u';
                d[2] = kHex[(c >> 12) & 0xF];
                d[3] = kHex[(c >> 8) & 0xF];
                d[4] = kHex[(c >> 4) & 0xF];
                d[5] = kHex[c & 0xF];
                d += 6;
            }
        }
        FWriter.Commit(d - start);
        p += n;
        left -= n;
    }
    FWriter.WriteByte('"');
}

void VornJSONWriter::WriteDeferredName()
{
    if (FDeferredName.isEmpty())
        return;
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
    SetTop(jscDanglingName);
    WriteQuoted(FDeferredName);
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

void VornJSONWriter::StartScalar()
{
    WriteDeferredName();
    BeforeValue(false);
}

// Sets fFullName to prefix + "." + name (or prefix alone), reusing its storage.
void VornJSONWriter::SetFullName(QStringView prefix, QStringView name)
{
    fFullName.truncate(0);
    fFullName.append(prefix);
    if (!name.isEmpty()) {
        fFullName.append(u'.');
        fFullName.append(name);
    }
}

void VornJSONWriter::ChopFullName()
{
    try {
        const qsizetype last = fFullName.lastIndexOf(u'.');
        if (last <= 0 || fFullName.lastIndexOf(u'.', last - 1) < 0)
            SetFullName(u"root", {});
        else
            fFullName.truncate(last);
    } catch (const std::exception& e) {
        globalOstel()->error(QStringLiteral("ChopFullName"), QVariant(exceptionMessage(e)), vornError);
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
    WriteDeferredName();
    BeforeValue(true);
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
    WriteDeferredName();
    BeforeValue(true);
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
    StartScalar();
    WriteQuoted(value);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteRawString(QStringView value)
{
    StartScalar();
    FWriter.WriteByte('"');
    FWriter.Write(value);
    FWriter.WriteByte('"');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteBoolean(bool value)
{
    StartScalar();
    if (value)
        FWriter.WriteBytes("true", 4);
    else
        FWriter.WriteBytes("false", 5);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteNull()
{
    StartScalar();
    FWriter.WriteBytes("null", 4);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteInteger(std::int64_t value)
{
    StartScalar();
    char* const d = FWriter.Reserve(24);
    FWriter.Commit(std::to_chars(d, d + 24, value).ptr - d);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteDouble(double value)
{
    StartScalar();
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
