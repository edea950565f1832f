/*
 * Writes objects, values and errors as indented JSON text. JsonTextWriter holds the output and
 * knows when a comma, line break or indent is due; ObjectWriter walks QObjects and QVariants and
 * drives it, numbering objects with "$id" and pointing back with "$ref" when one comes again.
 * Which properties of a class are written, and under which names, is worked out once per class and
 * cached under a lock. With a sink set, the writer hands the text on in pieces while the walk is
 * still running.
 */
#include "RestJson.h"

#include <algorithm>

#include "core/ClassRegistry.h"
#include "core/DayNumber.h"
#include "core/HexDigit.h"
#include "core/Properties.h"
#include "core/TextCodec.h"
#include "core/ValueKind.h"
#include "core/ValueTypes.h"

#include <QDateTime>
#include <QHash>
#include <QMetaClassInfo>
#include <QMetaProperty>
#include <QObject>

#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vorn::rest {

// ---- text writer ----

namespace {

void appendEscapedUtf8(QByteArray& out, const QByteArray& utf8)
{
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    while (p < end) {
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\')
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hexDigitChar(c >> 4, true), hexDigitChar(c, true)};
            out.append(esc, 6);
        }
        }
    }
}

// The position of the first surrogate without its partner, or -1.
qsizetype loneSurrogate(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate())
            continue;
        // A high surrogate directly followed by a low one is a valid pair, so both are stepped
        // over. A low one met first, or a high one at the end of the text, is alone.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

// ASCII that needs no escape, the usual text, written as it is with its closing quote; false (and
// nothing written) for any other.
bool appendPlainAscii(QByteArray& out, QStringView text)
{
    // The whole text is checked before the output is touched, so that the caller can go on from
    // its opening quote after a false.
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c >= 0x80 || c == u'"' || c == u'\\')
            return false;
    }
    const qsizetype start = out.size();
    // Doubling the capacity keeps many short appends to a long answer from copying it each time.
    if (start + text.size() + 1 > out.capacity())
        out.reserve(std::max(start + text.size() + 1, 2 * out.capacity()));
    out.resize(start + text.size() + 1);
    char* d = out.data() + start;
    for (QChar ch : text)
        *d++ = char(ch.unicode());
    *d = '"';
    return true;
}

} // namespace

void appendJsonString(QByteArray& out, QStringView text)
{
    out.append('"');
    if (appendPlainAscii(out, text))
        return;
    qsizetype lone = loneSurrogate(text, 0);
    const QByteArray utf8 = encodeText(text);
    // Grows geometrically: reserving the exact size on every call copies a long answer over and over.
    const qsizetype needed = out.size() + utf8.size() + 1;
    if (needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.capacity()));
    if (lone < 0) {
        appendEscapedUtf8(out, utf8);
    } else {
        // A lone surrogate (a file-name byte that is no UTF-8) is written as its escape.
        qsizetype from = 0;
        while (from < text.size()) {
            const qsizetype to = lone < 0 ? text.size() : lone;
            appendEscapedUtf8(out, encodeText(text.sliced(from, to - from)));
            if (lone < 0)
                break;
            const char16_t u = text[lone].unicode();
            const char esc[] = {'\\', 'u', hexDigitChar(u >> 12, true), hexDigitChar(u >> 8, true), hexDigitChar(u >> 4, true),
                hexDigitChar(u, true)};
            out.append(esc, 6);
            from = lone + 1;
            lone = loneSurrogate(text, from);
        }
    }
    out.append('"');
}

void JsonTextWriter::newline()
{
    static constexpr char kIndent[] = "\n                                                                ";
    // Four blanks for each open object or array. The constant serves the usual depths in one
    // append, and deeper ones add the remaining blanks; sizeof less 2 leaves out the line feed and
    // the terminating null. At depth 2 this appends 9 characters.
    qsizetype blanks = qsizetype(m_hasItems.size()) * 4;
    const qsizetype first = std::min<qsizetype>(blanks, sizeof kIndent - 2);
    m_out.append(kIndent, first + 1);
    blanks -= first;
    if (blanks > 0)
        m_out.append(blanks, ' ');
}

void JsonTextWriter::beforeValue()
{
    // A value after its name stays on the same line, and name() has already written the comma and
    // indent for the pair. At the top level there is nothing to separate. Otherwise
    // m_hasItems.back() tells whether the innermost object or array needs a comma first.
    if (m_afterName) {
        m_afterName = false;
        return;
    }
    if (m_hasItems.empty())
        return;
    if (m_hasItems.back())
        m_out.append(',');
    m_hasItems.back() = true;
    newline();
}

void JsonTextWriter::setSink(std::function<bool(QByteArray)> sink, qsizetype every)
{
    m_sink = std::move(sink);
    m_sinkEvery = every;
}

void JsonTextWriter::passPiece()
{
    // Runs before a comma or bracket is written, so a piece may end between two items; the pieces
    // joined in order are the full text. A sink that returns false ends the walk through the
    // Stopped exception, which the caller that set the sink has to expect. Since the size is
    // tested only at objects and ready-made texts, a piece can be larger than m_sinkEvery.
    if (m_sink && m_out.size() >= m_sinkEvery) {
        if (!m_sink(std::exchange(m_out, QByteArray())))
            throw Stopped{};
        m_out.reserve(m_sinkEvery + m_sinkEvery / 8); // the next piece, without growing it step by step
    }
}

void JsonTextWriter::beginObject()
{
    passPiece();
    beforeValue();
    m_out.append('{');
    m_hasItems.push_back(false);
}

void JsonTextWriter::endObject()
{
    // An empty object closes on the same line as "{}"; one with items puts the bracket on a new
    // line, at the indent of the level outside, which is why the level is popped first.
    const bool had = m_hasItems.back();
    m_hasItems.pop_back();
    if (had)
        newline();
    m_out.append('}');
}

void JsonTextWriter::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_hasItems.push_back(false);
}

void JsonTextWriter::endArray()
{
    endObject();
    // endObject() has just appended "}" and passes nothing to the sink, so the last character is
    // still here to be replaced.
    m_out.back() = ']';
}

void JsonTextWriter::name(QStringView name)
{
    beforeValue();
    appendJsonString(m_out, name);
    m_out.append(": ");
    m_afterName = true;
}

void JsonTextWriter::value(QStringView text)
{
    beforeValue();
    appendJsonString(m_out, text);
}

void JsonTextWriter::value(bool b)
{
    beforeValue();
    m_out.append(b ? "true" : "false");
}

void JsonTextWriter::value(qint64 n)
{
    beforeValue();
    m_out.append(QByteArray::number(n));
}

void JsonTextWriter::value(double d)
{
    // JSON has no infinity or NaN, so these become null. The test comes before beforeValue(),
    // because null() calls it too and a second call would add another comma.
    if (!std::isfinite(d)) {
        null();
        return;
    }
    beforeValue();
    char buf[32];
    // Gives the shortest digits that read back as the same double, independent of the locale: 0.1
    // stays "0.1" and 2.0 becomes "2".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    m_out.append(buf, qsizetype(ec == std::errc() ? end - buf : 0));
}

void JsonTextWriter::null()
{
    beforeValue();
    m_out.append("null");
}

void JsonTextWriter::valueText(QByteArrayView json)
{
    passPiece();
    beforeValue();
    // Goes in as it is, without check or escape, so it must be one complete JSON value.
    m_out.append(json);
}

QByteArray JsonTextWriter::take()
{
    // Ends the text with a line feed and resets the nesting, so the writer can start another text.
    // With a sink, the result is only the part not yet passed on.
    m_out.append('\n');
    m_hasItems.clear();
    m_afterName = false;
    return std::exchange(m_out, QByteArray());
}

// ---- dates ----

namespace {

// Appends v with width digits (v >= 0, fewer than 10^width).
void appendDigits(QString& out, int v, int width)
{
    // The buffer limits width to 8.
    char16_t buf[8];
    for (int i = width - 1; i >= 0; --i, v /= 10)
        buf[i] = char16_t(u'0' + v % 10);
    out.append(reinterpret_cast<const QChar*>(buf), width);
}

QString timeText(qint64 ms)
{
    // Seconds appear only when they or the milliseconds are not zero: 5400000 gives "01:30",
    // 5400500 gives "01:30:00.500" and 3723004 gives "01:02:03.004".
    const int h = int(ms / 3600000), n = int(ms / 60000 % 60), s = int(ms / 1000 % 60), z = int(ms % 1000);
    QString t;
    t.reserve(12);
    appendDigits(t, h, 2);
    t += u':';
    appendDigits(t, n, 2);
    if (s || z) {
        t += u':';
        appendDigits(t, s, 2);
    }
    if (z) {
        t += u'.';
        appendDigits(t, z, 3);
    }
    return t;
}

QString dateText(qint64 day)
{
    const QDate date = dateOfDay(day);
    // appendDigits() takes four digits and no sign, so years outside 0 to 9999 are left to QDate.
    if (date.year() < 0 || date.year() > 9999)
        return date.toString(QStringLiteral("yyyy-MM-dd"));
    QString t;
    // Room for the longest form with a time: 10 characters of date, the "T" and 12 of time.
    t.reserve(23);
    appendDigits(t, date.year(), 4);
    t += u'-';
    appendDigits(t, date.month(), 2);
    t += u'-';
    appendDigits(t, date.day(), 2);
    return t;
}

} // namespace

QString isoDateTimeText(double days)
{
    // A number that cannot be split into day and time gives an empty text, and midnight gives the
    // date alone.
    const auto t = splitDayNumber(days);
    if (!t)
        return QString();
    if (t->msOfDay == 0)
        return dateText(t->day);
    return dateText(t->day) + u'T' + timeText(t->msOfDay);
}

// ---- result fields ----

namespace {

struct FieldCache {
    std::mutex lock;
    std::unordered_map<const QMetaObject*, std::unique_ptr<std::vector<ResultField>>> classes;
};

FieldCache& fieldCache()
{
    static FieldCache* cache = new FieldCache; // references handed out stay valid
    return *cache;
}

QStringList ownEntries(const QMetaObject* meta, const char* name)
{
    QStringList out;
    // Starting at classInfoOffset() leaves out the entries inherited from base classes;
    // buildFields() visits those classes itself. Several entries of the same name add up, and
    // empty parts between commas are dropped.
    for (int i = meta->classInfoOffset(); i < meta->classInfoCount(); ++i)
        if (qstrcmp(meta->classInfo(i).name(), name) == 0)
            for (const QString& part : QString::fromUtf8(meta->classInfo(i).value()).split(u',', Qt::SkipEmptyParts))
                if (!part.trimmed().isEmpty())
                    out.append(part.trimmed());
    return out;
}

std::unique_ptr<std::vector<ResultField>> buildFields(const QMetaObject* meta)
{
    auto fields = std::make_unique<std::vector<ResultField>>();
    const QStringList ignored = attributeTargets(meta, "JsonIgnore");
    std::vector<const QMetaObject*> chain;
    // Inserting at the front puts the base class first, so inherited fields come before a class's
    // own in the answer.
    for (const QMetaObject* m = meta; m && m != &QObject::staticMetaObject; m = m->superClass())
        chain.insert(chain.begin(), m);
    bool declared = false;
    for (const QMetaObject* m : chain) {
        for (const QString& entry : ownEntries(m, "Fields")) {
            // Set even for a field that is ignored afterwards. A class whose declared fields are
            // all ignored therefore gives none, instead of falling back to its published
            // properties.
            declared = true;
            ResultField f;
            f.owner = m;
            const qsizetype eq = entry.indexOf(u'=');
            f.field = (eq < 0 ? entry : entry.left(eq)).trimmed();
            // "FName" gives the JSON name and the property "Name"; "FSize=Length" keeps the JSON
            // name "Size" but reads the property "Length".
            f.jsonName = f.field.size() > 1 && f.field.at(0) == u'F' ? f.field.mid(1) : f.field;
            f.property = (eq < 0 ? f.jsonName : entry.mid(eq + 1).trimmed()).toLatin1();
            // Looked up in the class asked for, not in the one that declares the field, so a
            // property that only a derived class has is found too. When there is none the index is
            // -1 and the field is written as null.
            f.index = meta->indexOfProperty(f.property.constData());
            if (!ignored.contains(f.field, Qt::CaseInsensitive))
                fields->push_back(f);
        }
    }
    if (!declared) {
        for (const QMetaProperty& p : publishedProperties(meta)) {
            ResultField f;
            f.field = f.jsonName = QString::fromLatin1(p.name());
            f.property = p.name();
            f.owner = p.enclosingMetaObject();
            f.index = meta->indexOfProperty(f.property.constData());
            if (!ignored.contains(f.field, Qt::CaseInsensitive))
                fields->push_back(f);
        }
    }
    return fields;
}

} // namespace

const std::vector<ResultField>& resultFields(const QMetaObject* meta)
{
    FieldCache& c = fieldCache();
    // The lock is held while the list is built, so threads asking for a class at the same time
    // build it once. The vector sits behind a pointer and is not changed afterwards, which lets
    // callers use the reference without the lock.
    std::lock_guard guard(c.lock);
    auto& slot = c.classes[meta];
    if (!slot)
        slot = buildFields(meta);
    return *slot;
}

const QMetaObject* arrayItemClass(const QMetaObject* meta, const QString& jsonName)
{
    for (const QString& entry : attributeTargets(meta, "ArrayItems")) {
        const qsizetype eq = entry.indexOf(u'=');
        if (eq > 0 && entry.left(eq).trimmed().compare(jsonName, Qt::CaseInsensitive) == 0) {
            const QString name = entry.mid(eq + 1).trimmed();
            // The class registry comes first; a class unknown there is looked up as a pointer type
            // in Qt's meta-type system. The first entry matching the name decides, even when its
            // class cannot be found.
            if (const QMetaObject* registered = ClassRegistry::instance().findClass(name))
                return registered;
            const QMetaType type = QMetaType::fromName((name + u'*').toLatin1());
            return type.isValid() ? type.metaObject() : nullptr;
        }
    }
    return nullptr;
}

// ---- answers ----

namespace {

struct ObjectWriter {
    JsonTextWriter& w;
    QHash<const QObject*, qint64> written;
    qint64 lastId = 0;

    void object(const QObject* object)
    {
        if (!object) {
            w.null();
            return;
        }
        auto seen = written.constFind(object);
        if (seen != written.constEnd()) { // written before in this answer: refer to it
            w.beginObject();
            w.name(u"$ref");
            w.value(*seen);
            w.endObject();
            return;
        }
        const qint64 id = ++lastId;
        // Entered before the fields are written, so a cycle ends in a reference: when object 1
        // holds object 2 and that points back, the inner field becomes {"$ref": 1} instead of
        // endless recursion.
        written.insert(object, id);
        w.beginObject();
        w.name(u"$id");
        w.value(id);
        const QMetaObject* meta = object->metaObject();
        const auto* source = dynamic_cast<const JsonItemSource*>(object);
        for (const ResultField& f : resultFields(meta)) {
            w.name(f.jsonName);
            // An object that produces the items of a field itself is asked for them, and the
            // property is not read.
            if (source && source->producesItems(f.jsonName)) {
                items(*source, f.jsonName);
                continue;
            }
            field(object, f);
        }
        w.endObject();
    }

    void field(const QObject* object, const ResultField& f)
    {
        if (f.index < 0) {
            w.null();
            return;
        }
        // The index was found in the class given to resultFields(), so the object must be of that
        // class or derived from it; a derived class keeps the indexes of its base.
        const QMetaProperty p = object->metaObject()->property(f.index);
        variant(p.read(object), &p);
    }

    // Each item a new object: the same item object may come again, refilled.
    void fresh(const QObject* object)
    {
        if (!object) {
            w.null();
            return;
        }
        // The first removal gives a refilled object a new id instead of a "$ref" to its earlier
        // contents; the second keeps later fields from referring to contents that may have
        // changed. While the item is being written it is registered, so a cycle inside it still
        // ends.
        written.remove(object);
        this->object(object);
        written.remove(object);
    }

    void items(const JsonItemSource& source, QStringView jsonName)
    {
        struct Out : JsonItemWriter {
            ObjectWriter& ow;
            explicit Out(ObjectWriter& o) : ow(o) {}
            void item(const QObject* object) override { ow.fresh(object); }
            void beginItem() override
            {
                // The object stays open after this call: its fields and its end are written
                // through text() and value(). Ids come from the same counter as for whole objects,
                // so they stay unique within the answer.
                ow.w.beginObject();
                ow.w.name(u"$id");
                ow.w.value(++ow.lastId);
            }
            JsonTextWriter& text() override { return ow.w; }
            void value(const QObject* object, const ResultField& f) override { ow.field(object, f); }
            qint64 nextId() override { return ++ow.lastId; }
        } out(*this);
        w.beginArray();
        source.writeItems(jsonName, out);
        w.endArray();
    }

    void variant(const QVariant& v, const QMetaProperty* prop = nullptr)
    {
        if (!v.isValid()) {
            w.null();
            return;
        }
        // Comes before the kinds, since only the property knows the names of the enumeration.
        // Items of lists and maps arrive without a property and are written by their kind.
        if (prop && prop->isEnumType()) {
            enumeration(v, prop->enumerator());
            return;
        }
        const ValueKind kind = valueKind(v.metaType());
        if (!scalar(v, kind) && !container(v, kind))
            fallback(v);
    }

    // An enumeration or set by its names, the number where it has none.
    void enumeration(const QVariant& v, const QMetaEnum& e)
    {
        const int n = v.toInt();
        // A set gives its names joined by "|". A value without a name leaves the key empty and is
        // written as a number.
        const QByteArray key = e.isFlag() ? e.valueToKeys(n) : QByteArray(e.valueToKey(n));
        if (!key.isEmpty())
            w.value(QString::fromLatin1(key));
        else
            w.value(qint64(n));
    }

    bool scalar(const QVariant& v, ValueKind kind)
    {
        switch (kind) {
        case ValueKind::Null:
            w.null();
            return true;
        case ValueKind::Bool:
            w.value(v.toBool());
            return true;
        case ValueKind::Integer:
        case ValueKind::Char:
        case ValueKind::Int64:
            w.value(v.toLongLong());
            return true;
        case ValueKind::UInt64:
            // The writer takes signed 64-bit integers, so values above 9223372036854775807 go out
            // as the nearest double.
            if (v.toULongLong() <= quint64(std::numeric_limits<qint64>::max()))
                w.value(qint64(v.toULongLong()));
            else
                w.value(v.toDouble());
            return true;
        case ValueKind::Float:
            w.value(v.toDouble());
            return true;
        case ValueKind::Color:
            w.value(qint64(v.value<TColor>().value));
            return true;
        case ValueKind::String:
            w.value(v.toString());
            return true;
        case ValueKind::Bytes:
            w.value(decodeText(v.toByteArray()));
            return true;
        default:
            // The date kinds are tried last; a false from there tells variant() to go on with the
            // containers.
            return dateValue(v, kind);
        }
    }

    bool dateValue(const QVariant& v, ValueKind kind)
    {
        switch (kind) {
        case ValueKind::DateTime:
            w.value(isoDateTimeText(v.value<TDateTime>().value));
            return true;
        case ValueKind::Date: {
            const auto t = splitDayNumber(v.value<TDate>().value);
            // A day number without a valid date is written as an empty string, not as null.
            w.value(t ? dateText(t->day) : QString());
            return true;
        }
        case ValueKind::Time: {
            const auto t = splitDayNumber(v.value<TTime>().value);
            w.value(t ? timeText(t->msOfDay) : QString());
            return true;
        }
        case ValueKind::QtDateTime:
            w.value(isoDateTimeText(fromQDateTime(v.toDateTime())));
            return true;
        case ValueKind::QtDate:
            w.value(isoDateTimeText(fromQDate(v.toDate())));
            return true;
        default:
            return false;
        }
    }

    bool container(const QVariant& v, ValueKind kind)
    {
        switch (kind) {
        case ValueKind::Object:
            object(v.value<QObject*>());
            return true;
        case ValueKind::ObjectList:
            w.beginArray();
            // The items share the answer's table of written objects, so an object listed twice
            // appears in full once and then as a "$ref". A null item is written as null.
            for (const QObject* item : v.value<QObjectList>())
                object(item);
            w.endArray();
            return true;
        case ValueKind::StringList:
            w.beginArray();
            for (const QString& s : v.toStringList())
                w.value(s);
            w.endArray();
            return true;
        case ValueKind::VariantList:
            w.beginArray();
            for (const QVariant& item : v.toList())
                variant(item);
            w.endArray();
            return true;
        case ValueKind::VariantMap: {
            const QVariantMap map = v.toMap();
            w.beginObject();
            // QVariantMap is sorted by key, so the members come out in key order and not in the
            // order they were inserted.
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                w.name(it.key());
                variant(it.value());
            }
            w.endObject();
            return true;
        }
        default:
            return false;
        }
    }

    // Any other value as its text, null where it has none.
    void fallback(const QVariant& v)
    {
        if (v.canConvert<QString>())
            w.value(v.toString());
        else
            w.null();
    }
};

} // namespace

void writeObjectAnswer(JsonTextWriter& w, const QObject* object)
{
    // A fresh ObjectWriter for each answer makes the ids start at 1. The text stays in w, and the
    // caller ends it with take().
    ObjectWriter ow{w, {}, 0};
    ow.object(object);
}

QByteArray objectAnswer(const QObject* object)
{
    JsonTextWriter w;
    writeObjectAnswer(w, object);
    return w.take();
}

QByteArray fieldValueText(const QObject* object, const ResultField& field)
{
    JsonTextWriter w;
    ObjectWriter ow{w, {}, 0};
    // Written at the top level without a name, so the result is a bare value that valueText() can
    // insert into another text. Ids start at 1 again in each call.
    ow.field(object, field);
    QByteArray text = w.take();
    text.chop(1); // take()'s line feed
    return text;
}

QByteArray valueAnswer(const QVariant& value)
{
    JsonTextWriter w;
    ObjectWriter ow{w, {}, 0};
    w.beginObject();
    w.name(u"value");
    // An invalid QVariant gives {"value": null}, so the member is there in every answer of this
    // form, as RestClient::call() expects.
    ow.variant(value);
    w.endObject();
    return w.take();
}

QByteArray errorAnswer(const QString& code, const QString& message)
{
    JsonTextWriter w;
    w.beginObject();
    w.name(u"error");
    w.beginObject();
    w.name(u"code");
    w.value(code);
    w.name(u"message");
    w.value(message);
    w.endObject();
    w.endObject();
    return w.take();
}

} // namespace vorn::rest
