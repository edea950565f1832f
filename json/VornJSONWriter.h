#pragma once

#include "core/VornException.h"
#include "json/VornJSONScope.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

class QIODevice;

namespace vorn {

// Output buffer of the JSON writer: collects the text in memory and hands it to the target
// when destroyed (a device at its current position, in blocks of 1 MiB, or a byte array,
// appended).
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

    // Room for n more bytes at the end; Commit(k) then keeps the first k of them.
    char* Reserve(qsizetype n)
    {
        if (m_capacity - m_size < n)
            Grow(m_size + n);
        return m_data + m_size;
    }
    void Commit(qsizetype n) { m_size += n; }

    // The text collected so far.
    QByteArrayView Text() const { return QByteArrayView(m_data, m_size); }

private:
    void Grow(qsizetype needed);

    QIODevice* FStream = nullptr;
    QByteArray* m_target = nullptr;
    QByteArray FWriteStream; // sized to the capacity; the first m_size bytes are the text
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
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
    // Makes the name pending; it is written with the next value.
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
    const QString& DeferredName() const { return FDeferredName; }
    // Number of scope entries in use (1 = only the document).
    int StackSize() const { return FStackSize; }
    // The text collected so far.
    QByteArrayView Text() const { return FWriter.Text(); }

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
    // Writes the pending name and the separator; the object then has a member.
    void WriteDeferredName();
    void BeforeValue(bool structured);
    void StartValue(bool structured);
    void CloseItem(VornJSONScope empty, VornJSONScope nonEmpty, char bracket);
    void ChopFullName();
    void SetFullName(QStringView prefix, QStringView name);
    void WriteQuoted(QStringView text);

    VornJSONStreamWriter FWriter;
    std::array<VornJSONScope, kVornJSONMaxStack> FStack{};
    std::int32_t FStackSize = 0;
    QByteArray FIndent;
    const char* FSeparator = ":";
    int FSeparatorLength = 1;
    QString FDeferredName;
};

} // namespace vorn
