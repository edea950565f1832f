#include "RestJson.h"

#include <algorithm>

#include "core/ClassRegistry.h"
#include "core/DayNumber.h"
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
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vorn::rest {

// ---- text writer ----

void appendJsonString(QByteArray& out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = encodeText(text);
    // Grows geometrically: reserving the exact size on every call copies a long answer over and over.
    const qsizetype needed = out.size() + utf8.size() + 2;
    if (needed > out.capacity())
        out.reserve(std::max(needed, 2 * out.capacity()));
    out.append('"');
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

namespace {

// n more bytes at the end of out, to be filled by the caller. Appends of a few bytes each dominate
// the cost of an answer, and QByteArray::append goes through insert; this is one size check.
char* extend(QByteArray& out, qsizetype n)
{
    const qsizetype at = out.size();
    if (at + n > out.capacity())
        out.reserve(std::max(at + n, 2 * out.capacity()));
    out.resize(at + n);
    return out.data() + at;
}

void appendBytes(QByteArray& out, const char* bytes, qsizetype n)
{
    std::memcpy(extend(out, n), bytes, size_t(n));
}

// Text of printable ASCII without '"' or '\\' (most names and values) needs neither UTF-8
// encoding nor escapes: it is copied in one pass, quotes around it. False, and nothing written,
// for any other text.
bool appendPlainAscii(QByteArray& out, QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7F || u == u'"' || u == u'\\')
            return false;
    }
    char* d = extend(out, text.size() + 2);
    *d++ = '"';
    for (QChar c : text)
        *d++ = char(c.unicode());
    *d = '"';
    return true;
}

} // namespace

void JsonTextWriter::newline()
{
    static constexpr char kLine[] = "\n                                                                ";
    const qsizetype blanks = qsizetype(m_hasItems.size()) * 4;
    const qsizetype first = std::min<qsizetype>(blanks, sizeof kLine - 2);
    appendBytes(m_out, kLine, 1 + first);
    if (blanks > first)
        m_out.append(blanks - first, ' ');
}

void JsonTextWriter::beforeValue()
{
    if (m_afterName) {
        m_afterName = false;
        return;
    }
    if (m_hasItems.empty())
        return;
    if (m_hasItems.back())
        *extend(m_out, 1) = ',';
    m_hasItems.back() = true;
    newline();
}

void JsonTextWriter::beginObject()
{
    beforeValue();
    m_out.append('{');
    m_hasItems.push_back(false);
}

void JsonTextWriter::endObject()
{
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
    m_out.back() = ']';
}

void JsonTextWriter::name(QStringView name)
{
    beforeValue();
    if (!appendPlainAscii(m_out, name))
        appendJsonString(m_out, name);
    appendBytes(m_out, ": ", 2);
    m_afterName = true;
}

void JsonTextWriter::value(QStringView text)
{
    beforeValue();
    if (!appendPlainAscii(m_out, text))
        appendJsonString(m_out, text);
}

void JsonTextWriter::value(bool b)
{
    beforeValue();
    appendBytes(m_out, b ? "true" : "false", b ? 4 : 5);
}

void JsonTextWriter::value(qint64 n)
{
    beforeValue();
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    appendBytes(m_out, buf, qsizetype(ec == std::errc() ? end - buf : 0));
}

void JsonTextWriter::value(double d)
{
    if (!std::isfinite(d)) {
        null();
        return;
    }
    beforeValue();
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    appendBytes(m_out, buf, qsizetype(ec == std::errc() ? end - buf : 0));
}

void JsonTextWriter::null()
{
    beforeValue();
    appendBytes(m_out, "null", 4);
}

QByteArray JsonTextWriter::take()
{
    m_out.append('\n');
    m_hasItems.clear();
    m_afterName = false;
    return std::exchange(m_out, QByteArray());
}

// ---- dates ----

namespace {

QString timeText(qint64 ms)
{
    const int h = int(ms / 3600000), n = int(ms / 60000 % 60), s = int(ms / 1000 % 60), z = int(ms % 1000);
    QString t = QStringLiteral("%1:%2").arg(h, 2, 10, QChar(u'0')).arg(n, 2, 10, QChar(u'0'));
    if (s || z)
        t += QStringLiteral(":%1").arg(s, 2, 10, QChar(u'0'));
    if (z)
        t += QStringLiteral(".%1").arg(z, 3, 10, QChar(u'0'));
    return t;
}

QString dateText(qint64 day)
{
    return dateOfDay(day).toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

QString isoDateTimeText(double days)
{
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
    for (const QMetaObject* m = meta; m && m != &QObject::staticMetaObject; m = m->superClass())
        chain.insert(chain.begin(), m);
    bool declared = false;
    for (const QMetaObject* m : chain) {
        for (const QString& entry : ownEntries(m, "Fields")) {
            declared = true;
            ResultField f;
            f.owner = m;
            const qsizetype eq = entry.indexOf(u'=');
            f.field = (eq < 0 ? entry : entry.left(eq)).trimmed();
            f.jsonName = f.field.size() > 1 && f.field.at(0) == u'F' ? f.field.mid(1) : f.field;
            f.property = (eq < 0 ? f.jsonName : entry.mid(eq + 1).trimmed()).toLatin1();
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
        written.insert(object, id);
        w.beginObject();
        w.name(u"$id");
        w.value(id);
        const QMetaObject* meta = object->metaObject();
        for (const ResultField& f : resultFields(meta)) {
            w.name(f.jsonName);
            const int index = meta->indexOfProperty(f.property.constData());
            if (index < 0) {
                w.null();
                continue;
            }
            const QMetaProperty p = meta->property(index);
            variant(p.read(object), &p);
        }
        w.endObject();
    }

    void variant(const QVariant& v, const QMetaProperty* prop = nullptr)
    {
        if (!v.isValid()) {
            w.null();
            return;
        }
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

QByteArray objectAnswer(const QObject* object)
{
    JsonTextWriter w;
    ObjectWriter ow{w, {}, 0};
    ow.object(object);
    return w.take();
}

QByteArray valueAnswer(const QVariant& value)
{
    JsonTextWriter w;
    ObjectWriter ow{w, {}, 0};
    w.beginObject();
    w.name(u"value");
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
