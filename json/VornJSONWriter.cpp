#include "json/VornJSONWriter.h"
#include "json/VornJSONPath.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/TextCodec.h"
#include "logging/Ostel.h"

#include <QIODevice>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vorn {

namespace {

constexpr qsizetype kBlockSize = 1024 * 1024;


// Free 1 MiB blocks, shared by all writers; at most 16 are kept.
class BlockPool {
public:
    static BlockPool& instance()
    {
        static BlockPool* pool = new BlockPool; // never freed: writers may run at exit
        return *pool;
    }
    char* take()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                char* b = m_free.back();
                m_free.pop_back();
                return b;
            }
        }
        return static_cast<char*>(::operator new(size_t(kBlockSize)));
    }
    void give(char* b)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_free.size() < kKept) {
                m_free.push_back(b);
                return;
            }
        }
        ::operator delete(b);
    }

private:
    static constexpr size_t kKept = 16;
    std::mutex m_mutex;
    std::vector<char*> m_free;
};

char* allocBlock(qsizetype capacity)
{
    return capacity == kBlockSize ? BlockPool::instance().take() : static_cast<char*>(::operator new(size_t(capacity)));
}

void freeBlock(char* data, qsizetype capacity)
{
    if (capacity == kBlockSize)
        BlockPool::instance().give(data);
    else
        ::operator delete(data);
}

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

template <class F>
void VornJSONStreamWriter::ForEachBlock(F f) const
{
    for (const Block& b : m_blocks) {
        if (b.size > 0 && !f(b.data, b.size))
            return;
    }
    if (m_size > 0)
        f(m_data, m_size);
}

VornJSONStreamWriter::~VornJSONStreamWriter()
{
    const qsizetype total = Size();
    if (total > 0) {
        if (m_target) {
            // One copy into the target, sized once.
            const qsizetype old = m_target->size();
            if (old == 0)
                *m_target = QByteArray(total, Qt::Uninitialized); // exactly the size, no room to grow
            else
                m_target->resize(old + total);
            char* d = m_target->data() + old;
            ForEachBlock([&d](const char* data, qsizetype n) {
                std::memcpy(d, data, size_t(n));
                d += n;
                return true;
            });
        } else if (FStream) {
            ForEachBlock([this](const char* data, qsizetype size) {
                for (qsizetype done = 0; done < size;) {
                    const qsizetype n = std::min(kBlockSize, size - done);
                    const qint64 written = FStream->write(data + done, n);
                    if (written <= 0) {
                        ostelError(ostel(this), QStringLiteral("Write"), QVariant(FStream->errorString()), vornError);
                        return false;
                    }
                    done += written;
                }
                return true;
            });
        }
    }
    for (const Block& b : m_blocks)
        freeBlock(b.data, b.capacity);
    if (m_data)
        freeBlock(m_data, m_capacity);
}

void VornJSONStreamWriter::NextBlock(qsizetype n)
{
    const qsizetype capacity = std::max(kBlockSize, n);
    char* const data = allocBlock(capacity);
    if (m_data) {
        m_blocks.push_back(Block{m_data, m_size, m_capacity});
        m_done += m_size;
    }
    m_data = data;
    m_size = 0;
    m_capacity = capacity;
}

QByteArray VornJSONStreamWriter::Text() const
{
    QByteArray out;
    out.reserve(Size());
    ForEachBlock([&out](const char* data, qsizetype n) {
        out.append(data, n);
        return true;
    });
    return out;
}

void VornJSONStreamWriter::Write(QStringView text)
{
    const QByteArray bytes = encodeText(text);
    WriteBytes(bytes.constData(), bytes.size());
}

void VornJSONStreamWriter::WriteBytes(const char* data, qsizetype size)
{
    while (size > 0) {
        if (m_capacity == m_size)
            NextBlock(1);
        const qsizetype n = std::min(size, m_capacity - m_size);
        std::memcpy(m_data + m_size, data, size_t(n));
        m_size += n;
        data += n;
        size -= n;
    }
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

#ifdef __SSE2__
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

// Escapes n units into d; returns the end of the output. Needs n * 6 + kEscapeSlack bytes.
char* escapeUnits(const char16_t* p, qsizetype n, char* d)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Sixteen units at a time; a block of plain text is one store. Past the first unit that needs
    // escaping, the run of such units is escaped and the next block starts behind it.
    while (n - i >= 16) {
        __m128i b;
        unsigned escape = escapeMask(load8(p + i), load8(p + i + 8), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), b);
        if (escape == 0) {
            d += 16;
            i += 16;
            continue;
        }
        if (__builtin_popcount(escape) >= 4) {
            // Many to escape: every unit of the block as eight bytes, of which one or six count.
            alignas(16) unsigned char bytes[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(bytes), b);
            for (int k = 0; k < 16; ++k) {
                const char16_t c = p[i + k];
                const bool esc = (escape >> k) & 1;
                const std::uint64_t word = esc ? escapeWord(c) : bytes[k];
                storeLittle(d, word);
                d += esc ? 6 : 1;
            }
            i += 16;
            continue;
        }
        const int run = __builtin_ctz(escape);
        d += run;
        i += run;
        escape >>= run;
        do {
            d = escapeUnit(p[i], d);
            ++i;
            escape >>= 1;
        } while (escape & 1);
    }
    // A tail of 4 to 15 units: two overlapping loads inside the text. Plain, it is two overlapping
    // stores; otherwise the two masks, shifted into place, tell each unit's kind.
    const qsizetype left = n - i;
    if (left >= 4) {
        __m128i b;
        const int half = left >= 8 ? 8 : 4;
        const unsigned escape = half == 8 ? escapeMask(load8(p + i), load8(p + n - 8), b)
                                          : escapeMask(load4(p + i), load4(p + n - 4), b);
        alignas(16) unsigned char bytes[32];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + left - half), _mm_srli_si128(b, 8));
        if (escape == 0) {
            std::memcpy(d, bytes, 16);
            return d + left;
        }
        const unsigned low = escape & ((1u << half) - 1);
        const unsigned kinds = low | (escape >> 8) << (left - half);
        for (qsizetype k = 0; k < left; ++k) {
            const bool esc = (kinds >> k) & 1;
            storeLittle(d, esc ? escapeWord(p[i + k]) : bytes[k]);
            d += esc ? 6 : 1;
        }
        return d;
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

} // namespace

void VornJSONWriter::WriteQuoted(QStringView text)
{
    // Escapes in chunks so a long text never needs six times its size at once.
    constexpr qsizetype kChunk = 8192;
    const char16_t* p = text.utf16();
    qsizetype left = text.size();
    char* start = FWriter.Reserve(std::min(left, kChunk) * 6 + 2 + kEscapeSlack);
    char* d = start;
    *d++ = '"';
    for (;;) {
        const qsizetype n = std::min(left, kChunk);
        d = escapeUnits(p, n, d);
        p += n;
        left -= n;
        if (left == 0)
            break;
        FWriter.Commit(d - start);
        start = d = FWriter.Reserve(std::min(left, kChunk) * 6 + 1 + kEscapeSlack);
    }
    *d++ = '"';
    FWriter.Commit(d - start);
}

const QString& VornJSONWriter::DeferredName() const
{
    static const QString empty;
    return FPending ? FPending->name : empty;
}

namespace {

template <class T>
inline std::uint64_t loadBytes(const QChar* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// Fills the first of the two slots, moving its holder to the second; or keeps a long name aside.
[[gnu::noinline]] const VornJSONWriter::NameSlot& VornJSONWriter::NewName(NameSlot* first, const NameKey& key,
                                                                          const QString& name)
{
    if (!first) {
        FLongName.name = name;
        FLongName.textLength = -1;
        return FLongName;
    }
    std::swap(first[0], first[1]);
    NameSlot& slot = first[0];
    slot.key = key;
    slot.name = QString(name.constData(), name.size());
    char* d = slot.text.data();
    *d++ = '"';
    alignas(16) char buf[kShortName * 6 + kEscapeSlack];
    const qsizetype len = escapeUnits(reinterpret_cast<const char16_t*>(name.constData()), name.size(), buf) - buf;
    std::memcpy(d, buf, size_t(len));
    d += len;
    *d++ = '"';
    *d++ = ':';
    slot.textLength = d - slot.text.data();
    return slot;
}

// The slot of a name, filled if it holds another one.
[[gnu::always_inline]] inline const VornJSONWriter::NameSlot& VornJSONWriter::FindName(const QString& name)
{
    const QChar* const p = name.constData();
    const qsizetype n = name.size();
    if (n > kShortName) [[unlikely]]
        return NewName(nullptr, NameKey(), name);
    // Two loads from the front and two ending at the back cover every unit, all inside the name.
    NameKey key;
    key.n = n;
    if (n >= 8) {
        key.a0 = loadBytes<std::uint64_t>(p);
        key.a1 = loadBytes<std::uint64_t>(p + 4);
        key.b0 = loadBytes<std::uint64_t>(p + n - 8);
        key.b1 = loadBytes<std::uint64_t>(p + n - 4);
    } else if (n >= 4) {
        key.a0 = loadBytes<std::uint64_t>(p);
        key.b0 = loadBytes<std::uint64_t>(p + n - 4);
    } else if (n >= 2) {
        key.a0 = loadBytes<std::uint32_t>(p);
        key.b0 = loadBytes<std::uint32_t>(p + n - 2);
    } else {
        key.a0 = loadBytes<std::uint16_t>(p);
    }
    // Two slots per hash value.
    const std::uint64_t h = (key.a0 ^ (key.b0 * 31) ^ (key.a1 * 7) ^ std::uint64_t(n)) * 0x9E3779B97F4A7C15ull;
    NameSlot* const first = &FNames[size_t(h >> 59) * 2];
    if (first[0].key == key) [[likely]]
        return first[0];
    if (first[1].key == key)
        return first[1];
    return NewName(first, key, name);
}

// The pending name and the separator after it, as the name and the value's start would write them.
void VornJSONWriter::WriteDeferredName()
{
    const NameSlot& slot = *FPending;
    if (FStackSize > 0 && FIndent.isEmpty() && slot.textLength >= 0 && slot.textLength < 32) [[likely]] {
        // Compact text and a kept name: the comma if any, and the name's text in whole 16-byte
        // pieces (the bytes past it are overwritten by what follows).
        VornJSONScope& top = FStack[size_t(FStackSize - 1)];
        if (top == jscEmptyObject || top == jscNonEmptyObject) {
            char* d = FWriter.Reserve(33);
            *d = ',';
            d += top == jscNonEmptyObject;
            std::memcpy(d, slot.text.data(), 16);
            if (slot.textLength > 16)
                std::memcpy(d + 16, slot.text.data() + 16, 16);
            FWriter.Commit(slot.textLength + (top == jscNonEmptyObject));
            top = jscNonEmptyObject;
            FPending = nullptr;
            return;
        }
    }
    WriteDeferredNameInFull();
}

[[gnu::noinline]] void VornJSONWriter::WriteDeferredNameInFull()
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
    const NameSlot& slot = *FPending;
    if (slot.textLength >= 0) {
        char* const d = FWriter.Reserve(qsizetype(slot.text.size()) + 1);
        std::memcpy(d, slot.text.data(), slot.text.size());
        d[slot.textLength] = ' ';
        FWriter.Commit(slot.textLength + FSeparatorLength - 1);
    } else {
        WriteLongName(slot.name);
    }
    SetTop(jscNonEmptyObject);
    FPending = nullptr;
}

[[gnu::noinline]] void VornJSONWriter::WriteLongName(const QString& name)
{
    const qsizetype n = name.size();
    char* const start = FWriter.Reserve(n * 6 + 2 + FSeparatorLength + kEscapeSlack);
    char* d = start;
    *d++ = '"';
    d = escapeUnits(reinterpret_cast<const char16_t*>(name.constData()), n, d);
    *d++ = '"';
    *d++ = ':';
    if (FSeparatorLength == 2)
        *d++ = ' ';
    FWriter.Commit(d - start);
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
    if (FPending) {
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
    if (FPending)
        throw EMissingValue();
    --FStackSize;
    if (top == nonEmpty)
        NewLine();
    FWriter.WriteByte(bracket);
}

VornJSONWriter& VornJSONWriter::WriteBeginObject()
{
    if (FPending) {
        jsonpath::appendMember(fFullName, FPending->name);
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
    if (FPending)
        throw EMissingValue();
    if (FStackSize <= 0)
        throw EEmptyJson();
    FPending = &FindName(name);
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
    char* const d = FWriter.Reserve(8);
    std::memcpy(d, value ? "true\0\0\0" : "false\0\0", 8);
    FWriter.Commit(value ? 4 : 5);
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteNull()
{
    StartValue(false);
    std::memcpy(FWriter.Reserve(4), "null", 4);
    FWriter.Commit(4);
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
