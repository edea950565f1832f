/*
 * Turns live objects into a JSON tree by walking Qt meta-object properties. SerializeObject
 * filters out repeats and cycles, then sends generic lists to serializeListItems and other objects
 * to serializeProperties. Single values go through SerializeValue, which switches on the type kind
 * and recurses for nested objects, records and arrays. The whole recursion shares co, OT, ObjDone
 * and inProgress, so what is written for an object depends on what was visited before it. A
 * failing property or record field is logged and passed over, while a failing list or array
 * element is rethrown with its position.
 */
#include "serializer/SerializerSupport.h"

#include "core/ClassRegistry.h"
#include "core/DateTimeText.h"
#include "core/FormatSettings.h"
#include "core/ValueTypes.h"
#include "persistence/VornPersistence.h"
#include "rtl/GenericLists.h"

#include <QSequentialIterable>
#include <QUuid>

namespace vorn {

using namespace serializer_internal;

// A null result means there is nothing to write: the object is null, was already written in unique
// mode, or is still being written further up the call chain. Property and list callers then leave
// the entry out, while SerializeValue turns it into JSON null.
std::unique_ptr<TJSONValue> TRttiJsonWalker::SerializeObject(QObject* aObject)
{
    if (!aObject)
        return nullptr;
    // Path bookkeeping for the information log.
    const auto known = OT.constFind(aObject);
    // OT keeps the path under which an object was first met, so a later visit logs that first path
    // again.
    if (known != OT.constEnd())
        co = *known;
    else
        OT.insert(aObject, co);
    const QString tail = co;

    // Without an options object, unique mode applies. An object shared by two properties is then
    // written at the first one, and the second gets null. Nothing here empties ObjDone, so the
    // rule spans successive calls on the same walker.
    if (!fO || fO->Unique()) {
        if (ObjDone.contains(aObject)) {
            LogI(QString(125, u'A'), QString());
            return nullptr;
        }
        ObjDone.insert(aObject);
    }
    // ObjDone does not cover this when Unique is off: repeats are then allowed, and a child
    // pointing back to its parent would recurse without end.
    if (inProgress.contains(aObject))
        return nullptr; // the reference that closes a cycle
    inProgress.insert(aObject);
    // Removal has to happen on each way out, exceptions included. A leftover entry would make a
    // later, harmless reference to the same object look like a cycle.
    struct Leave {
        QSet<const QObject*>& set;
        const QObject* o;
        ~Leave() { set.remove(o); }
    } leave{inProgress, aObject};

    const QString className = vornClassName(aObject);
    if (logInfo())
        LogI(QStringLiteral("***** Object **** ") + className, QString());

    // Filled by serializeProperties with the name it is working on, so the handler below can say
    // which property was in hand when an exception got out.
    QString inHand;
    try {
        // A generic list becomes a bare JSON array, so its own properties do not appear in the
        // output.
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
    // Only the object loop counts. For strings, integers and doubles it stays -1, and an error
    // message then carries no position.
    int index = -1;
    try {
        switch (kind) {
        case ListKind::Objects: {
            const auto* list = static_cast<TGenericObjectList*>(aObject);
            // Null items, and items for which SerializeObject returns null, are dropped rather
            // than written as null. The list A, null, B gives a two-element array with B at
            // position 1, while an error in B still reports list position 2.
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
    // Holds the path as it was on entry. The loop extends co for class properties, and
    // vornIsAllowed must get the same parent path for each property.
    const QString tail = co;
    const bool info = logInfo();
    const bool isList = IsGenericList(aObject);
    for (const PropEntry& e : table.props) {
        inHand = e.outName;
        try {
            if (!e.p.isReadable())
                continue;
            // At public level a readable property with a valid meta type passes. At other levels
            // only published ones do, with "List" let through by its own name, not its output
            // name.
            if (fSerializeLevel == slPublicProperty) {
                if (!e.p.metaType().isValid())
                    continue;
            } else if (!e.published && e.name != QLatin1String("List")) {
                continue;
            }
            if (e.published && e.kind == tkClass)
                co = co.isEmpty() ? e.outName : co + u'.' + e.outName;
            // The filters run before the property is read, so the getter of an excluded property
            // is not called. vornIsAllowed comes last and is asked only when the two cheaper tests
            // have passed.
            if (!isAllowedName(isList, e.outName) || e.notSerializable
                || !vornIsAllowed(aObject, e.outName, e.p, tail, e.kind))
                continue;
            // Added before the value is known, so the comment pair stays in the output even if the
            // property itself turns out to have nothing to write.
            if (e.hasComment)
                out->AddPair(QStringLiteral("#Comment#->") + e.outName, e.comment);
            if (info)
                LogI(QStringLiteral("Writing: ") + e.outName, QString());
            const TValue value = TValue::Of(e.p.read(aObject), e.p.metaType(), e.kind, e.enumeration);
            std::unique_ptr<TJSONValue> json;
            // Objects and empty values bypass SerializeValue on purpose: it would return JSON
            // null, whereas a null pointer here leaves the pair out altogether.
            if (value.kind == tkClass || value.IsEmpty()) {
                json = value.kind == tkClass ? SerializeObject(value.AsObject()) : nullptr;
            } else if (e.vornArray) {
                // The content of the wrapping record's fArray field is written directly under the
                // property name, with no object level around it.
                json = SerializeValue(GetFieldValueFromRecord(value, QStringLiteral("fArray")));
            } else {
                json = SerializeValue(value);
            }
            if (json)
                out->AddPair(e.outName, std::move(json));
        } catch (const std::exception&) {
            // Handling the error inside the loop lets the remaining properties still be written.
            // With IncErrors on, a marker text takes the place of the failed value; otherwise the
            // property is just absent.
            LogE(vornClassName(aObject), e.outName);
            if (fO && fO->IncErrors())
                out->AddPair(e.outName, QStringLiteral("Serial error"));
        }
    }
    inHand.clear();
    return out;
}

// Does not return a null pointer: a branch that leaves out unset ends as JSON null. Kinds without
// a case throw, and the caller decides whether that costs one field or the whole array.
std::unique_ptr<TJSONValue> TRttiJsonWalker::SerializeValue(const TValue& aValue)
{
    std::unique_ptr<TJSONValue> out;
    const QVariant& v = aValue.data;
    switch (aValue.kind) {
    case tkInteger:
        // A colour is a type of its own inside the variant, so the number is taken from its value
        // member.
        if (aValue.type == QMetaType::fromType<TColor>())
            out = std::make_unique<TJSONNumber>(std::int64_t(v.value<TColor>().value));
        else
            out = std::make_unique<TJSONNumber>(std::int64_t(v.toLongLong()));
        break;
    case tkInt64:
        // Unsigned 64-bit values travel as text because the upper half of their range does not fit
        // std::int64_t: 18446744073709551615 would come out as -1.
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
        // valueToKey gives null for a number that has no key in the enumeration. Such a value is
        // written as its ordinal even when names are switched on.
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
                // A key with value 0 is skipped, since it would match any set. Comparing with the
                // whole of bit makes a combined key appear only when all its bits are present:
                // with A=1, B=2 and AB=3, ordinal 1 gives [A] and ordinal 3 gives [A,B,AB]. An
                // empty set gives [].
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
            // Day number 0 stands for no date and ends as JSON null, here and for TDate. TTime has
            // no such test, because 0 is midnight there.
            if (d != 0)
                out = std::make_unique<TJSONString>(DateTimeToJsonDate(d));
        } else if (aValue.type == QMetaType::fromType<TDate>()) {
            // Dates and times on their own follow the current format settings, so their text
            // changes with those settings, unlike the fixed layout of DateTimeToJsonDate.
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
        // A variant property may arrive wrapped in a second QVariant; one level is taken off so
        // that the switch sees the real content type.
        const QVariant inner = v.metaType().id() == QMetaType::QVariant ? v.value<QVariant>() : v;
        switch (inner.metaType().id()) {
        case QMetaType::UnknownType:
            // An unset variant becomes an empty string, while a content type not listed below
            // becomes JSON null.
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
    // These kinds have no JSON form and are written as null instead of raising an error.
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

// A negative aMaxElements means no limit. Otherwise the smaller of the limit and the size counts,
// so a limit of 3 on ten elements writes three, and on two elements writes two.
std::unique_ptr<TJSONArray> TRttiJsonWalker::SerializeDynArray(const TValue& aValue, int aMaxElements)
{
    auto out = std::make_unique<TJSONArray>();
    // Still -1 while the container is being opened, which lets the handler tell a failure of the
    // array from a failure of one element.
    int index = -1;
    try {
        QSequentialIterable it = aValue.data.value<QSequentialIterable>();
        const QMetaType elementType = it.metaContainer().valueMetaType();
        const TTypeKind kind = typeKind(elementType);
        const QMetaEnum en = enumOfType(elementType);
        const int count = aMaxElements < 0 ? int(it.size()) : qMin(aMaxElements, int(it.size()));
        for (index = 0; index < count; ++index) {
            QVariant element = it.at(index);
            // Elements are brought to the declared element type, because kind and enumeration were
            // worked out once from that type. Arrays of QVariant are left alone so that each
            // element keeps its own type.
            if (elementType.id() != QMetaType::QVariant && element.metaType() != elementType)
                element.convert(elementType);
            const TValue item = TValue::Of(element, elementType, kind, en);
            // Empty elements are dropped, which shifts the positions of those after them. Variant
            // elements are kept, since SerializeValue has a form for an unset one.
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

// An excluded record returns null, which SerializeValue writes as JSON null. A record type without
// a meta-object gives an empty JSON object.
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
        // Must come before the property walk: a GUID is written as one upper-case string in
        // braces, not as an object.
        if (aValue.type.id() == QMetaType::QUuid)
            return std::make_unique<TJSONString>(aValue.data.value<QUuid>().toString(QUuid::WithBraces).toUpper());
        auto out = std::make_unique<TJSONObject>();
        const QMetaObject* meta = aValue.type.metaObject();
        if (!meta)
            return out;
        // Starting at propertyOffset takes only the properties the record type declares itself;
        // those inherited from a base gadget are not written.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            field = QString::fromLatin1(p.name());
            LogI(QStringLiteral("record field ") + field, QString());
            if (!vornIsFieldAllowed(field)) {
                LogI(QStringLiteral("ExcludedRecordField"), field);
                continue;
            }
            try {
                // The gadget is read in place from the variant's storage, so the data must really
                // hold a value of aValue.type.
                out->AddPair(field, SerializeValue(TValue::OfProperty(p.readOnGadget(aValue.data.constData()), p)));
            } catch (const std::exception&) {
                LogE(typeName, field);
                if (fO && fO->IncErrors())
                    out->AddPair(field, QStringLiteral("Serial Error"));
            }
        }
        return out;
    } catch (const std::exception& e) {
        // An empty field means the failure came before the first field, for instance in the record
        // filter.
        if (!field.isEmpty())
            throw EJsonSerializeError(
                QStringLiteral("Serialize Error -> Record property \"%1\" (%2)").arg(field, exceptionMessage(e)));
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Record (%1)").arg(exceptionMessage(e)));
    }
}

} // namespace vorn
