#pragma once

#include "core/VornException.h"
#include "json/VornJSONScope.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

class QIODevice;

namespace vorn {

// Cached result of a peek.
enum VornJSONState : std::uint8_t {
    jstNone = 0,
    jstBeginObject = 1,
    jstEndObject = 2,
    jstBeginArray = 3,
    jstEndArray = 4,
    jstTrue = 5,
    jstFalse = 6,
    jstNull = 7,
    jstDoubleQuoted = 8,      // opening quote of a text consumed, the text not yet
    jstBuffered = 9,          // a value held as text in FPeekedString
    jstDoubleQuotedName = 10, // opening quote of a member name consumed, the name not yet
    jstInt64 = 11,            // an integer consumed, its value in FPeekedInt64
    jstNumber = 12,           // another number consumed, its characters in FPeekedNumber
    jstEOF = 13,              // end of the input after the root value
};

// Kind of the next token, as Peek reports it.
enum VornJSONToken : std::uint8_t {
    jstoBeginObject = 0,
    jstoEndObject = 1,
    jstoBeginArray = 2,
    jstoEndArray = 3,
    jstoName = 4,
    jstoBoolean = 5,
    jstoNull = 6,
    jstoText = 7,
    jstoNumber = 8,
    jstoEOF = 9,
};

// States of the number scanner.
enum VornJSONNumberState : std::uint8_t {
    jnstNone = 0,
    jnstSign = 1,
    jnstDigit = 2,
    jnstDecimal = 3,
    jnstFraction = 4,
    jnstExpE = 5,
    jnstExpSign = 6,
    jnstExpDigit = 7,
};

// Character source of the reader: an in-memory copy of the input, one byte per position.
class VornJSONStreamReader {
public:
    class EEndOfInputReached : public Exception {
    public:
        EEndOfInputReached() : Exception(QStringLiteral("End of JSON input reached.")) {}
    };

    // Copies the device's content from its current position; a device that holds fewer bytes
    // after its position than its size raises EReadError.
    explicit VornJSONStreamReader(QIODevice* stream);
    // Reads the given bytes (shared, not copied).
    explicit VornJSONStreamReader(QByteArray bytes);

    // The byte at the position, advancing one; 0 at the end without moving.
    char ReadChar()
    {
        if (m_pos < m_size)
            return m_data[m_pos++];
        return 0;
    }
    // The byte at the position without moving; 0 at the end.
    char PeekChar() const { return m_pos < m_size ? m_data[m_pos] : char(0); }
    // Like ReadChar, but the end of the input raises EEndOfInputReached.
    char NextChar()
    {
        if (m_pos < m_size)
            return m_data[m_pos++];
        throw EEndOfInputReached();
    }
    void Backup()
    {
        if (m_pos > 0)
            --m_pos;
    }
    void MoveNext(qsizetype n) { m_pos = n > m_size - m_pos ? m_size : m_pos + n; }
    bool Eof() const { return m_pos >= m_size; }

    qsizetype Position() const { return m_pos; }
    void SetPosition(qsizetype pos) { m_pos = pos < 0 ? 0 : (pos > m_size ? m_size : pos); }
    qsizetype Size() const { return m_size; }
    const char* Data() const { return m_data; }
    const QByteArray& Bytes() const { return FReadStream; }

private:
    QByteArray FReadStream;
    const char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
};

// Pull reader of one JSON document whose root is an object or an array, at most 255 levels deep.
// Keeps the dotted path of the object being read in fFullName.
class VornJSONReader {
public:
    class EInvalidStateException : public Exception {
    public:
        explicit EInvalidStateException(VornJSONState expected)
            : Exception(QStringLiteral("Invalid Json parser state. Expected state: %1").arg(int(expected)))
        {
        }
    };
    class EUnterminatedArray : public Exception {
    public:
        EUnterminatedArray() : Exception(QStringLiteral("Unterminated array")) {}
    };
    class EUnterminatedObject : public Exception {
    public:
        EUnterminatedObject() : Exception(QStringLiteral("Unterminated object")) {}
    };
    class ENameExpected : public Exception {
    public:
        ENameExpected() : Exception(QStringLiteral("Name expected")) {}
    };
    class EColonExpected : public Exception {
    public:
        EColonExpected() : Exception(QStringLiteral("Colon expected")) {}
    };
    class EMultipleRootNotAllowed : public Exception {
    public:
        EMultipleRootNotAllowed() : Exception(QStringLiteral("Multiple root values not allowed")) {}
    };
    class EExpectedValue : public Exception {
    public:
        EExpectedValue() : Exception(QStringLiteral("Value expected but invalid character found")) {}
    };
    class EObjectOrArrayExpected : public Exception {
    public:
        EObjectOrArrayExpected() : Exception(QStringLiteral("Object or array expected as top-level value")) {}
    };
    class ETooManyDepthLevels : public Exception {
    public:
        ETooManyDepthLevels() : Exception(QStringLiteral("Maximum level of nested structured reached.")) {}
    };

    // Copies the device's content from its current position (normally its start).
    explicit VornJSONReader(QIODevice* stream);
    // Reads the given bytes (shared, not copied).
    explicit VornJSONReader(QByteArray bytes);
    // Reads the value that starts at the byte position as the root (an object or an array).
    VornJSONReader(QByteArray bytes, qsizetype position);
    ~VornJSONReader();
    VornJSONReader(const VornJSONReader&) = delete;
    VornJSONReader& operator=(const VornJSONReader&) = delete;

    // Kind of the next token.
    VornJSONToken Peek()
    {
        EnsurePeeked();
        return kTokenOfState[FPeeked];
    }
    // False when the next token ends an object or an array.
    bool HasNext()
    {
        const VornJSONToken t = Peek();
        return t != jstoEndObject && t != jstoEndArray;
    }
    // The root value has been read and only whitespace follows.
    bool Eof() { return Peek() == jstoEOF; }
    bool IsNull() { return Peek() == jstoNull; }
    // The raw text from the read position to the closing double quote, without moving; meant
    // right after a peek that reported a member name.
    QString PeekName();

    void ReadBeginObject();
    void ReadEndObject();
    void ReadBeginArray();
    void ReadEndArray();
    // The member name as it stands between the quotes (escapes kept); also kept in fDeferredName.
    QString ReadName();
    // ReadName without a copy: the reference is fDeferredName, valid until the next call that
    // reads a name or ends an object.
    const QString& ReadNameRef();
    // A text, number or buffered value as unescaped text.
    QString ReadString();
    // The same into text, whose storage is reused when it is not shared.
    void ReadString(QString& text);
    bool ReadBoolean();
    void ReadNull();
    std::int32_t ReadInteger();
    std::int64_t ReadInt64();
    double ReadDouble();
    // As ReadDouble, for a floating value: a number too large only by its rounding to 15 digits
    // ("1.79769313486232E308", as the writer writes the largest doubles) reads as the largest
    // double of its sign.
    double ReadFloat();
    // While on, a value may also be one of the words NAN, INF and -INF (any letter case), taken as
    // a number: the writer's text of those doubles. Meant while a floating value is read.
    void SetFloatWords(bool on) { FFloatWords = on; }
    bool FloatWords() const { return FFloatWords; }
    // Takes the next value whole; a member name on its own; at the end of a level, the bracket.
    void SkipValue();

    // S without its last dotted segment; "root" when S has at most one dot.
    QString ChopName(const QString& S);

    // Number of scope entries in use (1 = only the document).
    int StackSize() const { return FStackSize; }
    // Read position in bytes.
    qsizetype Position() const { return FReader.Position(); }
    // The input and its bytes.
    const QByteArray& Bytes() const { return FReader.Bytes(); }
    const char* Data() const { return FReader.Data(); }

    // Dotted path of the object being read: "root", "root.Font", ...
    QString fFullName;
    // The last member name read; emptied at the end of every object.
    QString fDeferredName;
    // Set by a caller while it reads the objects of a list; an object begun with no name in
    // fDeferredName takes the path "root." + fObjName.
    QString fObjName;

private:
    // The token kind of each peeked state (jstNone never stays peeked).
    static constexpr VornJSONToken kTokenOfState[14] = {
        jstoEOF,         // jstNone
        jstoBeginObject, // jstBeginObject
        jstoEndObject,   // jstEndObject
        jstoBeginArray,  // jstBeginArray
        jstoEndArray,    // jstEndArray
        jstoBoolean,     // jstTrue
        jstoBoolean,     // jstFalse
        jstoNull,        // jstNull
        jstoText,        // jstDoubleQuoted
        jstoText,        // jstBuffered
        jstoName,        // jstDoubleQuotedName
        jstoNumber,      // jstInt64
        jstoNumber,      // jstNumber
        jstoEOF,         // jstEOF
    };

    VornJSONState DoPeek();
    VornJSONState ReadValue();
    VornJSONState PeekKeyword(char first);
    VornJSONState PeekFloatWord();
    VornJSONState PeekNumber(char first);
    VornJSONState PeekNumberByChar();
    VornJSONState PeekWellFormedNumber(const char* d, qsizetype start, qsizetype size);
    void SkipWhitespace()
    {
        const char* d = FReader.Data();
        qsizetype pos = FReader.Position();
        const qsizetype size = FReader.Size();
        if (pos < size && !IsWhitespace(d[pos]))
            return;
        while (pos < size && IsWhitespace(d[pos]))
            ++pos;
        FReader.SetPosition(pos);
    }
    // The next character that is not whitespace, not consumed; 0 at the end of the input.
    char NextNonWhite()
    {
        SkipWhitespace();
        return FReader.PeekChar();
    }
    static bool IsWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }
    void ChopFullName();
    void SetFullName(QStringView prefix, QStringView name);
    void Push(VornJSONScope scope);
    void Pop();
    void EnsurePeeked()
    {
        if (FPeeked == jstNone)
            FPeeked = DoPeek();
    }
    // Scans a quoted text from the read position: its raw bytes are [begin, begin+len); the
    // result tells whether they hold a backslash or a byte from 0x80 up.
    static constexpr int kQuotedEscape = 1;
    static constexpr int kQuotedHigh = 2;
    int ScanQuoted(qsizetype& begin, qsizetype& len) const;
    QString QuotedText(qsizetype begin, qsizetype len, int flags) const;
    QString InternalReadQuoted();
    void SkipQuoted();
    QString PeekedText();
    double BufferedToDouble(const QString& text);

    VornJSONStreamReader FReader;
    std::array<VornJSONScope, kVornJSONMaxStack> FStack{};
    std::int32_t FStackSize = 0;
    VornJSONState FPeeked = jstNone;
    std::int64_t FPeekedInt64 = 0;
    std::array<char, 256> FPeekedNumber{};
    int FPeekedNumberLength = 0;
    // For a jstNumber from the one-pass scan: its value is FPeekedDigits * 10^FPeekedScale, exact
    // in a double and scaled by one exact power of ten (see PeekWellFormedNumber).
    bool FPeekedExact = false;
    bool FPeekedNegative = false;
    bool FPeekedDot = false;
    int FPeekedScale = 0;
    std::uint64_t FPeekedDigits = 0;
    QString FPeekedString;
    bool FFloatWords = false;

    // Takes the member name into fDeferredName; returns its raw place and scan flags.
    int TakeName(qsizetype& begin, qsizetype& len);
    int TakeNameSlow(qsizetype& begin, qsizetype& len);
    void ReadStringSlow(QString& text);
    // Recently read member names, so that repeated names share one string. A name of at most
    // 16 bytes is known by its length and two overlapping 8-byte loads that cover it.
    struct NameCacheEntry {
        std::uint64_t a = 0, b = 0;
        qsizetype len = -1;
        QByteArray bytes; // longer names only
        QString name;
    };
    std::array<NameCacheEntry, 64> FNameCache;
};

} // namespace vorn
