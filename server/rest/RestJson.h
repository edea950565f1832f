#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <vector>

class QObject;
class QMetaObject;

namespace vorn::rest {

// JSON text of the answers: UTF-8, indented 4 blanks per level.
// Not json/VornJSONWriter: that writer is held to the library's own format (7-bit ASCII, every
// character from U+0080 as \u, dotted paths kept for the path filters), so it would change the
// bytes of every answer. Measured by bench/rest/bench_rest_json (an answer of 1,000 file records,
// one name in eight not ASCII, loaded machine): this writer 1.4-1.7 ms, VornJSONWriter 0.7-0.9 ms.
class JsonTextWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void name(QStringView name);
    void value(QStringView text);
    void value(bool b);
    void value(qint64 n);
    void value(double d);
    void null();
    // A value given as its JSON text, written as it stands: an object or array in it is already
    // indented for level() (its members one level deeper), as these calls would have written it.
    void valueText(QByteArrayView json);
    // The levels open (objects and arrays): a member of the innermost one is indented 4 * level().
    int level() const { return int(m_hasItems.size()); }
    // The result, ended by a line feed.
    QByteArray take();
    // Hands the text written so far to sink whenever it passes `every` bytes (checked where an
    // object begins), so a large answer never sits whole in memory; take() then holds the rest.
    // A sink that answers false stops the writing: the writer throws Stopped.
    struct Stopped {};
    void setSink(std::function<bool(QByteArray)> sink, qsizetype every);

private:
    void passPiece();
    void beforeValue();
    void newline();
    QByteArray m_out;
    std::function<bool(QByteArray)> m_sink;
    qsizetype m_sinkEvery = 0;
    std::vector<bool> m_hasItems; // per open level
    bool m_afterName = false;
};

// A string written as a JSON string literal (UTF-8, with escapes).
void appendJsonString(QByteArray& out, QStringView text);

// days since 1899-12-30 as "yyyy-mm-dd", or "yyyy-mm-ddThh:nn[:ss[.zzz]]" when the time is not 0.
QString isoDateTimeText(double days);

// One field of a result class: its name in the class, its JSON name and the property that reads it.
struct ResultField {
    QString field;
    QString jsonName;
    QByteArray property;
    const QMetaObject* owner = nullptr;
    int index = -1; // of the property in the class the fields are for; -1 when it has none
};

// The fields an answer writes for a class, ancestors first, JsonIgnore fields left out. A class
// declares its own fields in order with Q_CLASSINFO("Fields", "FName,fFlag=Flag,...") where each
// entry is the field's name and, after "=", the property (published or not) that reads it; without
// one, the property is the JSON name: the field's name with one leading capital "F" removed.
// Q_CLASSINFO("JsonIgnore", "field,...") leaves fields out. A class chain that declares no fields
// is written from its published properties. Cached; thread-safe.
const std::vector<ResultField>& resultFields(const QMetaObject* meta);

// Item class of a list field, from Q_CLASSINFO("ArrayItems", "jsonName=ClassName,..."), the class
// found in the class registry or by its C++ name; null when unknown.
const QMetaObject* arrayItemClass(const QMetaObject* meta, const QString& jsonName);

// Writes the items of a list field while the answer is written, so a long list need not exist whole.
class JsonItemWriter {
public:
    virtual ~JsonItemWriter() = default;
    // One item of the array, written as a new object ("$id" the next number, never a "$ref"), so
    // one object may be refilled and written for each item.
    virtual void item(const QObject* object) = 0;
    // Or the same field by field, with the same bytes: beginItem() opens a new object with its
    // "$id"; each of resultFields() of the item's class follows in order, named with
    // text().name(), its value written straight into text() or by value(); then
    // text().endObject().
    virtual void beginItem() = 0;
    virtual JsonTextWriter& text() = 0;
    virtual void value(const QObject* object, const ResultField& field) = 0;
    // Or as text made by the caller, with the same bytes: nextId() numbers the item, then
    // text().valueText() takes the item's whole text.
    virtual qint64 nextId() = 0;
};

// The JSON text of one field's value as an answer writes it (for a scalar; an object or list in it
// is written as at the top of an answer).
QByteArray fieldValueText(const QObject* object, const ResultField& field);

// An answer object whose class implements this produces the named list fields itself: the answer
// writes the field as an array of the items writeItems() hands to the writer, in order. A throw
// from writeItems() ends the answer: before its text was sent, as an error answer; after, by
// cutting the connection (never a short answer that looks whole).
class JsonItemSource {
public:
    virtual ~JsonItemSource() = default;
    // True when the field with this JSON name is produced by writeItems().
    virtual bool producesItems(QStringView jsonName) const = 0;
    virtual void writeItems(QStringView jsonName, JsonItemWriter& out) const = 0;
};

// Answer bodies, and their Content-Type.
inline constexpr QByteArrayView kJsonContentType = "application/json; charset=utf-8";
QByteArray objectAnswer(const QObject* object);       // "$id" numbered from 1
void writeObjectAnswer(JsonTextWriter& w, const QObject* object); // the same, into w
QByteArray valueAnswer(const QVariant& value);        // {"value": ...}
QByteArray errorAnswer(const QString& code, const QString& message); // {"error": {"code", "message"}}

} // namespace vorn::rest
