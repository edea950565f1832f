#pragma once

#include "core/DecimalDigits.h"
#include "core/VornException.h"
#include "json/VornJSONScope.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

class QIODevice;

namespace vorn {

// Output buffer of the JSON writer: collects the text in memory, in a chain of blocks of 1 MiB, and
// hands it to the target when destroyed (a device at its current position, in blocks of 1 MiB, or a
// byte array, appended). Free blocks are kept for the next writer, up to a limit.
class VornJSONStreamWriter {
public:
    explicit VornJSONStreamWriter(QIODevice* stream);
    explicit VornJSONStreamWriter(QByteArray* target);
    ~VornJSONStreamWriter();
    VornJSONStreamWriter(const VornJSONStreamWriter&) = delete;
    VornJSONStreamWriter& operator=(const VornJSONStreamWriter&) = delete;

    // Appends text converted to bytes through the system code page.
    void Write(QStringView text);
    // Appends bytes as they stand.
    void WriteBytes(const char* data, qsizetype size);
    void WriteByte(char c)
    {
        *Reserve(1) = c;
        ++m_size;
    }

    // Room for n more bytes, contiguous, at the end; Commit(k) then keeps the first k of them.
    char* Reserve(qsizetype n)
    {
        if (m_capacity - m_size < n) [[unlikely]]
            NextBlock(n);
        return m_data + m_size;
    }
    void Commit(qsizetype n) { m_size += n; }
    // Takes back the last n bytes, which the last Commit put into the current block.
    void Unwrite(qsizetype n) { m_size -= n; }

    // A copy of the text collected so far.
    QByteArray Text() const;
    // Number of bytes collected so far.
    qsizetype Size() const { return m_done + m_size; }

private:
    struct Block {
        char* data;
        qsizetype size;     // bytes of text in it
        qsizetype capacity; // 1 MiB, or more for a single larger reservation
    };
    // Closes the current block and starts one with room for at least n bytes.
    void NextBlock(qsizetype n);
    template <class F>
    void ForEachBlock(F f) const;

    QIODevice* FStream = nullptr;
    QByteArray* m_target = nullptr;
    std::vector<Block> m_blocks; // full blocks, in order
    char* m_data = nullptr;      // the current block
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    qsizetype m_done = 0; // bytes in m_blocks
};

// Push writer of one JSON document whose root is an object or an array. Checks the order of the
// token calls, writes compact or indented text, escapes names and strings to 7-bit text and keeps
// the dotted path of the object being written in fFullName. The text reaches the target when the
// writer is destroyed, complete or not.
class VornJSONWriter {
public:
    class ECannotWriteName : public Exception {
    public:
        ECannotWriteName() : Exception(QStringLiteral("Cannot write name in current Json scope")) {}
    };
    class EMultipleRootNotAllowed : public Exception {
    public:
        EMultipleRootNotAllowed() : Exception(QStringLiteral("Multiple root values not allowed")) {}
    };
    class EObjectOrArrayExpected : public Exception {
    public:
        EObjectOrArrayExpected() : Exception(QStringLiteral("Object or array expected as top-level value")) {}
    };
    class EInvalidNesting : public Exception {
    public:
        EInvalidNesting()
            : Exception(QStringLiteral("Invalid nesting. Not all arrays/objects were properly closed."))
        {
        }
    };
    class EMissingValue : public Exception {
    public:
        EMissingValue() : Exception(QStringLiteral("Json value missing")) {}
    };
    class ETooManyDepthLevels : public Exception {
    public:
        ETooManyDepthLevels() : Exception(QStringLiteral("Maximum level of nested structured reached.")) {}
    };
    class EEmptyJson : public Exception {
    public:
        EEmptyJson() : Exception(QStringLiteral("Json is still empty. Cannot perform operation.")) {}
    };
    class EEmptyName : public Exception {
    public:
        EEmptyName() : Exception(QStringLiteral("Cannot write empty name")) {}
    };

    // Writes to the device at its current position when destroyed; the device is not owned.
    explicit VornJSONWriter(QIODevice* stream);
    // Appends to the byte array when destroyed; the array is not owned.
    explicit VornJSONWriter(QByteArray* target);
    ~VornJSONWriter();
    VornJSONWriter(const VornJSONWriter&) = delete;
    VornJSONWriter& operator=(const VornJSONWriter&) = delete;

    // Indentation unit in spaces; 0 or less writes compact text.
    int IndentLength() const { return int(FIndent.size()); }
    void SetIndentLength(int n);

    VornJSONWriter& WriteBeginObject();
    VornJSONWriter& WriteEndObject();
    VornJSONWriter& WriteBeginArray();
    VornJSONWriter& WriteEndArray();
    // Makes the name pending: its value's call completes the member. Inside an object of compact
    // text its bytes are written at once; they count only once the value is written.
    VornJSONWriter& WriteName(const QString& name);
    VornJSONWriter& WriteString(QStringView value);
    // The value between double quotes, not escaped.
    VornJSONWriter& WriteRawString(QStringView value);
    VornJSONWriter& WriteBoolean(bool value);
    VornJSONWriter& WriteNull();
    VornJSONWriter& WriteInteger(std::int64_t value);
    VornJSONWriter& WriteDouble(double value);
    // Checks that exactly one complete root has been written; writes nothing.
    void Close();

    // The member name given to WriteName and not yet written; empty when none.
    // The reference stays valid until the next token call.
    const QString& DeferredName() const;
    // Number of scope entries in use (1 = only the document).
    int StackSize() const { return FStackSize; }
    // A copy of the text collected so far (a pending name is no part of it).
    QByteArray Text() const;

    // Dotted path of the object being written: "root", "root.Font", "root.Items.Item0".
    QString fFullName;
    // Set by a caller while it writes the objects of a list; an object begun without a pending
    // name takes the path "root." + fObjName.
    QString fObjName;

private:
    void Push(VornJSONScope scope);
    VornJSONScope Top() const;
    void SetTop(VornJSONScope scope);
    void NewLine();
    // Writes the pending name and the separator when its value comes; the object then has a member.
    void WriteDeferredNameInFull();
    void BeforeValue(bool structured);
    // Pending name and BeforeValue; the common cases inline.
    void StartValue(bool structured);
    void StartValueSlow(bool structured);
    void CloseItem(VornJSONScope empty, VornJSONScope nonEmpty, char bracket);
    void ChopFullName();
    void SetFullName(QStringView prefix, QStringView name);
    void WriteQuoted(QStringView text);
    bool HasPendingName() const { return FPending != nullptr; }

    // A member name and its text as written: the quoted, escaped name and ':'. A name of at most
    // 16 units is known by its length and the bytes of two overlapping loads that cover it, so
    // a name given again is found and checked with a few compares and escaped only once.
    struct NameKey {
        std::uint64_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
        qsizetype n = 0;
        bool operator==(const NameKey& o) const
        {
            return ((a0 ^ o.a0) | (a1 ^ o.a1) | (b0 ^ o.b0) | (b1 ^ o.b1) | std::uint64_t(n ^ o.n)) == 0;
        }
    };
    struct NameSlot {
        NameKey key;
        QString name;              // a copy of its own
        qsizetype textLength = -1; // -1: too long to keep, escaped when written
        NameSlot* next = nullptr;  // the slot used after this one last time: the guess for the next name
        std::array<char16_t, 16> units{}; // a short name's units, for the check of a guess
        std::array<char, 104> text;
    };
    static constexpr qsizetype kShortName = 16;
    static constexpr size_t kNameSlots = 64;
    static NameKey MakeNameKey(const QChar* p, qsizetype n);
    static bool HoldsName(const NameSlot& slot, const QChar* p, qsizetype n);
    template <class T>
    static std::uint64_t LoadBytes(const QChar* p)
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    const NameSlot& FindName(const QString& name);
    NameSlot& LookUpName(const NameKey& key, const QString& name);
    void WriteNameSlow(const QString& name);
    NameSlot& NewName(NameSlot* first, const NameKey& key, const QString& name);
    void WriteNameNow(const NameSlot& slot);
    void WriteLongName(const QString& name);

    VornJSONStreamWriter FWriter;
    std::array<VornJSONScope, kVornJSONMaxStack> FStack{};
    std::int32_t FStackSize = 0;
    QByteArray FIndent;
    bool FCompact = true; // no indentation
    const char* FSeparator = ":";
    int FSeparatorLength = 1;
    const NameSlot* FPending = nullptr; // the pending name; nullptr when none
    qsizetype FNameBytes = 0;           // bytes of the pending name already in the buffer
    std::array<NameSlot, kNameSlots> FNames;
    NameSlot FLongName;
    NameSlot* FLastName = nullptr;  // the slot of the name given last
    NameSlot* FGuessName = nullptr; // the slot that followed it last time
};

// --- the hot calls inline; what they meet rarely is out of line -------------------------------

inline void VornJSONWriter::StartValue(bool structured)
{
    if (FPending) {
        if (FNameBytes > 0) [[likely]] {
            // Written already: the object now has the member.
            FStack[size_t(FStackSize - 1)] = jscNonEmptyObject;
            FNameBytes = 0;
            FPending = nullptr;
            return;
        }
    } else if (FCompact && FStackSize > 0 && FStack[size_t(FStackSize - 1)] == jscNonEmptyArray) {
        FWriter.WriteByte(',');
        return;
    }
    StartValueSlow(structured);
}

// The key of a name of 1 to 16 units: two loads from the front and two ending at the back cover
// every unit, all inside the name.
[[gnu::always_inline]] inline VornJSONWriter::NameKey VornJSONWriter::MakeNameKey(const QChar* p, qsizetype n)
{
    NameKey key;
    key.n = n;
    if (n >= 8) {
        key.a0 = LoadBytes<std::uint64_t>(p);
        key.a1 = LoadBytes<std::uint64_t>(p + 4);
        key.b0 = LoadBytes<std::uint64_t>(p + n - 8);
        key.b1 = LoadBytes<std::uint64_t>(p + n - 4);
    } else if (n >= 4) {
        key.a0 = LoadBytes<std::uint64_t>(p);
        key.b0 = LoadBytes<std::uint64_t>(p + n - 4);
    } else if (n >= 2) {
        key.a0 = LoadBytes<std::uint32_t>(p);
        key.b0 = LoadBytes<std::uint32_t>(p + n - 2);
    } else {
        key.a0 = LoadBytes<std::uint16_t>(p);
    }
    return key;
}

// Whether the slot holds the name of n units, 1 to 16: overlapping loads from the front and the
// back, compared with the slot's copy at the same places.
[[gnu::always_inline]] inline bool VornJSONWriter::HoldsName(const NameSlot& slot, const QChar* p, qsizetype n)
{
    if (slot.key.n != n)
        return false;
    const QChar* const q = reinterpret_cast<const QChar*>(slot.units.data());
    const auto diff = [p, q]<class T>(T, qsizetype at) { return LoadBytes<T>(p + at) ^ LoadBytes<T>(q + at); };
    if (n >= 8) {
        return (diff(std::uint64_t(), 0) | diff(std::uint64_t(), 4) | diff(std::uint64_t(), n - 8)
                | diff(std::uint64_t(), n - 4)) == 0;
    }
    if (n >= 4)
        return (diff(std::uint64_t(), 0) | diff(std::uint64_t(), n - 4)) == 0;
    if (n >= 2)
        return (diff(std::uint32_t(), 0) | diff(std::uint32_t(), n - 2)) == 0;
    return diff(std::uint16_t(), 0) == 0;
}

[[gnu::always_inline]] inline VornJSONWriter& VornJSONWriter::WriteName(const QString& name)
{
    // The common case inline: compact text, an object open, no name pending, and the name is the
    // one in the slot FindName would try first.
    const qsizetype n = name.size();
    NameSlot* const slot = FGuessName;
    if (std::size_t(n - 1) >= std::size_t(kShortName) || !slot || FPending || FStackSize <= 0 || !FCompact)
        [[unlikely]] {
        WriteNameSlow(name);
        return *this;
    }
    const VornJSONScope top = FStack[size_t(FStackSize - 1)];
    if (!HoldsName(*slot, name.constData(), n) || std::size_t(slot->textLength) >= 32
        || (top != jscEmptyObject && top != jscNonEmptyObject)) [[unlikely]] {
        WriteNameSlow(name);
        return *this;
    }
    FLastName = slot;
    FGuessName = slot->next;
    FPending = slot;
    // Written at once (see WriteNameNow), in whole 16-byte pieces; the bytes past the name are
    // overwritten by what follows.
    const bool comma = top == jscNonEmptyObject;
    char* d = FWriter.Reserve(33);
    *d = ',';
    d += comma;
    std::memcpy(d, slot->text.data(), 16);
    if (slot->textLength > 16)
        std::memcpy(d + 16, slot->text.data() + 16, 16);
    FNameBytes = slot->textLength + comma;
    FWriter.Commit(FNameBytes);
    return *this;
}

inline VornJSONWriter& VornJSONWriter::WriteString(QStringView value)
{
    StartValue(false);
    WriteQuoted(value);
    return *this;
}

inline VornJSONWriter& VornJSONWriter::WriteBoolean(bool value)
{
    StartValue(false);
    char* const d = FWriter.Reserve(8);
    std::memcpy(d, value ? "true\0\0\0" : "false\0\0", 8);
    FWriter.Commit(value ? 4 : 5);
    return *this;
}

inline VornJSONWriter& VornJSONWriter::WriteNull()
{
    StartValue(false);
    std::memcpy(FWriter.Reserve(4), "null", 4);
    FWriter.Commit(4);
    return *this;
}

inline VornJSONWriter& VornJSONWriter::WriteInteger(std::int64_t value)
{
    StartValue(false);
    char* const d = FWriter.Reserve(24);
    FWriter.Commit(writeDecimal(value, d) - d);
    return *this;
}

} // namespace vorn
