/*
 * Builds JSON trees from text, edits and copies them, and writes them back as compact or indented
 * text. Both ParseJSONValue forms end in parseBytes, which runs a VornJSONReader and lets
 * readValue turn its tokens into nodes; a failure there comes out as null. Containers own their
 * children through unique_ptr, so their vectors may shift or reallocate while the nodes keep their
 * addresses. Writing goes the other way: ToJSON hands one string to writeTo, which walks the tree
 * and appends to it. JsonFormat stands apart, working on text alone without building a tree.
 */
#include "json/JSONDocument.h"

#include "core/FloatText.h"
#include "core/TextCodec.h"
#include "json/VornJSONReader.h"
#include "json/VornJSONUnescape.h"

#include <charconv>

namespace vorn {

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Copies unescaped stretches in one piece: run marks where the pending stretch starts, and it is
// flushed only when an escape interrupts it or the string ends. For a"b the a is flushed at the
// quotation mark, \" is written, and the last append adds b.
void writeString(QString& out, const QString& s, TJSONOutputOptions options)
{
    out.append(u'"');
    const QChar* const data = s.constData();
    const qsizetype n = s.size();
    qsizetype run = 0; // start of the characters not yet copied
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        // Character 127 counts as plain here, so neither option escapes it.
        if (c >= 32 && c <= 127 && c != u'"' && c != u'\\' && c != u'/')
            continue;
        char16_t shortEscape = 0;
        switch (c) {
        case u'"':
        case u'\\':
        case u'/':
            shortEscape = c;
            break;
        case u'\b':
            shortEscape = u'b';
            break;
        case u'\t':
            shortEscape = u't';
            break;
        case u'\n':
            shortEscape = u'n';
            break;
        case u'\f':
            shortEscape = u'f';
            break;
        case u'\r':
            shortEscape = u'r';
            break;
        default:
            break;
        }
        const bool unicodeEscape = !shortEscape
            && ((c < 32 && (options & EncodeBelow32)) || (c > 127 && (options & EncodeAbove127)));
        if (!shortEscape && !unicodeEscape)
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        if (shortEscape) {
            const char16_t esc[2] = {u'\\', shortEscape};
            out.append(reinterpret_cast<const QChar*>(esc), 2);
        } else {
            const char16_t esc[6] = {u'\\', u'u', kHex[(c >> 12) & 15], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15],
                                     kHex[c & 15]};
            out.append(reinterpret_cast<const QChar*>(esc), 6);
        }
    }
    out.append(data + run, n - run);
    out.append(u'"');
}

// A member name as the reader gives it (escapes kept) to its text.
QString nameText(QString raw)
{
    if (raw.contains(u'\\'))
        return unescapeJSONString(std::move(raw));
    return raw;
}

// Reads the value at the reader's position; containers are filled through an explicit stack.
std::unique_ptr<TJSONValue> readValue(VornJSONReader& reader)
{
    // The container pointer does not own: the node already belongs to root or to its parent, so an
    // early return or an exception frees the whole partial tree through root.
    struct Level {
        TJSONValue* container;
        QString name; // pending member name of an object
    };
    std::vector<Level> stack;
    std::unique_ptr<TJSONValue> root;

    // Each pass either closes the innermost container or reads one value. For [1,[2]] the passes
    // are: open the outer array, add 1, add and open the inner array, add 2, close the inner,
    // close the outer and return.
    for (;;) {
        std::unique_ptr<TJSONValue> value;
        TJSONValue* opened = nullptr;
        if (!stack.empty()) {
            Level& top = stack.back();
            if (!reader.HasNext()) {
                if (top.container->isObject())
                    reader.ReadEndObject();
                else
                    reader.ReadEndArray();
                stack.pop_back();
                if (stack.empty())
                    return root;
                // The closed container was attached to its parent when it was opened, so nothing
                // is left to add.
                continue;
            }
            // The name comes before the value in the text, so it must be read before Peek looks at
            // the value; it waits in the level until AddPair takes it.
            if (top.container->isObject())
                top.name = nameText(reader.ReadName());
        }
        switch (reader.Peek()) {
        case jstoBeginObject:
            reader.ReadBeginObject();
            value = std::make_unique<TJSONObject>();
            opened = value.get();
            break;
        case jstoBeginArray:
            reader.ReadBeginArray();
            value = std::make_unique<TJSONArray>();
            opened = value.get();
            break;
        case jstoText:
            value = std::make_unique<TJSONString>(reader.ReadString());
            break;
        case jstoNumber:
            value = TJSONNumber::fromText(reader.ReadString());
            break;
        case jstoBoolean:
            value = std::make_unique<TJSONBool>(reader.ReadBoolean());
            break;
        case jstoNull:
            reader.ReadNull();
            value = std::make_unique<TJSONNull>();
            break;
        // A token that cannot start a value ends the parse; what was built so far is released with
        // root.
        default:
            return nullptr;
        }
        // Reached with an empty stack only for the first value, because the function returns as
        // soon as the stack empties again.
        if (stack.empty()) {
            root = std::move(value);
        } else {
            // This reference must not be used after the push_back below, which may reallocate the
            // stack.
            Level& top = stack.back();
            if (auto* o = top.container->asObject())
                o->AddPair(std::move(top.name), std::move(value));
            else
                top.container->asArray()->Add(std::move(value));
        }
        if (opened)
            stack.push_back(Level{opened, QString()});
        else if (stack.empty())
            return root;
    }
}

// The bytes are taken by value because wrapping changes them; the caller's array stays as it was.
// Empty or all-blank input gives null before a reader is made.
std::unique_ptr<TJSONValue> parseBytes(QByteArray bytes)
{
    // The reader takes only an object or an array at the root: other values are read from
    // inside an array around them.
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    if (i == bytes.size())
        return nullptr;
    const bool wrapped = bytes[i] != '{' && bytes[i] != '[';
    if (wrapped) {
        bytes.prepend('[');
        bytes.append(']');
    }
    try {
        VornJSONReader reader(std::move(bytes));
        std::unique_ptr<TJSONValue> value = readValue(reader);
        // Eof must hold after the value, otherwise text following a complete root would be
        // silently ignored.
        if (!value || !reader.Eof())
            return nullptr;
        if (wrapped) {
            TJSONArray* a = value->asArray();
            // The brackets put around the input could turn several values into a valid array: 1,2
            // becomes [1,2] with a count of 2 and is refused, while 1 becomes [1] and passes.
            if (!a || a->Count() != 1)
                return nullptr;
            // Ownership leaves the temporary array, which is then destroyed without its element.
            return a->Remove(0);
        }
        return value;
    } catch (...) {
        // Whatever is thrown while reading stops here, which keeps the promise that parsing raises
        // nothing.
        return nullptr;
    }
}

} // namespace

// ---- TJSONValue

TJSONValue::~TJSONValue() = default;

TJSONObject* TJSONValue::asObject()
{
    // The cast relies on m_kind alone; Object is set by the TJSONObject constructor, so a new kind
    // of node must not reuse that tag.
    return isObject() ? static_cast<TJSONObject*>(this) : nullptr;
}

const TJSONObject* TJSONValue::asObject() const
{
    return isObject() ? static_cast<const TJSONObject*>(this) : nullptr;
}

TJSONArray* TJSONValue::asArray()
{
    return isArray() ? static_cast<TJSONArray*>(this) : nullptr;
}

const TJSONArray* TJSONValue::asArray() const
{
    return isArray() ? static_cast<const TJSONArray*>(this) : nullptr;
}

QString TJSONValue::Value() const
{
    return QString();
}

QString TJSONValue::ToJSON(TJSONOutputOptions options) const
{
    QString out;
    writeTo(out, options);
    return out;
}

// Recurses once per nesting level, unlike readValue with its own stack, so a very deep tree built
// by hand costs call stack here.
void TJSONValue::writeTo(QString& out, TJSONOutputOptions options) const
{
    switch (m_kind) {
    case TJSONKind::Null:
        out.append(QLatin1String("null"));
        break;
    case TJSONKind::False:
        out.append(QLatin1String("false"));
        break;
    case TJSONKind::True:
        out.append(QLatin1String("true"));
        break;
    case TJSONKind::Number:
        // The number's text goes out unchecked and unquoted, so a text given to fromText must
        // itself be a valid JSON number for the output to parse.
        out.append(static_cast<const TJSONNumber*>(this)->text());
        break;
    case TJSONKind::String:
        writeString(out, static_cast<const TJSONString*>(this)->text(), options);
        break;
    case TJSONKind::Object: {
        out.append(u'{');
        bool first = true;
        for (const TJSONPair& p : static_cast<const TJSONObject*>(this)->pairs()) {
            if (!first)
                out.append(u',');
            first = false;
            writeString(out, p.JsonString(), options);
            out.append(u':');
            // A pair can be without a value after takeJsonValue or through setPairs; it is written
            // as null so that the text stays valid JSON.
            if (p.JsonValue())
                p.JsonValue()->writeTo(out, options);
            else
                out.append(QLatin1String("null"));
        }
        out.append(u'}');
        break;
    }
    case TJSONKind::Array: {
        out.append(u'[');
        const TJSONArray* a = static_cast<const TJSONArray*>(this);
        for (int i = 0; i < a->Count(); ++i) {
            if (i)
                out.append(u',');
            if (TJSONValue* v = a->Items(i))
                v->writeTo(out, options);
            else
                out.append(QLatin1String("null"));
        }
        out.append(u']');
        break;
    }
    }
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(QStringView text)
{
    // Qt's converter is the fast one; the system's own handles unpaired surrogates its way.
    for (const QChar c : text)
        if (c.isSurrogate())
            return parseBytes(encodeText(text));
    return parseBytes(text.toUtf8());
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(const QByteArray& bytes)
{
    return parseBytes(bytes);
}

// ---- scalars

QString TJSONNull::Value() const
{
    return QStringLiteral("null");
}

std::unique_ptr<TJSONValue> TJSONNull::Clone() const
{
    return std::make_unique<TJSONNull>();
}

QString TJSONBool::Value() const
{
    return isTrue() ? QStringLiteral("true") : QStringLiteral("false");
}

std::unique_ptr<TJSONValue> TJSONBool::Clone() const
{
    return std::make_unique<TJSONBool>(isTrue());
}

std::unique_ptr<TJSONValue> TJSONString::Clone() const
{
    return std::make_unique<TJSONString>(m_value);
}

TJSONNumber::TJSONNumber(std::int64_t value) : TJSONValue(TJSONKind::Number), m_text(QString::number(value)) {}

TJSONNumber::TJSONNumber(double value) : TJSONValue(TJSONKind::Number)
{
    char buf[kFloatTextMax];
    // The returned length bounds the conversion, so the buffer needs no terminating zero.
    const int n = formatFloat(value, buf, '.');
    m_text = QString::fromLatin1(buf, n);
}

std::unique_ptr<TJSONNumber> TJSONNumber::fromText(QString text)
{
    return std::unique_ptr<TJSONNumber>(new TJSONNumber(FromText{}, std::move(text)));
}

// The whole text must be consumed: 12 succeeds, 12.0 stops at the point and fails, and
// 9223372036854775808 fails as out of range. Value may be changed even when the answer is false,
// as 12.0 leaves 12 in it, so test the result first.
bool TJSONNumber::toInt64(std::int64_t& value) const
{
    const QByteArray latin = m_text.toLatin1();
    const char* b = latin.constData();
    const char* e = b + latin.size();
    const auto r = std::from_chars(b, e, value);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

bool TJSONNumber::toDouble(double& value) const
{
    return textToFloat(m_text, value, u'.');
}

std::unique_ptr<TJSONValue> TJSONNumber::Clone() const
{
    return fromText(m_text);
}

// ---- TJSONObject

TJSONObject::~TJSONObject() = default;

// Searches from the front, comparing case-sensitively, so with duplicate names the earliest wins.
// The returned pair lives inside the vector: adding or removing pairs may invalidate the pointer,
// though the value node it owns stays put.
TJSONPair* TJSONObject::Get(QStringView name)
{
    for (TJSONPair& p : m_pairs)
        if (p.JsonString() == name)
            return &p;
    return nullptr;
}

const TJSONPair* TJSONObject::Get(QStringView name) const
{
    for (const TJSONPair& p : m_pairs)
        if (p.JsonString() == name)
            return &p;
    return nullptr;
}

TJSONValue* TJSONObject::GetValue(QStringView name) const
{
    const TJSONPair* p = Get(name);
    return p ? p->JsonValue() : nullptr;
}

TJSONObject& TJSONObject::AddPair(QString name, std::unique_ptr<TJSONValue> value)
{
    if (!value)
        value = std::make_unique<TJSONNull>();
    m_pairs.emplace_back(std::move(name), std::move(value));
    return *this;
}

TJSONObject& TJSONObject::AddPair(QString name, const QString& value)
{
    return AddPair(std::move(name), std::make_unique<TJSONString>(value));
}

TJSONObject& TJSONObject::AddPair(TJSONPair pair)
{
    // setJsonValue ignores null, but a fresh TJSONNull is not null, so the gap is filled.
    if (!pair.JsonValue())
        pair.setJsonValue(std::make_unique<TJSONNull>());
    m_pairs.push_back(std::move(pair));
    return *this;
}

std::unique_ptr<TJSONValue> TJSONObject::RemovePair(QStringView name)
{
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
        if (it->JsonString() == name) {
            // The value is taken out before the erase, which would otherwise destroy it with its
            // pair.
            std::unique_ptr<TJSONValue> v = it->takeJsonValue();
            m_pairs.erase(it);
            return v;
        }
    }
    return nullptr;
}

std::vector<TJSONPair> TJSONObject::takePairs()
{
    std::vector<TJSONPair> pairs;
    // Swapping with an empty vector leaves the object certainly empty and moves no single pair.
    pairs.swap(m_pairs);
    return pairs;
}

// Replaces the whole list and releases the pairs held before. Unlike AddPair it does not turn
// missing values into JSON null.
void TJSONObject::setPairs(std::vector<TJSONPair> pairs)
{
    m_pairs = std::move(pairs);
}

std::unique_ptr<TJSONValue> TJSONObject::Clone() const
{
    return CloneObject();
}

// Fills the copy's vector directly instead of through AddPair, so a pair without a value stays
// without one. Order and duplicate names are kept.
std::unique_ptr<TJSONObject> TJSONObject::CloneObject() const
{
    auto copy = std::make_unique<TJSONObject>();
    copy->m_pairs.reserve(m_pairs.size());
    for (const TJSONPair& p : m_pairs)
        copy->m_pairs.emplace_back(p.JsonString(), p.JsonValue() ? p.JsonValue()->Clone() : nullptr);
    return copy;
}

// ---- TJSONArray

TJSONArray::~TJSONArray() = default;

TJSONArray& TJSONArray::Add(std::unique_ptr<TJSONValue> value)
{
    if (!value)
        value = std::make_unique<TJSONNull>();
    m_items.push_back(std::move(value));
    return *this;
}

TJSONArray& TJSONArray::Add(const QString& value)
{
    return Add(std::make_unique<TJSONString>(value));
}

// The index is not checked and must lie between 0 and Count() - 1. Later elements move down by
// one, so a loop that removes while counting up would skip elements.
std::unique_ptr<TJSONValue> TJSONArray::Remove(int index)
{
    std::unique_ptr<TJSONValue> v = std::move(m_items[size_t(index)]);
    m_items.erase(m_items.begin() + index);
    return v;
}

std::vector<std::unique_ptr<TJSONValue>> TJSONArray::takeItems()
{
    std::vector<std::unique_ptr<TJSONValue>> items;
    items.swap(m_items);
    return items;
}

std::unique_ptr<TJSONValue> TJSONArray::Clone() const
{
    return CloneArray();
}

std::unique_ptr<TJSONArray> TJSONArray::CloneArray() const
{
    auto copy = std::make_unique<TJSONArray>();
    copy->m_items.reserve(m_items.size());
    for (const auto& v : m_items)
        copy->m_items.push_back(v ? v->Clone() : nullptr);
    return copy;
}

// ---- indenter

QString JsonFormat(QStringView json, int indent, QStringView lineBreak)
{
    QString out;
    out.reserve(json.size() * 2);
    int level = 0;
    // Writes the break first and then the indentation, so level 2 with an indent of 4 starts the
    // new line with eight blanks.
    const auto newLine = [&](int lvl) {
        out.append(lineBreak);
        out.append(QString(qsizetype(lvl) * indent, u' '));
    };
    const qsizetype n = json.size();
    // The next character that is not whitespace, from position i.
    const auto nextNonWhite = [&](qsizetype i) -> char16_t {
        while (i < n) {
            const char16_t c = json[i].unicode();
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
                return c;
            ++i;
        }
        return 0;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = json[i].unicode();
        switch (c) {
        case u'"': {
            // Strings are copied whole so that braces, commas and blanks inside them are not
            // treated as structure. A backslash skips the character after it, so the inner
            // quotation mark of "a\"b" does not end the string.
            const qsizetype start = i++;
            while (i < n && json[i] != u'"') {
                if (json[i] == u'\\')
                    ++i;
                ++i;
            }
            // An unterminated string leaves i at n or beyond; the limit of n - 1 then copies just
            // what is there.
            out.append(json.mid(start, qMin(i, n - 1) - start + 1));
            break;
        }
        case u'{':
        case u'[': {
            const char16_t close = c == u'{' ? u'}' : u']';
            out.append(QChar(c));
            // At the end of the input nextNonWhite gives 0, which matches no bracket, so the inner
            // loop runs only when the closing bracket is certain to be found.
            if (nextNonWhite(i + 1) == close) {
                // An empty object or array stays on its line.
                while (json[i] != close)
                    ++i;
                out.append(QChar(close));
            } else {
                ++level;
                newLine(level);
            }
            break;
        }
        case u'}':
        case u']':
            // Stops at zero so that surplus closing brackets cannot push the level negative and
            // spoil the indentation of what follows.
            level = qMax(0, level - 1);
            newLine(level);
            out.append(QChar(c));
            break;
        case u',':
            out.append(u',');
            newLine(level);
            break;
        case u':':
            out.append(QLatin1String(": "));
            break;
        case u' ':
        case u'\t':
        case u'\r':
        case u'\n':
            break;
        default:
            // Numbers and the words true, false and null arrive here one character at a time;
            // nothing is validated.
            out.append(QChar(c));
            break;
        }
    }
    return out;
}

} // namespace vorn
