#pragma once

// JSON document model: values that own their children, objects with ordered pairs (duplicate
// names kept), numbers kept as their text. Values are heap nodes; a node's address is its identity.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

class TJSONObject;
class TJSONArray;

enum class TJSONKind : std::uint8_t { Null, False, True, Number, String, Object, Array };

// Which characters a text form writes as \u escapes. Quotation mark, backslash and solidus and the
// five short escapes (\b \t \n \f \r) are always written escaped.
enum TJSONOutputOption : std::uint8_t {
    EncodeBelow32 = 1,  // other characters below 32
    EncodeAbove127 = 2, // characters above 127
};
using TJSONOutputOptions = std::uint8_t;

class TJSONValue {
public:
    virtual ~TJSONValue();
    TJSONValue(const TJSONValue&) = delete;
    TJSONValue& operator=(const TJSONValue&) = delete;

    TJSONKind kind() const { return m_kind; }
    bool isNull() const { return m_kind == TJSONKind::Null; }
    bool isBool() const { return m_kind == TJSONKind::True || m_kind == TJSONKind::False; }
    bool isTrue() const { return m_kind == TJSONKind::True; }
    bool isNumber() const { return m_kind == TJSONKind::Number; }
    bool isString() const { return m_kind == TJSONKind::String; }
    bool isObject() const { return m_kind == TJSONKind::Object; }
    bool isArray() const { return m_kind == TJSONKind::Array; }

    // Null when the value is of another kind.
    TJSONObject* asObject();
    const TJSONObject* asObject() const;
    TJSONArray* asArray();
    const TJSONArray* asArray() const;

    // The value text: a string's content, a number's text, "true", "false" or "null"; empty for
    // objects and arrays.
    virtual QString Value() const;

    // Compact text, escaped form: every character below 32 and above 127 as \u.
    QString ToJSON() const { return ToJSON(EncodeBelow32 | EncodeAbove127); }
    QString ToJSON(TJSONOutputOptions options) const;
    // Compact text, plain form: only the quotation mark, backslash, solidus and the short escapes.
    QString ToString() const { return ToJSON(TJSONOutputOptions(0)); }
    // Appends the compact text to out.
    void writeTo(QString& out, TJSONOutputOptions options) const;

    // A deep copy.
    virtual std::unique_ptr<TJSONValue> Clone() const = 0;

    // Parses a text holding one JSON value (any kind at the root). Invalid text, a second root
    // value or nesting beyond 254 levels give null; nothing is raised.
    static std::unique_ptr<TJSONValue> ParseJSONValue(QStringView text);
    // The same for bytes in the system code page (UTF-8).
    static std::unique_ptr<TJSONValue> ParseJSONValue(const QByteArray& bytes);

protected:
    explicit TJSONValue(TJSONKind kind) : m_kind(kind) {}
    // The kind may change only for booleans.
    TJSONKind m_kind;
};

class TJSONNull final : public TJSONValue {
public:
    TJSONNull() : TJSONValue(TJSONKind::Null) {}
    QString Value() const override;
    std::unique_ptr<TJSONValue> Clone() const override;
};

class TJSONBool final : public TJSONValue {
public:
    explicit TJSONBool(bool value) : TJSONValue(value ? TJSONKind::True : TJSONKind::False) {}
    bool AsBoolean() const { return isTrue(); }
    QString Value() const override;
    std::unique_ptr<TJSONValue> Clone() const override;
};

class TJSONString final : public TJSONValue {
public:
    explicit TJSONString(QString value = QString()) : TJSONValue(TJSONKind::String), m_value(std::move(value)) {}
    QString Value() const override { return m_value; }
    const QString& text() const { return m_value; }
    std::unique_ptr<TJSONValue> Clone() const override;

private:
    QString m_value;
};

class TJSONNumber final : public TJSONValue {
public:
    explicit TJSONNumber(std::int64_t value);
    explicit TJSONNumber(int value) : TJSONNumber(std::int64_t(value)) {}
    // Fifteen significant digits, "." as the decimal separator.
    explicit TJSONNumber(double value);
    // A number with the given text, taken as it stands.
    static std::unique_ptr<TJSONNumber> fromText(QString text);

    QString Value() const override { return m_text; }
    const QString& text() const { return m_text; }
    // The text as a 64-bit integer; false when it is none.
    bool toInt64(std::int64_t& value) const;
    // The text as a double; false when it is no number.
    bool toDouble(double& value) const;
    std::unique_ptr<TJSONValue> Clone() const override;

private:
    struct FromText {};
    TJSONNumber(FromText, QString text) : TJSONValue(TJSONKind::Number), m_text(std::move(text)) {}
    QString m_text;
};

// A name and the value it owns.
class TJSONPair {
public:
    TJSONPair(QString name, std::unique_ptr<TJSONValue> value) : m_name(std::move(name)), m_value(std::move(value)) {}
    TJSONPair(TJSONPair&&) noexcept = default;
    TJSONPair& operator=(TJSONPair&&) noexcept = default;

    const QString& JsonString() const { return m_name; }
    void setJsonString(QString name) { m_name = std::move(name); }
    TJSONValue* JsonValue() const { return m_value.get(); }
    // Replaces the value, releasing the old one; a null value changes nothing.
    void setJsonValue(std::unique_ptr<TJSONValue> value)
    {
        if (value)
            m_value = std::move(value);
    }
    std::unique_ptr<TJSONValue> takeJsonValue() { return std::move(m_value); }

private:
    QString m_name;
    std::unique_ptr<TJSONValue> m_value;
};

class TJSONObject final : public TJSONValue {
public:
    TJSONObject() : TJSONValue(TJSONKind::Object) {}
    ~TJSONObject() override;

    int Count() const { return int(m_pairs.size()); }
    TJSONPair& Pairs(int index) { return m_pairs[size_t(index)]; }
    const TJSONPair& Pairs(int index) const { return m_pairs[size_t(index)]; }
    const std::vector<TJSONPair>& pairs() const { return m_pairs; }

    // The first pair with exactly this name, or null.
    TJSONPair* Get(QStringView name);
    const TJSONPair* Get(QStringView name) const;
    // The value of the first pair with exactly this name, or null.
    TJSONValue* GetValue(QStringView name) const;

    // Appends a pair (a name already present is kept beside it). A null value becomes JSON null.
    TJSONObject& AddPair(QString name, std::unique_ptr<TJSONValue> value);
    TJSONObject& AddPair(QString name, const QString& value);
    TJSONObject& AddPair(TJSONPair pair);
    // Removes the first pair with exactly this name; answers its value (null when none).
    std::unique_ptr<TJSONValue> RemovePair(QStringView name);

    // The pair list as a whole, taken out (the object is left without pairs) and put back.
    std::vector<TJSONPair> takePairs();
    void setPairs(std::vector<TJSONPair> pairs);

    std::unique_ptr<TJSONValue> Clone() const override;
    std::unique_ptr<TJSONObject> CloneObject() const;

private:
    std::vector<TJSONPair> m_pairs;
};

class TJSONArray final : public TJSONValue {
public:
    TJSONArray() : TJSONValue(TJSONKind::Array) {}
    ~TJSONArray() override;

    int Count() const { return int(m_items.size()); }
    TJSONValue* Items(int index) const { return m_items[size_t(index)].get(); }
    // Appends a value; a null value becomes JSON null.
    TJSONArray& Add(std::unique_ptr<TJSONValue> value);
    TJSONArray& Add(const QString& value);
    // Takes the element out of the array.
    std::unique_ptr<TJSONValue> Remove(int index);
    // Takes every element out of the array, in order.
    std::vector<std::unique_ptr<TJSONValue>> takeItems();

    std::unique_ptr<TJSONValue> Clone() const override;
    std::unique_ptr<TJSONArray> CloneArray() const;

private:
    std::vector<std::unique_ptr<TJSONValue>> m_items;
};

// Indents compact JSON text: each nesting level indented by `indent` blanks, a blank after every
// colon, lines ended by `lineBreak`; empty objects and arrays stay "{}" and "[]". Whitespace
// outside strings in the input is dropped; strings are copied as they are.
QString JsonFormat(QStringView json, int indent = 4, QStringView lineBreak = u"\r\n");

} // namespace vorn
