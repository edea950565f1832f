/*
 * Builds JSON text in memory and hands it over when the writer is destroyed. VornJSONWriter works
 * out the commas, names, separators and line breaks, and VornJSONStreamWriter gathers the bytes in
 * a chain of blocks. Begin and end calls push and pop a scope stack whose top decides what may
 * come next. A name call sets FPending, and a value call has to use it up before the next name or
 * the end of the object. Short names keep their escaped text in slots for reuse. The target or
 * device must outlive the writer.
 */
#include "json/VornJSONWriter.h"
#include "json/JSONFastPaths.h"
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

namespace vorn {

namespace {

// Serves both as the smallest block capacity and as the largest piece passed to one device write.
constexpr qsizetype kBlockSize = 1024 * 1024;


// Free 1 MiB blocks, shared by all writers; at most 16 are kept.
class BlockPool {
public:
    static BlockPool& instance()
    {
        static BlockPool* pool = new BlockPool; // never freed: writers may run at exit
        return *pool;
    }
    // Hands out the block returned last. With none free, the allocation happens after the lock is
    // released, so other writers do not wait for it.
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

// The capacity alone tells pooled blocks from plain ones, so freeBlock must be given the same
// capacity that was asked for here.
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

// Visits the finished blocks in order, then the current one, which gives the text in writing
// order. Empty blocks are skipped, and f returning false ends the walk.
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

// Delivers the collected text, to the byte array if there is one, else to the device, and then
// frees the blocks even if the device refused a write.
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
            // Text already in the target stays in front: with 10 bytes there and 5 collected, the
            // copy starts at offset 10 of 15.
            char* d = m_target->data() + old;
            ForEachBlock([&d](const char* data, qsizetype n) {
                std::memcpy(d, data, size_t(n));
                d += n;
                return true;
            });
        } else if (FStream) {
            // A device may accept less than offered, so done advances by what was really written.
            // A result of zero or less is logged and ends the delivery; nothing is thrown from the
            // destructor.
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

// Makes room for n contiguous bytes by starting a new block; what is left of the old one stays
// unused. A request for 3000000 bytes gets a block of just that capacity, which bypasses the pool,
// while smaller ones up to 1048576 get a standard block.
void VornJSONStreamWriter::NextBlock(qsizetype n)
{
    const qsizetype capacity = std::max(kBlockSize, n);
    char* const data = allocBlock(capacity);
    if (m_data) {
        m_blocks.push_back(Block{m_data, m_size, m_capacity});
        // m_done sums the sizes of the finished blocks, without the current one.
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

// Splits the data across blocks, filling each to its last byte, so unlike Reserve it needs no
// contiguous room.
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
    // The document itself is the bottom entry of the stack, so the root value is checked by the
    // same scope rules as nested ones.
    Push(jscEmptyDocument);
}

VornJSONWriter::VornJSONWriter(QByteArray* target)
    : FWriter(target)
{
    Push(jscEmptyDocument);
}

// This body runs before FWriter is destroyed, and so before the text is delivered.
VornJSONWriter::~VornJSONWriter()
{
    // A name without its value is no part of the text.
    FWriter.Unwrite(FNameBytes);
}

// Trims the unfinished name from the copy only; the writer keeps it, so its value can still
// follow.
QByteArray VornJSONWriter::Text() const
{
    QByteArray text = FWriter.Text();
    text.chop(FNameBytes);
    return text;
}

void VornJSONWriter::SetIndentLength(int n)
{
    FCompact = n <= 0;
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

// The document entry counts too: the 256th nested array or object finds the stack full and raises
// ETooManyDepthLevels.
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
    // The document entry adds no indent. Inside the root object the stack holds 2 entries, so an
    // indent of 2 gives one level: CR, LF and 2 spaces, 4 bytes.
    const qsizetype levels = FStackSize - 1;
    char* d = FWriter.Reserve(2 + unit * levels);
    *d++ = '\r';
    *d++ = '\n';
    for (qsizetype i = 0; i < levels; ++i, d += unit)
        std::memcpy(d, FIndent.constData(), size_t(unit));
    FWriter.Commit(2 + unit * levels);
}

namespace {

using jsonfast::escapeUnits;
using jsonfast::kEscapeSlack;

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
        // Commit has to come before the next Reserve, which may move on to another block and leave
        // start pointing into the old one.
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

// Fills the first of the two slots, moving its holder to the second; or keeps a long name aside.
[[gnu::noinline]] VornJSONWriter::NameSlot& VornJSONWriter::NewName(NameSlot* first, const NameKey& key,
                                                                    const QString& name)
{
    // There is a single slot for long names, which is enough because a second name is refused
    // while one is pending. The textLength of -1 marks it as having no prepared text.
    if (!first) {
        FLongName.name = name;
        FLongName.textLength = -1;
        return FLongName;
    }
    // The older holder of the second slot is dropped. Links from other slots point to places, not
    // names, so after the swap they may lead to a different name; FindName compares the key before
    // it trusts one.
    std::swap(first[0], first[1]);
    NameSlot& slot = first[0];
    slot.key = key;
    // Copies the characters instead of sharing the caller's buffer, so the slot does not depend on
    // how long that buffer lives.
    slot.name = QString(name.constData(), name.size());
    slot.units.fill(0);
    std::copy_n(reinterpret_cast<const char16_t*>(name.constData()), name.size(), slot.units.begin());
    char* d = slot.text.data();
    *d++ = '"';
    // Escaping goes through a buffer with the extra slack, and only the len real bytes are copied
    // into the slot.
    alignas(16) char buf[kShortName * 6 + kEscapeSlack];
    const qsizetype len = escapeUnits(reinterpret_cast<const char16_t*>(name.constData()), name.size(), buf) - buf;
    std::memcpy(d, buf, size_t(len));
    d += len;
    *d++ = '"';
    *d++ = ':';
    // Counts both quotes and the colon: the name id is stored as "id": with length 5.
    slot.textLength = d - slot.text.data();
    return slot;
}

// The slot of a short name by the hash of its key (two slots per hash value), filled if it holds
// another one.
[[gnu::noinline]] VornJSONWriter::NameSlot& VornJSONWriter::LookUpName(const NameKey& key, const QString& name)
{
    // The top 5 bits of the product pick one of 32 pairs, so the first slot has an even index from
    // 0 to 62. The hash only chooses the pair; the full key comparison decides whether the name is
    // there.
    const std::uint64_t h = (key.a0 ^ (key.b0 * 31) ^ (key.a1 * 7) ^ std::uint64_t(key.n)) * 0x9E3779B97F4A7C15ull;
    NameSlot* const first = &FNames[size_t(h >> 59) * 2];
    if (first[0].key == key)
        return first[0];
    if (first[1].key == key)
        return first[1];
    return NewName(first, key, name);
}

// The slot of a name. Names mostly come in the same order again and again (the members of one
// kind of object), so the slot that followed the last name's slot the last time is tried first
// (WriteName does that inline); only when it holds another name is the name looked up. A long
// name has no key; its slot's key never matches.
const VornJSONWriter::NameSlot& VornJSONWriter::FindName(const QString& name)
{
    const qsizetype n = name.size();
    NameSlot* slot;
    if (n > kShortName) {
        slot = &NewName(nullptr, NameKey(), name);
    } else {
        const NameKey key = MakeNameKey(name.constData(), n);
        slot = FGuessName;
        if (!slot || !(slot->key == key)) {
            slot = &LookUpName(key, name);
            // Records the order just seen. With id and name alternating in different pairs, the
            // first three calls may need a lookup; from the fourth on, each guess hits.
            if (FLastName)
                FLastName->next = slot;
        }
    }
    FLastName = slot;
    FGuessName = slot->next;
    return *slot;
}

// A name inside an object of compact text is written at once: the comma if the object has a
// member, the quoted name and ":". Its value's call then only marks the member; until then the
// bytes count as not written (the destructor and Text() leave them out), so the text is the one a
// name held back would give. Elsewhere (indented text, names too long to keep, or no object to
// take the name) the name waits for its value, which writes it or raises the error.
[[gnu::noinline]] void VornJSONWriter::WriteNameNow(const NameSlot& slot)
{
    // Needs a stack that is not empty; WriteNameSlow checks that before calling.
    VornJSONScope& top = FStack[size_t(FStackSize - 1)];
    if (!FCompact || slot.textLength < 0 || (top != jscEmptyObject && top != jscNonEmptyObject))
        return;
    const bool comma = top == jscNonEmptyObject;
    if (slot.textLength < 32) [[likely]] {
        // Whole 16-byte pieces; the bytes past the name are overwritten by what follows.
        char* d = FWriter.Reserve(33);
        *d = ',';
        // The comma is stored in any case. If none is due, d stays put and the opening quote
        // overwrites it.
        d += comma;
        std::memcpy(d, slot.text.data(), 16);
        if (slot.textLength > 16)
            std::memcpy(d + 16, slot.text.data() + 16, 16);
    } else {
        char* d = FWriter.Reserve(slot.textLength + 1);
        *d = ',';
        std::memcpy(d + comma, slot.text.data(), size_t(slot.textLength));
    }
    // Remembers how much to take back if no value comes: for "id": after another member that is 5
    // + 1 = 6 bytes.
    FNameBytes = slot.textLength + comma;
    FWriter.Commit(FNameBytes);
}

// Writes the pending name together with its comma, line break and separator. An array or the
// document on top cannot take a name and raises ECannotWriteName.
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
        // Copies the whole fixed-size text and puts a space behind the colon. textLength already
        // includes the colon, so "id": commits 5 + 2 - 1 = 6 bytes when indented and 5 when
        // compact, where the space is not counted.
        char* const d = FWriter.Reserve(qsizetype(slot.text.size()) + 1);
        std::memcpy(d, slot.text.data(), slot.text.size());
        d[slot.textLength] = ' ';
        FWriter.Commit(slot.textLength + FSeparatorLength - 1);
    } else {
        WriteLongName(slot.name);
    }
    SetTop(jscNonEmptyObject);
    // Cleared last, since slot refers to the same entry until the name is written.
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

// Handles a value that has no pending name. In [1,2] the first element only marks the array as
// non-empty, and the second finds that mark and writes the comma. The root must be an object or
// array, and a value directly inside an object without a name raises EInvalidNesting.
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

[[gnu::noinline]] void VornJSONWriter::StartValueSlow(bool structured)
{
    if (FPending)
        WriteDeferredNameInFull();
    else
        BeforeValue(structured);
}

void VornJSONWriter::SetFullName(QStringView prefix, QStringView name)
{
    jsonpath::set(fFullName, prefix, name);
}

// A failure here is logged, not passed on, so WriteEndObject still goes on to close the object.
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
    // The level is popped before the line break, so the bracket lines up with the line that opened
    // it. An empty object or array gets no break and stays {} or [].
    --FStackSize;
    if (top == nonEmpty)
        NewLine();
    FWriter.WriteByte(bracket);
}

VornJSONWriter& VornJSONWriter::WriteBeginObject()
{
    // The path is extended before StartValue, because writing the pending name clears FPending.
    // Without a pending name, as for the root or an array element, the path starts afresh.
    if (FPending)
        jsonpath::appendMember(fFullName, FPending->name);
    else if (fObjName.isEmpty())
        jsonpath::setRoot(fFullName);
    else
        SetFullName(u"root", fObjName);
    StartValue(true);
    // Pushed only after StartValue, which has to judge and update the enclosing scope, not the new
    // one.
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

// Arrays leave fFullName alone, so WriteEndArray has nothing to chop.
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

namespace {

// An empty name is reported first, even if another name is still waiting for its value.
[[noreturn, gnu::noinline]] void throwNameError(bool empty)
{
    if (empty)
        throw VornJSONWriter::EEmptyName();
    throw VornJSONWriter::EMissingValue();
}

} // namespace

[[gnu::noinline]] void VornJSONWriter::WriteNameSlow(const QString& name)
{
    if (name.isEmpty() || FPending)
        throwNameError(name.isEmpty());
    if (FStackSize <= 0)
        throwEmptyJson();
    const NameSlot& slot = FindName(name);
    FPending = &slot;
    WriteNameNow(slot);
}

// Puts the text between quotes without escaping it, so quotes, backslashes and control characters
// must already be escaped by the caller.
VornJSONWriter& VornJSONWriter::WriteRawString(QStringView value)
{
    StartValue(false);
    FWriter.WriteByte('"');
    FWriter.Write(value);
    FWriter.WriteByte('"');
    return *this;
}

VornJSONWriter& VornJSONWriter::WriteDouble(double value)
{
    StartValue(false);
    const QChar sep = formatSettings().decimalSeparator;
    // A 7-bit separator fits in one char, so the number is formatted straight into the reserved
    // bytes and only its real length is committed. Other separators go through a string and the
    // text encoding.
    if (sep.unicode() < 0x80) {
        char* const d = FWriter.Reserve(kFloatTextMax);
        FWriter.Commit(formatFloat(value, d, char(sep.unicode())));
    } else {
        FWriter.Write(floatToText(value, sep));
    }
    return *this;
}

// Only checks, and writes nothing: the stack must be back to the document entry with a root value
// started. An empty document or a level still open raises EInvalidNesting.
void VornJSONWriter::Close()
{
    if (FStackSize != 1 || FStack[0] != jscNonEmptyDocument)
        throw EInvalidNesting();
}

} // namespace vorn
