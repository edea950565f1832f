/*
 * Reads chosen members out of JSON object text by scanning first and building second.
 * readJsonMembers drives a Scanner across the bytes, notes where each name and value begins and
 * ends, and hands only the spans it needs to buildValue, where Qt parses them. The scanning
 * methods share the cursor p and move it past what they accept. After a syntax failure the cursor
 * is not put back, so the failure ends the whole read.
 */
#include "JsonBodyReader.h"

#include "core/HexDigit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace vorn::rest {

namespace {

// Bounds the recursion of Scanner::value and so its use of the stack: a member's value is depth 1,
// and a value at depth 513 is refused.
constexpr int kMaxDepth = 512;

// A checking scanner over JSON text: it finds where values end and builds nothing.
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : p(text.data()), end(text.data() + text.size()) {}

    const char* p;
    const char* end;

    void blanks()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool take(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    static bool isHex(char c) { return hexDigitValue(static_cast<unsigned char>(c)) >= 0; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // At the opening quote; sets escaped when the literal holds an escape.
    bool string(bool& escaped)
    {
        if (!take('"'))
            return false;
        while (p < end) {
            // Unsigned, because the bytes of non-ASCII UTF-8 start at 0x80 and would be negative
            // in a signed char, failing the control character test below.
            const auto c = static_cast<unsigned char>(*p++);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                escaped = true;
                if (p >= end)
                    return false;
                const char e = *p++;
                if (e == 'u') {
                    // The length test comes first, so p[0] to p[3] lie inside the text.
                    if (end - p < 4 || !isHex(p[0]) || !isHex(p[1]) || !isHex(p[2]) || !isHex(p[3]))
                        return false;
                    p += 4;
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
                    return false;
                }
            }
        }
        return false;
    }

    bool digits()
    {
        const char* start = p;
        while (p < end && isDigit(*p))
            ++p;
        return p > start;
    }

    bool number()
    {
        take('-');
        if (take('0')) {
            // A leading zero stands alone: 0.5 goes on, 01 is refused.
            if (p < end && isDigit(*p))
                return false;
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        return true;
    }

    bool literal(QByteArrayView word)
    {
        // Only the word itself is matched: in truex the x is left for the caller, which finds no
        // comma or closing bracket there and fails.
        if (end - p < word.size() || QByteArrayView(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    bool value(int depth)
    {
        if (p >= end || depth > kMaxDepth)
            return false;
        bool escaped = false;
        switch (*p) {
        case '"':
            return string(escaped);
        case '{':
            ++p;
            blanks();
            if (take('}'))
                return true;
            for (;;) {
                blanks();
                // A comma leads back here, so {"a":1,} fails because no name follows.
                if (!string(escaped))
                    return false;
                blanks();
                if (!take(':'))
                    return false;
                blanks();
                if (!value(depth + 1))
                    return false;
                blanks();
                if (take('}'))
                    return true;
                if (!take(','))
                    return false;
            }
        case '[':
            ++p;
            blanks();
            if (take(']'))
                return true;
            for (;;) {
                blanks();
                if (!value(depth + 1))
                    return false;
                blanks();
                if (take(']'))
                    return true;
                if (!take(','))
                    return false;
            }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }
};

// One JSON value from its checked text.
bool buildValue(QByteArrayView text, QJsonValue& out)
{
    // QJsonDocument takes an object or array as its root, so the value is wrapped: 5 becomes [5]
    // and is read back as element 0. The text must already be checked as one value, since 1,2
    // would pass here as two elements.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text.data(), text.size()).append(']');
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    out = doc.array().at(0);
    return true;
}

} // namespace

bool readJsonMembers(QByteArrayView text, const QStringList& wanted, QHash<QString, QJsonValue>& out)
{
    Scanner s(text);
    s.blanks();
    if (!s.take('{'))
        return false;
    s.blanks();
    bool closed = s.take('}');
    while (!closed) {
        s.blanks();
        const char* nameStart = s.p;
        bool escaped = false;
        if (!s.string(escaped))
            return false;
        const QByteArrayView nameText(nameStart, s.p - nameStart);
        s.blanks();
        if (!s.take(':'))
            return false;
        s.blanks();
        const char* valueStart = s.p;
        if (!s.value(1))
            return false;
        const QByteArrayView valueText(valueStart, s.p - valueStart);

        QString name;
        // Qt decodes the escapes; a plain name skips that parse and just loses its quotes: "Id"
        // has 4 bytes, of which sliced(1, 2) keeps Id.
        if (escaped) {
            QJsonValue v;
            if (!buildValue(nameText, v))
                return false;
            name = v.toString();
        } else {
            name = QString::fromUtf8(nameText.sliced(1, nameText.size() - 2));
        }
        name = name.toLower();
        // The first spelling wins; a later duplicate has still been checked by the scanner but is
        // not built. Members inserted before a later syntax error stay in out, though the result
        // is false.
        if (wanted.contains(name) && !out.contains(name)) {
            QJsonValue v;
            if (!buildValue(valueText, v))
                return false;
            out.insert(name, v);
        }
        s.blanks();
        if (s.take('}'))
            closed = true;
        else if (!s.take(','))
            return false;
    }
    s.blanks();
    // Nothing but blanks may follow the object, so {} x is refused.
    return s.p == s.end;
}

} // namespace vorn::rest
