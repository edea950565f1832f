#include "serializer/JsonSerializer.h"

#include "core/ClassRegistry.h"
#include "core/DateTimeText.h"
#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/Properties.h"
#include "core/RtlErrors.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"
#include "persistence/PropertyAccess.h"
#include "persistence/VornPersistence.h"
#include "rtl/Events.h"
#include "rtl/GenericLists.h"
#include "serializer/LibVorn.h"

#include <QDate>
#include <QMetaClassInfo>
#include <QSequentialIterable>
#include <QTime>
#include <QUuid>

#include <charconv>
#include <cmath>
#include <mutex>

namespace vorn {

namespace {

// The run time's invalid type cast.
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception(QStringLiteral("Invalid class typecast")) {}
};

// ---- per-class property tables

struct PropEntry {
    QMetaProperty p;
    QString name;       // declared name
    QString outName;    // custom name, else the declared name
    QString comment;    // comment attribute text
    bool hasComment = false;
    bool notSerializable = false;
    bool published = true;
    bool vornArray = false; // a record whose type name starts with "TVornArray"
    TTypeKind kind = tkUnknown;
    QMetaEnum enumeration;
};

struct ClassTable {
    std::vector<PropEntry> props;
};

QString unqualified(const char* name)
{
    QString s = QString::fromLatin1(name);
    // "vorn::TPoint" -> "TPoint"; template arguments keep their own qualification.
    const qsizetype angle = s.indexOf(u'<');
    const qsizetype colons = s.lastIndexOf(QLatin1String("::"), angle < 0 ? -1 : angle);
    return colons < 0 ? s : s.mid(colons + 2);
}

const ClassTable& classTable(const QMetaObject* meta)
{
    static std::mutex lock;
    // The tables live to the end of the process.
    static auto* const tables = new QHash<const QMetaObject*, const ClassTable*>;
    std::lock_guard guard(lock);
    if (const ClassTable* t = tables->value(meta))
        return *t;
    auto* t = new ClassTable;
    const QStringList hidden = attributeTargets(meta, "NotPublished");
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        PropEntry e;
        e.p = meta->property(i);
        e.name = QString::fromLatin1(e.p.name());
        e.outName = e.name;
        e.published = !hidden.contains(e.name, Qt::CaseInsensitive);
        e.kind = e.p.metaType().id() == QMetaType::QUuid ? tkRecord : propertyKind(e.p);
        if (e.p.isEnumType() || e.p.isFlagType())
            e.enumeration = e.p.enumerator();
        e.vornArray = e.kind == tkRecord && unqualified(e.p.metaType().name()).startsWith(QLatin1String("TVornArray"));
        for (const auto& a : propertyAttributes(meta, e.name)) {
            if (dynamic_cast<const TNotSerializableProperty*>(a.get())) {
                e.notSerializable = true;
            } else if (auto* c = dynamic_cast<const TCommentProperty*>(a.get())) {
                e.comment = c->Comment();
                e.hasComment = true;
            } else if (auto* n = dynamic_cast<const TCustomNameProperty*>(a.get())) {
                e.outName = n->Name();
            }
        }
        t->props.push_back(std::move(e));
    }
    tables->insert(meta, t);
    return *t;
}

// ---- values

QMetaEnum enumOfType(QMetaType type)
{
    const QMetaObject* scope = type.metaObject();
    if (!scope)
        return QMetaEnum();
    QString name = QString::fromLatin1(type.name());
    if (name.startsWith(QLatin1String("QFlags<")))
        name = name.mid(7, name.size() - 8);
    name = name.mid(name.lastIndexOf(u':') + 1);
    const int i = scope->indexOfEnumerator(name.toLatin1().constData());
    return i < 0 ? QMetaEnum() : scope->enumerator(i);
}

qint64 ordinalOf(const QVariant& v)
{
    const QMetaType t = v.metaType();
    if (t.id() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if ((t.flags() & QMetaType::IsEnumeration) || QByteArray(t.name()).startsWith("QFlags<")) {
        const void* d = v.constData();
        switch (t.sizeOf()) {
        case 1:
            return *static_cast<const qint8*>(d);
        case 2:
            return *static_cast<const qint16*>(d);
        case 4:
            return *static_cast<const qint32*>(d);
        case 8:
            return *static_cast<const qint64*>(d);
        default:
            break;
        }
    }
    return v.toLongLong();
}

// A variant of an enumeration or set type holding the ordinal.
QVariant ordinalVariant(QMetaType type, qint64 ordinal)
{
    QVariant v(type);
    void* d = v.data();
    switch (type.sizeOf()) {
    case 1:
        *static_cast<qint8*>(d) = qint8(ordinal);
        break;
    case 2:
        *static_cast<qint16*>(d) = qint16(ordinal);
        break;
    case 4:
        *static_cast<qint32*>(d) = qint32(ordinal);
        break;
    case 8:
        *static_cast<qint64*>(d) = ordinal;
        break;
    default:
        return QVariant(ordinal);
    }
    return v;
}

double floatOf(const QVariant& v)
{
    const QMetaType t = v.metaType();
    if (t == QMetaType::fromType<TDateTime>())
        return v.value<TDateTime>().value;
    if (t == QMetaType::fromType<TDate>())
        return v.value<TDate>().value;
    if (t == QMetaType::fromType<TTime>())
        return v.value<TTime>().value;
    return v.toDouble();
}

QVariant floatVariant(QMetaType type, double d)
{
    if (type == QMetaType::fromType<TDateTime>())
        return QVariant::fromValue(TDateTime(d));
    if (type == QMetaType::fromType<TDate>())
        return QVariant::fromValue(TDate(d));
    if (type == QMetaType::fromType<TTime>())
        return QVariant::fromValue(TTime(d));
    if (type.id() == QMetaType::Float)
        return QVariant(float(d));
    return QVariant(d);
}

QString textOf(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QByteArray)
        return decodeText(v.toByteArray());
    return v.toString();
}

QString dequoted(const QString& s)
{
    if (!s.startsWith(u'"'))
        return s;
    QString out;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (s[i] == u'"') {
            if (i + 1 < s.size() && s[i + 1] == u'"') {
                out.append(u'"');
                ++i;
                continue;
            }
            break;
        }
        out.append(s[i]);
    }
    return out;
}

bool parseInt64(QStringView text, qint64& value)
{
    text = text.trimmed();
    if (text.size() > 24)
        return false;
    char buf[24];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c > 127)
            return false;
        buf[i] = char(c);
    }
    const char* b = buf;
    const char* e = buf + text.size();
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, value);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

// The escaped JSON text of a scalar; numbers, booleans and null are their value text.
QString escapedText(const TJSONValue* v)
{
    return v->isString() || v->isObject() || v->isArray() ? v->ToJSON() : v->Value();
}

// ---- dates

constexpr qint64 kMsPerDay = 86400000;

QDate epochDate()
{
    return QDate(1899, 12, 30);
}

void decodeDays(double value, QDate& date, QTime& time)
{
    const double whole = std::trunc(value);
    qint64 ms = qint64(std::llround(std::fabs(value - whole) * double(kMsPerDay)));
    qint64 days = qint64(whole);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += value < 0 ? -1 : 1;
    }
    date = epochDate().addDays(days);
    time = QTime::fromMSecsSinceStartOfDay(int(ms));
}

double encodeDays(const QDate& date, const QTime& time)
{
    const double d = double(epochDate().daysTo(date));
    const double t = double(time.msecsSinceStartOfDay()) / double(kMsPerDay);
    return d >= 0 ? d + t : d - t;
}

QList<int> digitGroups(QStringView text)
{
    QList<int> groups;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text[i].isDigit()) {
            ++i;
            continue;
        }
        int v = 0;
        qsizetype n = 0;
        while (i < text.size() && text[i].isDigit() && n < 9) {
            v = v * 10 + text[i].digitValue();
            ++i;
            ++n;
        }
        groups.append(v);
    }
    return groups;
}

bool parseDateText(QStringView text, const QString& format, double& value)
{
    // The order of day, month and year as the format gives them.
    QString order;
    for (const QChar c : format) {
        const QChar l = c.toLower();
        if ((l == u'd' || l == u'm' || l == u'y') && !order.contains(l))
            order.append(l);
    }
    const QList<int> g = digitGroups(text);
    if (g.size() != 3 || order.size() != 3)
        return false;
    int y = 0, m = 0, d = 0;
    for (int i = 0; i < 3; ++i) {
        if (order[i] == u'y')
            y = g[i] < 100 ? 2000 + g[i] - (g[i] >= 50 ? 100 : 0) : g[i];
        else if (order[i] == u'm')
            m = g[i];
        else
            d = g[i];
    }
    const QDate date(y, m, d);
    if (!date.isValid())
        return false;
    value = encodeDays(date, QTime(0, 0));
    return true;
}

bool parseTimeText(QStringView text, double& value)
{
    const FormatSettings& fs = formatSettings();
    const QList<int> g = digitGroups(text);
    if (g.isEmpty() || g.size() > 4)
        return false;
    int h = g[0];
    const bool pm = text.contains(fs.timePMString, Qt::CaseInsensitive) || text.contains(u"PM", Qt::CaseInsensitive);
    const bool am = !pm && (text.contains(fs.timeAMString, Qt::CaseInsensitive) || text.contains(u"AM", Qt::CaseInsensitive));
    if (pm || am) {
        if (h < 1 || h > 12)
            return false;
        h = (h % 12) + (pm ? 12 : 0);
    }
    const QTime t(h, g.value(1), g.value(2), g.value(3));
    if (!t.isValid())
        return false;
    value = double(t.msecsSinceStartOfDay()) / double(kMsPerDay);
    return true;
}

QString typeNameOf(QMetaType type)
{
    if (type == QMetaType::fromType<QUuid>())
        return QStringLiteral("TGUID");
    return unqualified(type.name());
}

bool startsWithCS(const QString& s, const char* prefix)
{
    return s.startsWith(QLatin1String(prefix), Qt::CaseSensitive);
}

// ---- list objects

enum class ListKind { None, Objects, Strings, Integers, Doubles };

ListKind listKindOf(QObject* o)
{
    if (qobject_cast<TGenericObjectList*>(o))
        return ListKind::Objects;
    if (qobject_cast<TGenericStringList*>(o))
        return ListKind::Strings;
    if (qobject_cast<TGenericIntegerList*>(o))
        return ListKind::Integers;
    if (qobject_cast<TGenericDoubleList*>(o))
        return ListKind::Doubles;
    return ListKind::None;
}

// The item class of a list of objects: the one the list declares, else the one its class name
// "TObjectList<Unit.TItem>" names.
const QMetaObject* listItemClass(QObject* list)
{
    if (auto* io = dynamic_cast<IVornBaseListIO*>(list))
        if (const QMetaObject* meta = io->GetItemClass())
            return meta;
    const QString item = pelmCleanClass(vornClassName(list));
    if (item.isEmpty())
        return nullptr;
    return ClassRegistry::instance().findClass(item);
}

} // namespace

// ---- attributes

TCustomAttribute::~TCustomAttribute() = default;

std::vector<std::unique_ptr<TCustomAttribute>> propertyAttributes(const QMetaObject* meta, const QString& aProperty)
{
    std::vector<std::unique_ptr<TCustomAttribute>> out;
    for (int i = 0; i < meta->classInfoCount(); ++i) {
        const QMetaClassInfo info = meta->classInfo(i);
        const QString key = QString::fromLatin1(info.name());
        const QString value = QString::fromUtf8(info.value());
        if (key == QLatin1String("TNotSerializableProperty")) {
            for (const QString& part : value.split(u','))
                if (part.trimmed().compare(aProperty, Qt::CaseInsensitive) == 0)
                    out.push_back(std::make_unique<TNotSerializableProperty>());
            continue;
        }
        const qsizetype colon = key.indexOf(u':');
        if (colon < 0 || key.mid(colon + 1).compare(aProperty, Qt::CaseInsensitive) != 0)
            continue;
        const QStringView attribute = QStringView(key).left(colon);
        if (attribute == QLatin1String("TCommentProperty"))
            out.push_back(std::make_unique<TCommentProperty>(value));
        else if (attribute == QLatin1String("TCustomNameProperty"))
            out.push_back(std::make_unique<TCustomNameProperty>(value));
    }
    return out;
}

// ---- TValue

TValue TValue::From(const QVariant& v)
{
    return Of(v, v.metaType(), typeKind(v.metaType()), enumOfType(v.metaType()));
}

TValue TValue::Of(const QVariant& v, QMetaType type, TTypeKind kind, QMetaEnum enumeration)
{
    TValue t;
    t.data = v;
    t.type = type;
    t.kind = kind;
    t.enumeration = enumeration;
    if (!t.enumeration.isValid() && (kind == tkEnumeration || kind == tkSet))
        t.enumeration = enumOfType(type);
    if (kind == tkRecord && type.id() == QMetaType::QUuid)
        t.kind = tkRecord;
    return t;
}

TValue TValue::OfProperty(const QVariant& v, const QMetaProperty& p)
{
    const TTypeKind kind = p.metaType().id() == QMetaType::QUuid ? tkRecord : propertyKind(p);
    return Of(v, p.metaType(), kind, (p.isEnumType() || p.isFlagType()) ? p.enumerator() : QMetaEnum());
}

bool TValue::IsEmpty() const
{
    if (!data.isValid())
        return true;
    switch (kind) {
    case tkClass:
        return AsObject() == nullptr;
    case tkDynArray: {
        QSequentialIterable it = data.value<QSequentialIterable>();
        return it.size() == 0;
    }
    case tkMethod:
        return !data.value<TMethod>().assigned();
    case tkPointer:
    case tkClassRef:
    case tkProcedure:
    case tkInterface:
        return *static_cast<void* const*>(data.constData()) == nullptr;
    default:
        return false;
    }
}

QObject* TValue::AsObject() const
{
    if (!(data.metaType().flags() & QMetaType::PointerToQObject))
        return nullptr;
    return *static_cast<QObject* const*>(data.constData());
}

QString TValue::TypeName() const
{
    return typeNameOf(type);
}

// ---- TRttiJsonWalker

TRttiJsonWalker::TRttiJsonWalker(TSerializeLevel aSerializeLevel, bool aUseEnumNames)
    : fSerializeLevel(aSerializeLevel), fUseEnumNames(aUseEnumNames)
{
}

TRttiJsonWalker::~TRttiJsonWalker() = default;

void TRttiJsonWalker::LogE(const QString& aText, const QString& aDetail)
{
    if (!fO || !fO->LogErrors())
        return;
    const QString text = QStringLiteral("***ERROR*** ") + aText;
    fO->d(aDetail.isEmpty() ? text : text + QStringLiteral(":  ") + aDetail);
}

void TRttiJsonWalker::LogI(const QString& aText, const QString& aDetail)
{
    if (!logInfo())
        return;
    fO->d(aDetail.isEmpty() ? aText : aText + QStringLiteral(":  ") + aDetail);
}

bool TRttiJsonWalker::IsGenericList(const QObject* aObject) const
{
    if (!aObject)
        return false;
    const QString name = vornClassName(aObject);
    return startsWithCS(name, "TObjectList") || startsWithCS(name, "TList") || startsWithCS(name, "TVornList");
}

bool TRttiJsonWalker::IsGenericVornArray(const QString& aClassName) const
{
    return startsWithCS(aClassName, "TVornArray");
}

TRttiJsonWalker::TGenericListType TRttiJsonWalker::GetGenericListType(const QObject* aObject) const
{
    const QString name = vornClassName(aObject);
    if (startsWithCS(name, "TObjectList"))
        return gtObjectList;
    if (startsWithCS(name, "TVornListObject"))
        return gtvornlistobject;
    if (startsWithCS(name, "TVornListString"))
        return gtvornListString;
    if (startsWithCS(name, "TVornList"))
        return gtVornList;
    if (startsWithCS(name, "TList"))
        return gtList;
    return gtNone;
}

bool TRttiJsonWalker::IsAllowedProperty(const QObject* aObject, const QString& aPropertyName) const
{
    return isAllowedName(IsGenericList(aObject), aPropertyName);
}

bool TRttiJsonWalker::isAllowedName(bool isList, const QString& name)
{
    const auto is = [&name](const char* refused) { return name.compare(QLatin1String(refused), Qt::CaseInsensitive) == 0; };
    if (isList)
        return !is("capacity") && !is("count") && !is("ownsobjects");
    return !is("refcount");
}

bool TRttiJsonWalker::vornIsAllowed(QObject* aObject, const QString& aPropertyName, const QMetaProperty& aProperty,
                                    const QString& aTail)
{
    return vornIsAllowed(aObject, aPropertyName, aProperty, aTail, tkUnknown);
}

bool TRttiJsonWalker::vornIsAllowed(QObject* aObject, const QString& aPropertyName, const QMetaProperty& aProperty,
                                    const QString& aTail, TTypeKind aKind)
{
    try {
        if (logInfo()) {
            LogI(QStringLiteral("**** Checking: ") + aPropertyName, QString());
            LogI(QStringLiteral("**** CurTail: ") + aTail + u'.' + aPropertyName, QString());
        }
        const TTypeKind kind = aKind == tkUnknown ? propertyKind(aProperty) : aKind;
        if (kind == tkMethod || kind == tkInterface)
            return false;
        if (fO && fO->ExProps()->Contains(aPropertyName))
            return false;
        if (kind == tkClass && fO) {
            const QObject* value = aProperty.read(aObject).value<QObject*>();
            if (value && fO->ExClasses()->Contains(vornClassName(value)))
                return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogE(QStringLiteral("vornIsAllowed ERROR ") + aPropertyName + u' ' + exceptionMessage(e), QString());
        return false;
    }
}

bool TRttiJsonWalker::VornIsRecordAllowed(const QString& aRecordType) const
{
    return !(fO && fO->ExRecs()->Contains(aRecordType));
}

bool TRttiJsonWalker::vornIsFieldAllowed(const QString& aField) const
{
    return !(fO && fO->ExFields()->Contains(aField));
}

TValue TRttiJsonWalker::GetPropertyValueFromObject(QObject* aObject, const QString& aName) const
{
    if (!aObject)
        return TValue();
    const QMetaObject* meta = aObject->metaObject();
    const int i = meta->indexOfProperty(aName.toLatin1().constData());
    if (i < 0)
        return TValue();
    const QMetaProperty p = meta->property(i);
    return TValue::OfProperty(p.read(aObject), p);
}

TValue TRttiJsonWalker::GetFieldValueFromRecord(const TValue& aRecord, const QString& aName) const
{
    const QMetaObject* meta = aRecord.type.metaObject();
    if (!meta || !aRecord.data.isValid())
        return TValue();
    const int i = meta->indexOfProperty(aName.toLatin1().constData());
    if (i < 0)
        return TValue();
    const QMetaProperty p = meta->property(i);
    return TValue::OfProperty(p.readOnGadget(aRecord.data.constData()), p);
}

std::unique_ptr<TJSONValue> TRttiJsonWalker::SerializeObject(QObject* aObject)
{
    if (!aObject)
        return nullptr;
    // Path bookkeeping for the information log.
    const auto known = OT.constFind(aObject);
    if (known != OT.constEnd())
        co = *known;
    else
        OT.insert(aObject, co);
    const QString tail = co;

    if (!fO || fO->Unique()) {
        if (ObjDone.contains(aObject)) {
            LogI(QString(125, u'A'), QString());
            return nullptr;
        }
        ObjDone.insert(aObject);
    }
    if (inProgress.contains(aObject))
        return nullptr; // the reference that closes a cycle
    inProgress.insert(aObject);
    struct Leave {
        QSet<const QObject*>& set;
        const QObject* o;
        ~Leave() { set.remove(o); }
    } leave{inProgress, aObject};

    const QString className = vornClassName(aObject);
    if (logInfo())
        LogI(QStringLiteral("***** Object **** ") + className, QString());

    QString inHand;
    try {
        if (IsGenericList(aObject))
            return serializeListItems(aObject);
        return serializeProperties(aObject, inHand);
    } catch (const std::exception& e) {
        if (!inHand.isEmpty())
            throw EJsonSerializeError(QStringLiteral("Serialize Error -> Object property: \"%1\" (%2)")
                                          .arg(inHand, exceptionMessage(e)));
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Object (%1)").arg(exceptionMessage(e)));
    }
}

std::unique_ptr<TJSONArray> TRttiJsonWalker::serializeListItems(QObject* aObject)
{
    // The "List" property is read before the array is begun: its absence is the object's error.
    const ListKind kind = listKindOf(aObject);
    if (kind == ListKind::None)
        throw Exception(QStringLiteral("Property \"List\" not found in class %1").arg(vornClassName(aObject)));
    auto out = std::make_unique<TJSONArray>();
    int index = -1;
    try {
        switch (kind) {
        case ListKind::Objects: {
            const auto* list = static_cast<TGenericObjectList*>(aObject);
            for (index = 0; index < list->count(); ++index)
                if (QObject* item = list->at(index))
                    if (auto v = SerializeObject(item))
                        out->Add(std::move(v));
            break;
        }
        case ListKind::Strings:
            for (const QString& s : static_cast<TGenericStringList*>(aObject)->items)
                out->Add(s);
            break;
        case ListKind::Integers:
            for (qint32 i : static_cast<TGenericIntegerList*>(aObject)->items)
                out->Add(std::make_unique<TJSONNumber>(std::int64_t(i)));
            break;
        case ListKind::Doubles:
            for (double d : static_cast<TGenericDoubleList*>(aObject)->items)
                out->Add(std::make_unique<TJSONNumber>(d));
            break;
        case ListKind::None:
            break;
        }
    } catch (const std::exception& e) {
        if (index >= 0)
            throw EJsonSerializeError(QStringLiteral("Serialize Error -> Array[%1] (%2)").arg(index).arg(exceptionMessage(e)));
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Array (%1)").arg(exceptionMessage(e)));
    }
    return out;
}

std::unique_ptr<TJSONValue> TRttiJsonWalker::serializeProperties(QObject* aObject, QString& inHand)
{
    auto out = std::make_unique<TJSONObject>();
    const QMetaObject* meta = aObject->metaObject();
    const ClassTable& table = classTable(meta);
    const QString tail = co;
    const bool info = logInfo();
    const bool isList = IsGenericList(aObject);
    for (const PropEntry& e : table.props) {
        inHand = e.outName;
        try {
            if (!e.p.isReadable())
                continue;
            if (fSerializeLevel == slPublicProperty) {
                if (!e.p.metaType().isValid())
                    continue;
            } else if (!e.published && e.name != QLatin1String("List")) {
                continue;
            }
            if (e.published && e.kind == tkClass)
                co = co.isEmpty() ? e.outName : co + u'.' + e.outName;
            if (!isAllowedName(isList, e.outName) || e.notSerializable
                || !vornIsAllowed(aObject, e.outName, e.p, tail, e.kind))
                continue;
            if (e.hasComment)
                out->AddPair(QStringLiteral("#Comment#->") + e.outName, e.comment);
            if (info)
                LogI(QStringLiteral("Writing: ") + e.outName, QString());
            const TValue value = TValue::Of(e.p.read(aObject), e.p.metaType(), e.kind, e.enumeration);
            std::unique_ptr<TJSONValue> json;
            if (value.kind == tkClass || value.IsEmpty()) {
                json = value.kind == tkClass ? SerializeObject(value.AsObject()) : nullptr;
            } else if (e.vornArray) {
                json = SerializeValue(GetFieldValueFromRecord(value, QStringLiteral("fArray")));
            } else {
                json = SerializeValue(value);
            }
            if (json)
                out->AddPair(e.outName, std::move(json));
        } catch (const std::exception&) {
            LogE(vornClassName(aObject), e.outName);
            if (fO && fO->IncErrors())
                out->AddPair(e.outName, QStringLiteral("Serial error"));
        }
    }
    inHand.clear();
    return out;
}

std::unique_ptr<TJSONValue> TRttiJsonWalker::SerializeValue(const TValue& aValue)
{
    std::unique_ptr<TJSONValue> out;
    const QVariant& v = aValue.data;
    switch (aValue.kind) {
    case tkInteger:
        if (aValue.type == QMetaType::fromType<TColor>())
            out = std::make_unique<TJSONNumber>(std::int64_t(v.value<TColor>().value));
        else
            out = std::make_unique<TJSONNumber>(std::int64_t(v.toLongLong()));
        break;
    case tkInt64:
        if (aValue.type.id() == QMetaType::ULongLong || aValue.type.id() == QMetaType::ULong)
            out = TJSONNumber::fromText(QString::number(v.toULongLong()));
        else
            out = std::make_unique<TJSONNumber>(std::int64_t(v.toLongLong()));
        break;
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
        out = std::make_unique<TJSONString>(textOf(v));
        break;
    case tkEnumeration: {
        if (aValue.type.id() == QMetaType::Bool) {
            out = std::make_unique<TJSONBool>(v.toBool());
            break;
        }
        const qint64 ordinal = ordinalOf(v);
        const char* key = aValue.enumeration.isValid() ? aValue.enumeration.valueToKey(int(ordinal)) : nullptr;
        if (fUseEnumNames && key)
            out = std::make_unique<TJSONString>(QString::fromLatin1(key));
        else
            out = std::make_unique<TJSONNumber>(std::int64_t(ordinal));
        break;
    }
    case tkSet: {
        const qint64 ordinal = ordinalOf(v);
        QString text;
        if (aValue.enumeration.isValid()) {
            for (int i = 0; i < aValue.enumeration.keyCount(); ++i) {
                const int bit = aValue.enumeration.value(i);
                if (bit && (ordinal & bit) == bit) {
                    if (!text.isEmpty())
                        text.append(u',');
                    text.append(QString::fromLatin1(aValue.enumeration.key(i)));
                }
            }
        }
        out = std::make_unique<TJSONString>(u'[' + text + u']');
        break;
    }
    case tkFloat: {
        const double d = floatOf(v);
        if (aValue.type == QMetaType::fromType<TDateTime>()) {
            if (d != 0)
                out = std::make_unique<TJSONString>(DateTimeToJsonDate(d));
        } else if (aValue.type == QMetaType::fromType<TDate>()) {
            if (d != 0)
                out = std::make_unique<TJSONString>(FormatDateTime(formatSettings().shortDateFormat, d, formatSettings()));
        } else if (aValue.type == QMetaType::fromType<TTime>()) {
            out = std::make_unique<TJSONString>(FormatDateTime(formatSettings().longTimeFormat, d, formatSettings()));
        } else {
            out = std::make_unique<TJSONNumber>(d);
        }
        break;
    }
    case tkClass:
        out = SerializeObject(aValue.AsObject());
        break;
    case tkRecord:
        out = SerializeRecord(aValue);
        break;
    case tkDynArray:
        out = SerializeDynArray(aValue, -1);
        break;
    case tkVariant: {
        const QVariant inner = v.metaType().id() == QMetaType::QVariant ? v.value<QVariant>() : v;
        switch (inner.metaType().id()) {
        case QMetaType::UnknownType:
            out = std::make_unique<TJSONString>(QString());
            break;
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QChar:
            out = std::make_unique<TJSONString>(textOf(inner));
            break;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::UInt:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            // All 64 bits, never cut to 32.
            out = std::make_unique<TJSONNumber>(std::int64_t(inner.toLongLong()));
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            out = TJSONNumber::fromText(QString::number(inner.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            out = std::make_unique<TJSONNumber>(inner.toDouble());
            break;
        default:
            break;
        }
        break;
    }
    case tkMethod:
    case tkInterface:
    case tkClassRef:
    case tkPointer:
    case tkProcedure:
    case tkUnknown:
        break;
    default:
        throw EJsonSerializeError(QStringLiteral("Not supported data type \"%1\"").arg(aValue.TypeName()));
    }
    if (!out)
        out = std::make_unique<TJSONNull>();
    return out;
}

std::unique_ptr<TJSONArray> TRttiJsonWalker::SerializeDynArray(const TValue& aValue, int aMaxElements)
{
    auto out = std::make_unique<TJSONArray>();
    int index = -1;
    try {
        QSequentialIterable it = aValue.data.value<QSequentialIterable>();
        const QMetaType elementType = it.metaContainer().valueMetaType();
        const TTypeKind kind = typeKind(elementType);
        const QMetaEnum en = enumOfType(elementType);
        const int count = aMaxElements < 0 ? int(it.size()) : qMin(aMaxElements, int(it.size()));
        for (index = 0; index < count; ++index) {
            QVariant element = it.at(index);
            if (elementType.id() != QMetaType::QVariant && element.metaType() != elementType)
                element.convert(elementType);
            const TValue item = TValue::Of(element, elementType, kind, en);
            if (item.IsEmpty() && kind != tkVariant)
                continue;
            if (auto v = SerializeValue(item))
                out->Add(std::move(v));
        }
    } catch (const std::exception& e) {
        if (index >= 0)
            throw EJsonSerializeError(QStringLiteral("Serialize Error -> Array[%1] (%2)").arg(index).arg(exceptionMessage(e)));
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Array (%1)").arg(exceptionMessage(e)));
    }
    return out;
}

std::unique_ptr<TJSONValue> TRttiJsonWalker::SerializeRecord(const TValue& aValue)
{
    const QString typeName = aValue.TypeName();
    QString field;
    try {
        LogI(QStringLiteral("Record ") + typeName, QString());
        if (!VornIsRecordAllowed(typeName)) {
            LogI(QStringLiteral("ExcludedRecord"), typeName);
            return nullptr;
        }
        if (aValue.type.id() == QMetaType::QUuid)
            return std::make_unique<TJSONString>(aValue.data.value<QUuid>().toString(QUuid::WithBraces).toUpper());
        auto out = std::make_unique<TJSONObject>();
        const QMetaObject* meta = aValue.type.metaObject();
        if (!meta)
            return out;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            field = QString::fromLatin1(p.name());
            LogI(QStringLiteral("record field ") + field, QString());
            if (!vornIsFieldAllowed(field)) {
                LogI(QStringLiteral("ExcludedRecordField"), field);
                continue;
            }
            try {
                out->AddPair(field, SerializeValue(TValue::OfProperty(p.readOnGadget(aValue.data.constData()), p)));
            } catch (const std::exception&) {
                LogE(typeName, field);
                if (fO && fO->IncErrors())
                    out->AddPair(field, QStringLiteral("Serial Error"));
            }
        }
        return out;
    } catch (const std::exception& e) {
        if (!field.isEmpty())
            throw EJsonSerializeError(
                QStringLiteral("Serialize Error -> Record property \"%1\" (%2)").arg(field, exceptionMessage(e)));
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Record (%1)").arg(exceptionMessage(e)));
    }
}

// ---- reading

const TJSONPair* TRttiJsonWalker::GetJsonPairByName(const TJSONObject* aJson, const QString& aName) const
{
    if (!aJson)
        return nullptr;
    if (fUseJsonCaseSense)
        return aJson->Get(aName);
    for (const TJSONPair& p : aJson->pairs()) {
        const QString& n = p.JsonString();
        if (n.size() != aName.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < n.size() && same; ++i) {
            char16_t a = n[i].unicode();
            char16_t b = aName[i].unicode();
            if (a >= u'a' && a <= u'z')
                a -= 32;
            if (b >= u'a' && b <= u'z')
                b -= 32;
            same = a == b;
        }
        if (same && p.JsonValue())
            return &p;
    }
    return nullptr;
}

const TJSONValue* TRttiJsonWalker::GetJsonPairValueByName(const TJSONObject* aJson, const QString& aName) const
{
    const TJSONPair* p = GetJsonPairByName(aJson, aName);
    return p ? p->JsonValue() : nullptr;
}

QObject* TRttiJsonWalker::CreateInstance(const QMetaObject* aClass)
{
    // The same factory as every other object, so the after-construction step runs.
    return createInstance(aClass);
}

QObject* TRttiJsonWalker::DeserializeClass(const QMetaObject* aType, const TJSONValue* aJson)
{
    if (!aJson || aJson->isNull())
        return nullptr;
    const TJSONObject* o = aJson->asObject();
    if (!o)
        throw EInvalidCast();
    if (o->Count() == 0)
        return nullptr;
    QObject* created = CreateInstance(aType);
    if (!created)
        return nullptr;
    try {
        DeserializeObject(created, o);
    } catch (const std::exception& e) {
        delete created;
        throw EJsonDeserializeError(QStringLiteral("Deserialize error class \"%1\" : %2")
                                        .arg(unqualified(aType->className()), exceptionMessage(e)));
    }
    return created;
}

QObject* TRttiJsonWalker::DeserializeObject(QObject* aObject, const TJSONValue* aJson)
{
    if (!aObject || !aJson || aJson->isNull())
        return aObject;
    if (const TJSONObject* o = aJson->asObject(); o && o->Count() == 0)
        return aObject;
    if (const TJSONArray* a = aJson->asArray(); a && a->Count() == 0)
        return aObject;
    try {
        // A list of objects whose class name is none of the list names takes an array too.
        if (IsGenericList(aObject) || (aJson->isArray() && listKindOf(aObject) != ListKind::None)) {
            DeserializeList(aObject, QStringLiteral("List"), aJson);
            return aObject;
        }
        const TJSONObject* o = aJson->asObject();
        if (!o)
            throw EInvalidCast();
        deserializeProperties(aObject, o);
    } catch (const std::exception& e) {
        throw EJsonDeserializeError(QStringLiteral("Deserialize error for object \"%1\" : %2")
                                        .arg(vornClassName(aObject), exceptionMessage(e)));
    }
    return aObject;
}

void TRttiJsonWalker::deserializeProperties(QObject* aObject, const TJSONObject* aJson)
{
    const ClassTable& table = classTable(aObject->metaObject());
    const bool info = logInfo();
    const bool isList = IsGenericList(aObject);
    for (const PropEntry& e : table.props) {
        if (fSerializeLevel == slPublicProperty) {
            if (!e.p.metaType().isValid())
                continue;
        } else if (!e.published && e.name != QLatin1String("List")) {
            continue;
        }
        if (!e.p.isWritable() && e.name != QLatin1String("List"))
            continue;
        if (!isAllowedName(isList, e.name) || !vornIsAllowed(aObject, e.name, e.p, QString(), e.kind))
            continue;
        if (info)
            LogI(vornClassName(aObject), e.name);
        const QString& name = e.outName;
        // Scalars need no current value.
        const bool needsCurrent = e.kind == tkClass || e.kind == tkRecord || e.kind == tkDynArray
            || e.kind == tkMethod || e.kind == tkPointer || e.kind == tkInterface || e.kind == tkUnknown;
        const TValue current = needsCurrent ? TValue::Of(e.p.read(aObject), e.p.metaType(), e.kind, e.enumeration)
                                            : TValue::Of(QVariant(e.p.metaType()), e.p.metaType(), e.kind, e.enumeration);
        if (e.name == QLatin1String("List")) {
            DeserializeList(aObject, name, aJson);
        } else if (current.kind == tkClass || (current.IsEmpty() && current.kind != tkDynArray)) {
            QObject* target = current.AsObject();
            if (!target && current.kind == tkClass) {
                target = CreateInstance(e.p.metaType().metaObject());
                if (target) {
                    if (!detail::writeObject(aObject, e.p, target)) {
                        delete target;
                        target = nullptr;
                    } else if (!target->parent()) {
                        target->setParent(aObject);
                    }
                }
            }
            if (target && IsGenericList(target)) {
                const TJSONPair* exact = aJson->Get(name);
                DeserializeList(target, QStringLiteral("List"), exact ? exact->JsonValue() : nullptr);
            } else {
                deserializeProperty(aObject, name, e.p, e.kind, e.enumeration, aJson);
            }
        } else if (e.vornArray) {
            DeserializeVornArray(aObject, current, e.p, name, aJson);
        } else {
            deserializeProperty(aObject, name, e.p, e.kind, e.enumeration, aJson);
        }
    }
}

void TRttiJsonWalker::assignProperty(QObject* aObject, const QMetaProperty& aProperty, const QVariant& v)
{
    if (!aProperty.write(aObject, v))
        throw EInvalidCast();
}

QObject* TRttiJsonWalker::DeserializeProperty(QObject* aObject, const QString& aName, const QMetaProperty& aProperty,
                                              const TJSONObject* aJson)
{
    const TTypeKind kind = aProperty.metaType().id() == QMetaType::QUuid ? tkRecord : propertyKind(aProperty);
    return deserializeProperty(aObject, aName, aProperty, kind,
                               (aProperty.isEnumType() || aProperty.isFlagType()) ? aProperty.enumerator() : QMetaEnum(),
                               aJson);
}

QObject* TRttiJsonWalker::deserializeProperty(QObject* aObject, const QString& aName, const QMetaProperty& aProperty,
                                              TTypeKind kind, const QMetaEnum& enumeration, const TJSONObject* aJson)
{
    const TJSONValue* value = GetJsonPairValueByName(aJson, aName);
    if (!value)
        return aObject;
    const bool needsCurrent = kind == tkClass || kind == tkRecord;
    const TValue current = needsCurrent ? TValue::Of(aProperty.read(aObject), aProperty.metaType(), kind, enumeration)
                                        : TValue::Of(QVariant(), aProperty.metaType(), kind, enumeration);
    switch (kind) {
    case tkClass: {
        if (QObject* existing = current.AsObject()) {
            if (!value->isNull() && !value->isObject() && !value->isArray())
                throw EInvalidCast();
            DeserializeObject(existing, value);
        } else if (QObject* made = DeserializeClass(aProperty.metaType().metaObject(), value)) {
            if (!detail::writeObject(aObject, aProperty, made)) {
                delete made;
                throw EInvalidCast();
            }
            if (!made->parent())
                made->setParent(aObject);
        }
        return aObject;
    }
    case tkRecord: {
        if (aProperty.metaType().id() == QMetaType::QUuid) {
            const QString text = dequoted(value->ToJSON());
            const QUuid id = QUuid::fromString(text);
            if (id.isNull() && text != QLatin1String("{00000000-0000-0000-0000-000000000000}"))
                throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(text));
            assignProperty(aObject, aProperty, QVariant::fromValue(id));
            return aObject;
        }
        const TJSONObject* o = value->asObject();
        if (!o)
            throw EInvalidCast();
        const QVariant record = DeserializeRecord(current, aObject, o);
        if (record.isValid())
            assignProperty(aObject, aProperty, record);
        return aObject;
    }
    case tkDynArray: {
        if (value->isNull())
            return aObject;
        const TJSONArray* a = value->asArray();
        if (!a)
            throw EInvalidCast();
        const QVariant array = DeserializeDynArray(aProperty.metaType(), aObject, a);
        if (array.isValid())
            assignProperty(aObject, aProperty, array);
        return aObject;
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: {
        const QVariant v = DeserializeType(aObject, kind, aProperty.metaType(), current.enumeration, value->Value());
        if (v.isValid())
            assignProperty(aObject, aProperty, v);
        return aObject;
    }
    default: {
        const QVariant v = DeserializeType(aObject, kind, aProperty.metaType(), current.enumeration, escapedText(value));
        if (v.isValid())
            assignProperty(aObject, aProperty, v);
        return aObject;
    }
    }
}

QVariant TRttiJsonWalker::DeserializeType(const QObject* aObject, TTypeKind aKind, QMetaType aType,
                                          const QMetaEnum& aEnum, const QString& aValue)
{
    const QString text = dequoted(aValue);
    try {
        switch (aKind) {
        case tkInteger: {
            qint64 v = 0;
            if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
                throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
            if (aType == QMetaType::fromType<TColor>())
                return QVariant::fromValue(TColor(qint32(v)));
            QVariant out = QVariant(qint32(v));
            if (aType.isValid() && aType.id() != QMetaType::Int)
                out.convert(aType);
            return out;
        }
        case tkInt64: {
            if (aType.id() == QMetaType::ULongLong || aType.id() == QMetaType::ULong) {
                bool ok = false;
                const qulonglong u = text.trimmed().toULongLong(&ok);
                if (!ok)
                    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
                QVariant out(u);
                out.convert(aType);
                return out;
            }
            qint64 v = 0;
            if (!parseInt64(text, v))
                throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
            QVariant out(v);
            if (aType.isValid() && aType.id() != QMetaType::LongLong)
                out.convert(aType);
            return out;
        }
        case tkChar:
        case tkWChar:
            if (text.isEmpty())
                return QVariant();
            if (aType.id() == QMetaType::Char)
                return QVariant::fromValue(char(text[0].toLatin1()));
            if (aType.id() == QMetaType::Char16)
                return QVariant::fromValue(char16_t(text[0].unicode()));
            return QVariant(text[0]);
        case tkString:
        case tkWString:
        case tkUString:
            return QVariant(text);
        case tkLString:
            return QVariant(encodeText(text));
        case tkEnumeration: {
            if (aType.id() == QMetaType::Bool) {
                if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                    return QVariant(true);
                if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                    return QVariant(false);
                double d = 0;
                if (textToFloat(text, d, u'.'))
                    return QVariant(d != 0);
                throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
            }
            qint64 ordinal = 0;
            if (!parseInt64(text, ordinal)) {
                bool ok = false;
                ordinal = aEnum.isValid() ? aEnum.keyToValue(text.toLatin1().constData(), &ok) : 0;
                if (!ok && aEnum.isValid())
                    for (int i = 0; i < aEnum.keyCount() && !ok; ++i)
                        if (text.compare(QLatin1String(aEnum.key(i)), Qt::CaseInsensitive) == 0) {
                            ordinal = aEnum.value(i);
                            ok = true;
                        }
                if (!ok)
                    throw EConvertError(QStringLiteral("'%1' is not a valid enumeration value").arg(text));
            }
            return ordinalVariant(aType, ordinal);
        }
        case tkSet: {
            QString inner = text.trimmed();
            if (inner.startsWith(u'['))
                inner = inner.mid(1);
            if (inner.endsWith(u']'))
                inner.chop(1);
            qint64 bits = 0;
            for (const QString& part : inner.split(u',', Qt::SkipEmptyParts)) {
                bool ok = false;
                const int bit = aEnum.isValid() ? aEnum.keyToValue(part.trimmed().toLatin1().constData(), &ok) : 0;
                if (!ok)
                    throw EConvertError(QStringLiteral("'%1' is not a valid set value").arg(text));
                bits |= bit;
            }
            return ordinalVariant(aType, bits);
        }
        case tkFloat: {
            if (aType == QMetaType::fromType<TDateTime>()) {
                if (text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
                    return QVariant();
                double d = 0;
                if (!JsonDateToDateTime(text, d))
                    throw EConvertError(QStringLiteral("'%1' is not a valid ISO 8601 date and time").arg(text));
                return QVariant::fromValue(TDateTime(d));
            }
            if (aType == QMetaType::fromType<TDate>()) {
                if (text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
                    return QVariant();
                double d = 0;
                if (!parseDateText(text, formatSettings().shortDateFormat, d))
                    throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
                return QVariant::fromValue(TDate(d));
            }
            if (aType == QMetaType::fromType<TTime>()) {
                double d = 0;
                if (!parseTimeText(text, d))
                    throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
                return QVariant::fromValue(TTime(d));
            }
            // The first "." becomes the locale's separator; the text is then read with the
            // process-wide settings.
            QString local = text;
            const qsizetype dot = local.indexOf(u'.');
            if (dot >= 0)
                local[dot] = processFormatSettings().decimalSeparator;
            double d = 0;
            if (!textToFloat(local.trimmed(), d, formatSettings().decimalSeparator))
                throw EConvertError::invalidFloat(text);
            return floatVariant(aType, d);
        }
        default:
            return QVariant();
        }
    } catch (const std::exception& e) {
        throw EJsonDeserializeError(QStringLiteral("Deserialize error type \"%1.%2\" : %3")
                                        .arg(aObject ? vornClassName(aObject) : QString(), typeNameOf(aType),
                                             exceptionMessage(e)));
    }
}

QVariant TRttiJsonWalker::DeserializeDynArray(QMetaType aType, QObject* aObject, const TJSONArray* aJsonArray)
{
    if (!aJsonArray || !aType.isValid())
        return QVariant();
    QVariant out(aType);
    QSequentialIterable it = out.view<QSequentialIterable>();
    const QMetaType elementType = it.metaContainer().valueMetaType();
    if (!elementType.isValid())
        return QVariant();
    const TTypeKind kind = typeKind(elementType);
    const QMetaEnum en = enumOfType(elementType);
    for (int i = 0; i < aJsonArray->Count(); ++i) {
        const TJSONValue* element = aJsonArray->Items(i);
        QVariant v;
        switch (kind) {
        case tkClass: {
            QObject* made = element->isObject() ? DeserializeClass(elementType.metaObject(), element) : nullptr;
            v = QVariant(elementType, &made);
            break;
        }
        case tkRecord: {
            const TJSONObject* o = element->asObject();
            if (!o)
                throw EInvalidCast();
            v = DeserializeRecord(TValue::Of(QVariant(elementType), elementType, kind), aObject, o);
            break;
        }
        case tkMethod:
        case tkInterface:
        case tkClassRef:
        case tkPointer:
        case tkProcedure:
            break;
        default:
            v = DeserializeType(aObject, kind, elementType, en, element->Value());
            break;
        }
        if (!v.isValid())
            v = QVariant(elementType);
        else if (elementType.id() != QMetaType::QVariant && v.metaType() != elementType)
            v.convert(elementType);
        it.addValue(v);
    }
    return out;
}

QVariant TRttiJsonWalker::DeserializeRecord(const TValue& aRecord, QObject* aObject, const TJSONObject* aJson)
{
    QVariant record = aRecord.data.isValid() ? aRecord.data : QVariant(aRecord.type);
    const QMetaObject* meta = aRecord.type.metaObject();
    if (!meta)
        return record;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const TJSONValue* value = GetJsonPairValueByName(aJson, QString::fromLatin1(p.name()));
        if (!value)
            continue;
        const TValue field = TValue::OfProperty(p.readOnGadget(record.constData()), p);
        QVariant v;
        switch (field.kind) {
        case tkClass:
            if (QObject* existing = field.AsObject()) {
                DeserializeObject(existing, value);
            } else if (QObject* made = DeserializeClass(p.metaType().metaObject(), value)) {
                v = QVariant(p.metaType(), &made);
            }
            break;
        case tkRecord: {
            const TJSONObject* o = value->asObject();
            if (!o)
                throw EInvalidCast();
            v = DeserializeRecord(field, aObject, o);
            break;
        }
        case tkDynArray: {
            const TJSONArray* a = value->asArray();
            if (!a)
                throw EInvalidCast();
            v = DeserializeDynArray(p.metaType(), aObject, a);
            break;
        }
        case tkString:
        case tkLString:
        case tkWString:
        case tkUString:
            v = DeserializeType(aObject, field.kind, p.metaType(), field.enumeration, value->Value());
            break;
        default:
            v = DeserializeType(aObject, field.kind, p.metaType(), field.enumeration, escapedText(value));
            break;
        }
        if (v.isValid())
            p.writeOnGadget(record.data(), v);
    }
    return record;
}

QObject* TRttiJsonWalker::DeserializeList(QObject* aObject, const QString& aName, const TJSONValue* aJson)
{
    const ListKind listKind = listKindOf(aObject);
    if (listKind == ListKind::None || !aJson || aJson->isNull())
        return aObject;
    const TJSONArray* array = aJson->asArray();
    if (const TJSONObject* o = aJson->asObject()) {
        const TJSONValue* pair = GetJsonPairValueByName(o, aName);
        array = pair ? pair->asArray() : nullptr;
    }
    if (!array)
        throw EJsonDeserializeError(QStringLiteral("Not valid value for \"%1\" List").arg(aName));
    if (array->Count() == 0)
        return aObject;

    const TGenericListType type = GetGenericListType(aObject);
    if (type == gtvornListString) {
        auto* list = static_cast<TVornListString*>(aObject);
        QStringList texts;
        for (int i = 0; i < array->Count(); ++i) {
            const QVariant v = DeserializeType(aObject, tkUString, QMetaType::fromType<QString>(), QMetaEnum(),
                                               array->Items(i)->Value());
            texts.append(v.toString());
        }
        list->items.clear();
        for (const QString& s : texts)
            list->Add(s);
        return aObject;
    }
    if (listKind != ListKind::Objects)
        throw EInvalidCast();

    auto* list = static_cast<TGenericObjectList*>(aObject);
    const QMetaObject* itemClass = listItemClass(aObject);
    if (!itemClass)
        throw EJsonDeserializeError(
            QStringLiteral("Item class of \"%1\" is not registered").arg(vornClassName(aObject)));
    std::vector<std::unique_ptr<QObject>> items;
    items.reserve(size_t(array->Count()));
    for (int i = 0; i < array->Count(); ++i) {
        const TJSONValue* element = array->Items(i);
        items.emplace_back(element->isObject() ? DeserializeClass(itemClass, element) : nullptr);
    }
    list->clear();
    for (auto& item : items)
        list->add(item.release());
    return aObject;
}

void TRttiJsonWalker::DeserializeVornArray(QObject* aObject, const TValue& aRecord, const QMetaProperty& aProperty,
                                           const QString& aPropertyName, const TJSONObject* aJson)
{
    QVariant record = aRecord.data;
    const QMetaObject* meta = aRecord.type.metaObject();
    const int index = meta ? meta->indexOfProperty("fArray") : -1;
    const TJSONValue* value = GetJsonPairValueByName(aJson, aPropertyName);
    if (index >= 0 && value) {
        const QMetaProperty field = meta->property(index);
        if (typeKind(field.metaType()) == tkDynArray) {
            const TJSONArray* a = value->asArray();
            if (!a)
                throw EInvalidCast();
            const QVariant array = DeserializeDynArray(field.metaType(), nullptr, a);
            if (array.isValid())
                field.writeOnGadget(record.data(), array);
        }
    }
    assignProperty(aObject, aProperty, record);
}

// ---- ISerializer, TJsonSerializer

ISerializer::~ISerializer() = default;

TJsonSerializer::TJsonSerializer(TSerializeLevel aSerializeLevel, bool aUseEnumNames)
    : fSerializeLevel(aSerializeLevel),
      fUseEnumNames(aUseEnumNames),
      fRTTIJson(std::make_unique<TRttiJsonWalker>(aSerializeLevel, aUseEnumNames)),
      fDefaultOptions(std::make_unique<tSerializeroptions>())
{
    fRTTIJson->setUseJsonCaseSense(fUseJsonCaseSense);
    fRTTIJson->setO(fDefaultOptions.get());
}

TJsonSerializer::~TJsonSerializer() = default;

void TJsonSerializer::setSerializeLevel(TSerializeLevel v)
{
    fSerializeLevel = v;
    fRTTIJson->setSerializeLevel(v);
}

void TJsonSerializer::setUseEnumNames(bool v)
{
    fUseEnumNames = v;
    fRTTIJson->setUseEnumNames(v);
}

void TJsonSerializer::setUseJsonCaseSense(bool v)
{
    fUseJsonCaseSense = v;
    fRTTIJson->setUseJsonCaseSense(v);
}

namespace {

std::unique_ptr<TJSONValue> serializeRoot(TRttiJsonWalker& w, QObject* aObject)
{
    if (!aObject)
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Object (object is nil)"));
    w.ClearObjDone();
    return w.SerializeObject(aObject);
}

QString textOfRoot(const TJSONValue* v, TJSONOutputOptions options)
{
    return v ? v->ToJSON(options) : QStringLiteral("null");
}

} // namespace

QString TJsonSerializer::ObjectToJson(QObject* aObject, bool aIndent)
{
    const auto value = serializeRoot(*fRTTIJson, aObject);
    const QString text = textOfRoot(value.get(), EncodeBelow32 | EncodeAbove127);
    if (tSerializeroptions* o = O())
        o->setJS(text);
    return aIndent ? JsonFormat(text) : text;
}

QString TJsonSerializer::ObjectToJsonString(QObject* aObject, bool aIndent)
{
    const auto value = serializeRoot(*fRTTIJson, aObject);
    const QString text = textOfRoot(value.get(), 0);
    return aIndent ? JsonFormat(text) : text;
}

std::unique_ptr<TJSONValue> TJsonSerializer::ObjectToJsonObject(QObject* aObject)
{
    return serializeRoot(*fRTTIJson, aObject);
}

QString TJsonSerializer::ValueToJson(const TValue& aValue, bool aIndent)
{
    const QString text = fRTTIJson->SerializeValue(aValue)->ToJSON();
    return aIndent ? JsonFormat(text) : text;
}

QString TJsonSerializer::ValueToJsonString(const TValue& aValue, bool aIndent)
{
    const QString text = fRTTIJson->SerializeValue(aValue)->ToString();
    return aIndent ? JsonFormat(text) : text;
}

QObject* TJsonSerializer::JsonToObject(QObject* aObject, const QString& aJson)
{
    if (!aObject)
        throw EJsonDeserializeError(QStringLiteral("Object param cannot be null!"));
    const auto value = TJSONValue::ParseJSONValue(aJson);
    if (!value || !(value->isObject() || value->isArray()))
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    fRTTIJson->DeserializeObject(aObject, value.get());
    return aObject;
}

QObject* TJsonSerializer::JsonToObject(const QMetaObject* aType, const QString& aJson)
{
    const auto value = TJSONValue::ParseJSONValue(aJson);
    if (!value || !value->isObject())
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    return fRTTIJson->DeserializeClass(aType, value.get());
}

TValue TJsonSerializer::JsonToValue(const QString& aJson)
{
    const auto value = TJSONValue::ParseJSONValue(aJson);
    if (!value || !value->isObject())
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    return TValue();
}

// ---- dates

QString DateTimeToJsonDate(double value)
{
    QDate date;
    QTime time;
    decodeDays(value, date, time);
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'))
        .arg(time.hour(), 2, 10, QChar(u'0'))
        .arg(time.minute(), 2, 10, QChar(u'0'))
        .arg(time.second(), 2, 10, QChar(u'0'))
        .arg(time.msec(), 3, 10, QChar(u'0'));
}

bool JsonDateToDateTime(QStringView text, double& value)
{
    text = text.trimmed();
    const auto number = [&](qsizetype& pos, int digits, int& out) {
        if (pos + digits > text.size())
            return false;
        out = 0;
        for (int i = 0; i < digits; ++i) {
            const char16_t c = text[pos + i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + int(c - u'0');
        }
        pos += digits;
        return true;
    };
    qsizetype pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!number(pos, 4, y) || pos >= text.size() || text[pos++] != u'-' || !number(pos, 2, mo)
        || pos >= text.size() || text[pos++] != u'-' || !number(pos, 2, d))
        return false;
    if (pos < text.size() && (text[pos] == u'T' || text[pos] == u' ')) {
        ++pos;
        if (!number(pos, 2, h))
            return false;
        if (pos < text.size() && text[pos] == u':') {
            ++pos;
            if (!number(pos, 2, mi))
                return false;
            if (pos < text.size() && text[pos] == u':') {
                ++pos;
                if (!number(pos, 2, s))
                    return false;
                if (pos < text.size() && (text[pos] == u'.' || text[pos] == u',')) {
                    ++pos;
                    int digits = 0;
                    int frac = 0;
                    while (pos < text.size() && text[pos].unicode() >= u'0' && text[pos].unicode() <= u'9') {
                        if (digits < 3)
                            frac = frac * 10 + int(text[pos].unicode() - u'0');
                        ++digits;
                        ++pos;
                    }
                    if (digits == 0)
                        return false;
                    for (int i = digits; i < 3; ++i)
                        frac *= 10;
                    ms = frac;
                }
            }
        }
    }
    // A zone designator is accepted and not applied.
    if (pos < text.size()) {
        const QStringView zone = text.mid(pos);
        const bool z = zone == u"Z";
        const bool offset = (zone.startsWith(u'+') || zone.startsWith(u'-')) && zone.size() <= 6;
        if (!z && !offset)
            return false;
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    value = encodeDays(date, time);
    return true;
}

} // namespace vorn
