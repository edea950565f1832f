/*
 * Reads JSON into objects. DeserializeObject sends lists to DeserializeList and other objects to
 * deserializeProperties, which walks the class table and chooses by kind: nested objects and
 * records recurse, arrays are built element by element, and scalars end in DeserializeType, which
 * turns text into a typed value. A property is normally left alone when the JSON has no pair for
 * it. An invalid QVariant passed up means there is nothing to assign, while real failures are
 * exceptions. Object, class and scalar levels wrap these in EJsonDeserializeError, so a message
 * names the levels from the outermost inwards.
 */
#include "serializer/SerializerSupport.h"

#include "core/ClassRegistry.h"
#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/RtlErrors.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"
#include "json/JSONReadFastPaths.h"
#include "persistence/PropertyAccess.h"
#include "persistence/VornPersistence.h"
#include "rtl/GenericLists.h"
#include "serializer/LibVorn.h"

#include <QSequentialIterable>
#include <QUuid>

#include <cstring>

namespace vorn {

using namespace serializer_internal;

// ---- reading

const TJSONPair* TRttiJsonWalker::GetJsonPairByName(const TJSONObject* aJson, const QString& aName) const
{
    if (!aJson)
        return nullptr;
    if (fUseJsonCaseSense)
        return aJson->Get(aName);
    for (const TJSONPair& p : aJson->pairs()) {
        const QString& n = p.JsonString();
        // Equal length is also what keeps aName[i] in range below.
        if (n.size() != aName.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < n.size() && same; ++i) {
            char16_t a = n[i].unicode();
            char16_t b = aName[i].unicode();
            // Only a to z are folded, by subtracting 32: "n" (110) becomes "N" (78). Accented
            // letters must match exactly.
            if (a >= u'a' && a <= u'z')
                a -= 32;
            if (b >= u'a' && b <= u'z')
                b -= 32;
            same = a == b;
        }
        // A matching pair that holds no value is passed over and the search goes on; otherwise the
        // first match wins.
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
    // An empty object produces no instance, so {} and null give the same result here.
    if (o->Count() == 0)
        return nullptr;
    QObject* created = CreateInstance(aType);
    if (!created)
        return nullptr;
    try {
        DeserializeObject(created, o);
    } catch (const std::exception& e) {
        // Nobody else has seen the half-read object yet, so it is freed before the error goes on.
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
    // Empty JSON means "leave as is": {} or [] does not reset the object, and [] does not clear a
    // list.
    if (const TJSONObject* o = aJson->asObject(); o && o->Count() == 0)
        return aObject;
    if (const TJSONArray* a = aJson->asArray(); a && a->Count() == 0)
        return aObject;
    try {
        // A list of objects whose class name is none of the list names takes an array too.
        if (IsGenericList(aObject) || (aJson->isArray() && listKindOf(aObject) != ListKind::None)) {
            // The name "List" matters only when the JSON is an object wrapping the array; a bare
            // array is used directly.
            DeserializeList(aObject, QStringLiteral("List"), aJson);
            return aObject;
        }
        const TJSONObject* o = aJson->asObject();
        if (!o)
            throw EInvalidCast();
        deserializeProperties(aObject, o);
    } catch (const std::exception& e) {
        // Every nested object adds its own prefix on the way out, so the text shows the chain of
        // classes down to the failing value.
        throw EJsonDeserializeError(QStringLiteral("Deserialize error for object \"%1\" : %2")
                                        .arg(vornClassName(aObject), exceptionMessage(e)));
    }
    return aObject;
}

// The property's value as the reader needs it: read for objects and other kinds with state, only
// its type for scalars.
TValue TRttiJsonWalker::currentValue(QObject* aObject, const PropEntry& e)
{
    // For the remaining kinds the getter is not called at all; they get a default-built value that
    // carries the type.
    const bool needsCurrent = e.kind == tkClass || e.kind == tkRecord || e.kind == tkDynArray || e.kind == tkMethod
        || e.kind == tkPointer || e.kind == tkInterface || e.kind == tkUnknown;
    return needsCurrent ? TValue::Of(e.p.read(aObject), e.p.metaType(), e.kind, e.enumeration)
                        : TValue::Of(QVariant(e.p.metaType()), e.p.metaType(), e.kind, e.enumeration);
}

// The object a nested value is read into: the property's own, or one made and stored in it (owned by
// aObject when it has no parent); null when there is none.
QObject* TRttiJsonWalker::nestedTarget(QObject* aObject, const PropEntry& e, const TValue& current)
{
    QObject* target = current.AsObject();
    if (target || current.kind != tkClass)
        return target;
    // This happens before the JSON is looked at, so a null class property can gain an instance
    // even when the JSON has no pair for it.
    target = CreateInstance(e.p.metaType().metaObject());
    if (!target)
        return nullptr;
    // If the property does not take the object, nothing owns it and it is freed here.
    if (!detail::writeObject(aObject, e.p, target)) {
        delete target;
        return nullptr;
    }
    // A setter may already have given the object a parent, and that parent is kept.
    if (!target->parent())
        target->setParent(aObject);
    return target;
}

void TRttiJsonWalker::deserializeProperties(QObject* aObject, const TJSONObject* aJson)
{
    const ClassTable& table = classTable(aObject->metaObject());
    const bool info = logInfo();
    const bool isList = IsGenericList(aObject);
    for (const PropEntry& e : table.props) {
        // slPublicProperty admits every property with a known type. The other levels need a
        // published one, with "List" as the exception.
        if (fSerializeLevel == slPublicProperty) {
            if (!e.p.metaType().isValid())
                continue;
        } else if (!e.published && e.name != QLatin1String("List")) {
            continue;
        }
        // A read-only "List" still passes because DeserializeList fills the object itself and does
        // not write the property.
        if (!e.p.isWritable() && e.name != QLatin1String("List"))
            continue;
        // The fixed names are tested first because that is cheap; vornIsAllowed may have to read
        // the property.
        if (!isAllowedName(isList, e.name) || !vornIsAllowed(aObject, e.name, e.p, QString(), e.kind))
            continue;
        if (info)
            LogI(vornClassName(aObject), e.name);
        const QString& name = e.outName;
        // Scalars need no current value.
        const TValue current = currentValue(aObject, e);
        // The list read here is aObject itself. The whole JSON object is handed over, and
        // DeserializeList finds the pair under the output name.
        if (e.name == QLatin1String("List")) {
            DeserializeList(aObject, name, aJson);
        } else if (current.kind == tkClass || (current.IsEmpty() && current.kind != tkDynArray)) {
            // This also stores a fresh instance in a null property, so when the target is no list,
            // deserializeProperty below finds that instance and fills it in place.
            QObject* target = nestedTarget(aObject, e, current);
            if (target && IsGenericList(target)) {
                // The pair's value may be an array or an object holding "List". A missing pair
                // passes null, which DeserializeList takes as nothing to do.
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
    // A refused write becomes an exception, which the enclosing DeserializeObject reports with the
    // class name.
    if (!aProperty.write(aObject, v))
        throw EInvalidCast();
}

QObject* TRttiJsonWalker::DeserializeProperty(QObject* aObject, const QString& aName, const QMetaProperty& aProperty,
                                              const TJSONObject* aJson)
{
    // Works out kind and enumeration as classTable does, for callers that have no table entry.
    const TTypeKind kind = aProperty.metaType().id() == QMetaType::QUuid ? tkRecord : propertyKind(aProperty);
    return deserializeProperty(aObject, aName, aProperty, kind,
                               (aProperty.isEnumType() || aProperty.isFlagType()) ? aProperty.enumerator() : QMetaEnum(),
                               aJson);
}

QObject* TRttiJsonWalker::deserializeProperty(QObject* aObject, const QString& aName, const QMetaProperty& aProperty,
                                              TTypeKind kind, const QMetaEnum& enumeration, const TJSONObject* aJson)
{
    const TJSONValue* value = GetJsonPairValueByName(aJson, aName);
    // A missing pair is no error: the property keeps its value.
    if (!value)
        return aObject;
    deserializePropertyValue(aObject, aProperty, kind, enumeration, value);
    return aObject;
}

void TRttiJsonWalker::deserializePropertyValue(QObject* aObject, const QMetaProperty& aProperty, TTypeKind kind,
                                               const QMetaEnum& enumeration, const TJSONValue* value)
{
    // Objects and records are updated from what the property already holds, so only these two are
    // read first; the other kinds are replaced whole.
    const bool needsCurrent = kind == tkClass || kind == tkRecord;
    const TValue current = needsCurrent ? TValue::Of(aProperty.read(aObject), aProperty.metaType(), kind, enumeration)
                                        : TValue::Of(QVariant(), aProperty.metaType(), kind, enumeration);
    switch (kind) {
    case tkClass: {
        // An existing object is filled in place, so other pointers to it stay valid. JSON null
        // leaves it untouched and does not set the property to null.
        if (QObject* existing = current.AsObject()) {
            if (!value->isNull() && !value->isObject() && !value->isArray())
                throw EInvalidCast();
            DeserializeObject(existing, value);
        } else if (QObject* made = DeserializeClass(aProperty.metaType().metaObject(), value)) {
            // Until the property accepts the new object this function owns it, so a failed write
            // must free it. Afterwards an object without a parent becomes a child of aObject,
            // which then frees it.
            if (!detail::writeObject(aObject, aProperty, made)) {
                delete made;
                throw EInvalidCast();
            }
            if (!made->parent())
                made->setParent(aObject);
        }
        return;
    }
    case tkRecord: {
        if (aProperty.metaType().id() == QMetaType::QUuid) {
            const QString text = dequoted(value->ToJSON());
            const QUuid id = QUuid::fromString(text);
            // fromString answers a null id both for unreadable text and for the null GUID itself,
            // so the written-out null GUID is told apart by its text.
            if (id.isNull() && text != QLatin1String("{00000000-0000-0000-0000-000000000000}"))
                throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(text));
            assignProperty(aObject, aProperty, QVariant::fromValue(id));
            return;
        }
        const TJSONObject* o = value->asObject();
        if (!o)
            throw EInvalidCast();
        // The record is a copy of the property's value. Fields missing from the JSON keep their
        // values, and the whole record is then written back.
        const QVariant record = DeserializeRecord(current, aObject, o);
        if (record.isValid())
            assignProperty(aObject, aProperty, record);
        return;
    }
    case tkDynArray: {
        // JSON null keeps the present array, while [] gives a valid empty array and so does empty
        // the property.
        if (value->isNull())
            return;
        const TJSONArray* a = value->asArray();
        if (!a)
            throw EInvalidCast();
        const QVariant array = DeserializeDynArray(aProperty.metaType(), aObject, a);
        if (array.isValid())
            assignProperty(aObject, aProperty, array);
        return;
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: {
        const QVariant v = DeserializeType(aObject, kind, aProperty.metaType(), current.enumeration, value->Value());
        if (v.isValid())
            assignProperty(aObject, aProperty, v);
        return;
    }
    default: {
        const QVariant v = DeserializeType(aObject, kind, aProperty.metaType(), current.enumeration, escapedText(value));
        // An invalid result leaves the property alone. It arises, for example, from empty text for
        // a character or the word null for a date.
        if (v.isValid())
            assignProperty(aObject, aProperty, v);
        return;
    }
    }
}

namespace {

// text.compare(word, Qt::CaseInsensitive) == 0 for a word of lower-case ASCII letters; 7-bit text
// is compared here, other text by Qt's case folding.
bool sameWordNoCase(const QString& text, const char* word)
{
    const qsizetype n = qsizetype(std::strlen(word));
    if (text.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
        // Setting bit 0x20 lower-cases an ASCII letter: "T" is 0x54 and becomes 0x74, "t". As the
        // word holds only lower-case letters, nothing but the two cases of each letter can match.
        if ((c | 0x20) != word[i])
            return false;
    }
    return true;
}

} // namespace

// Turns text into a value of exactly aType, choosing the syntax by aKind. Unreadable text throws,
// and an invalid QVariant means "no value", which callers take as a reason not to write. aObject
// serves only to name the class in the error message and may be null.
QVariant TRttiJsonWalker::DeserializeType(const QObject* aObject, TTypeKind aKind, QMetaType aType,
                                          const QMetaEnum& aEnum, const QString& aValue)
{
    const QString text = dequoted(aValue);
    try {
        switch (aKind) {
        case tkInteger: {
            qint64 v = 0;
            // Parsed as 64 bits and then range-checked, so 2147483648 is refused and not wrapped
            // to a negative number.
            if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
                throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
            if (aType == QMetaType::fromType<TColor>())
                return QVariant::fromValue(TColor(qint32(v)));
            QVariant out = QVariant(qint32(v));
            // Other integer types are reached by converting the 32-bit value, so that the property
            // receives its own type.
            if (aType.isValid() && aType.id() != QMetaType::Int)
                out.convert(aType);
            return out;
        }
        case tkInt64: {
            // Unsigned values need their own parse: anything above 9223372036854775807 does not
            // fit a qint64.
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
            // There is no character to take, so the property keeps its value. Of longer text only
            // the first character counts.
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
            // A boolean arrives under the enumeration kind. Besides the two words, a number is
            // accepted: "0.0" is false, and "1" or "0.5" is true.
            if (aType.id() == QMetaType::Bool) {
                if (sameWordNoCase(text, "true"))
                    return QVariant(true);
                if (sameWordNoCase(text, "false"))
                    return QVariant(false);
                double d = 0;
                if (textToFloat(text, d, u'.'))
                    return QVariant(d != 0);
                throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
            }
            qint64 ordinal = 0;
            // Tried in order: a number, the exact key, then the key without regard to case. For
            // TDuplicates, "1", "dupAccept" and "dupaccept" all give 1. A number is not checked
            // against the declared values, and without enumeration data only numbers can be read.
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
            // The brackets are optional, and "[]" gives the empty set.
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
                // Each key's value is used as a bit mask: names worth 1 and 4 combine to 5. One
                // unknown name rejects the whole set.
                bits |= bit;
            }
            return ordinalVariant(aType, bits);
        }
        case tkFloat: {
            if (aType == QMetaType::fromType<TDateTime>()) {
                // The word null gives an invalid QVariant, so the caller leaves the date as it
                // was.
                if (sameWordNoCase(text, "null"))
                    return QVariant();
                double d = 0;
                if (!JsonDateToDateTime(text, d))
                    throw EConvertError(QStringLiteral("'%1' is not a valid ISO 8601 date and time").arg(text));
                return QVariant::fromValue(TDateTime(d));
            }
            if (aType == QMetaType::fromType<TDate>()) {
                if (sameWordNoCase(text, "null"))
                    return QVariant();
                double d = 0;
                // Unlike TDateTime, which is read as ISO 8601, a plain date follows the short date
                // format of the current settings.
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
            const QChar localSeparator = processFormatSettings().decimalSeparator;
            if (localSeparator == u'.' && formatSettings().decimalSeparator == u'.') {
                // Both "." (the usual case): a plain number is read here, to the same value.
                double d = 0;
                // Text that exactDecimal does not take is no error yet; it falls through to the
                // general reading below.
                if (jsonfast::exactDecimal(text, d))
                    return floatVariant(aType, d);
            }
            QString local = text;
            const qsizetype dot = local.indexOf(u'.');
            // With a comma as local separator "1.5" becomes "1,5". Only the first point is
            // replaced, so a second one stays in the text.
            if (dot >= 0 && localSeparator != u'.')
                local[dot] = localSeparator;
            double d = 0;
            if (!textToFloat(local.trimmed(), d, formatSettings().decimalSeparator))
                throw EConvertError::invalidFloat(text);
            return floatVariant(aType, d);
        }
        default:
            return QVariant();
        }
    } catch (const std::exception& e) {
        // Covers every branch above, so each conversion error names the class, the type and the
        // cause.
        throw EJsonDeserializeError(QStringLiteral("Deserialize error type \"%1.%2\" : %3")
                                        .arg(aObject ? vornClassName(aObject) : QString(), typeNameOf(aType),
                                             exceptionMessage(e)));
    }
}

// Builds a new container of type aType from the JSON array, one element per JSON item. It does not
// touch the property; the caller assigns the result. Invalid when there is no array or aType is
// not a sequence.
QVariant TRttiJsonWalker::DeserializeDynArray(QMetaType aType, QObject* aObject, const TJSONArray* aJsonArray)
{
    if (!aJsonArray || !aType.isValid())
        return QVariant();
    // A default-built container. The iterable is a view on it, so addValue below fills out itself.
    QVariant out(aType);
    QSequentialIterable it = out.view<QSequentialIterable>();
    const QMetaType elementType = it.metaContainer().valueMetaType();
    if (!elementType.isValid())
        return QVariant();
    const TTypeKind kind = typeKind(elementType);
    const QMetaEnum en = enumOfType(elementType);
    // The objects made for the array belong to no one until it is assigned: a later element's
    // failure frees them.
    std::vector<std::unique_ptr<QObject>> made;
    for (int i = 0; i < aJsonArray->Count(); ++i) {
        const TJSONValue* element = aJsonArray->Items(i);
        QVariant v;
        switch (kind) {
        case tkClass: {
            // A JSON item that is not an object becomes a null pointer, and so does {}. The
            // element is still added, which keeps the positions equal to those in the JSON.
            QObject* item = element->isObject() ? DeserializeClass(elementType.metaObject(), element) : nullptr;
            made.emplace_back(item);
            v = QVariant(elementType, &item);
            break;
        }
        case tkRecord: {
            const TJSONObject* o = element->asObject();
            if (!o)
                throw EInvalidCast();
            // There is no earlier value to update, so each record starts from a default-built one.
            v = DeserializeRecord(TValue::Of(QVariant(elementType), elementType, kind), aObject, o);
            break;
        }
        // These kinds are not read from JSON; the element stays invalid here and becomes a
        // default-built one below.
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
        // Each element must have the container's element type before it is added: an invalid one
        // is replaced by a default, another type is converted.
        if (!v.isValid())
            v = QVariant(elementType);
        else if (elementType.id() != QMetaType::QVariant && v.metaType() != elementType)
            v.convert(elementType);
        it.addValue(v);
    }
    // All elements succeeded, so the pointers now live on in out and must not be freed here.
    for (auto& item : made)
        item.release();
    return out;
}

// Returns an updated copy of aRecord and leaves the original unchanged, so the caller has to write
// the result back. Fields are matched by property name, and a field with no pair in the JSON keeps
// its value. A record without a description comes back as it was.
QVariant TRttiJsonWalker::DeserializeRecord(const TValue& aRecord, QObject* aObject, const TJSONObject* aJson)
{
    QVariant record = aRecord.data.isValid() ? aRecord.data : QVariant(aRecord.type);
    const QMetaObject* meta = aRecord.type.metaObject();
    if (!meta)
        return record;
    // Only the properties the record type declares itself are visited, not those of a base.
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
                // The object is changed through its pointer, so v stays invalid and the field
                // needs no write.
                DeserializeObject(existing, value);
            } else if (QObject* made = DeserializeClass(p.metaType().metaObject(), value)) {
                v = QVariant(p.metaType(), &made);
            }
            break;
        case tkRecord: {
            const TJSONObject* o = value->asObject();
            if (!o)
                throw EInvalidCast();
            // The field's present value is the starting point, so a partly given nested record
            // keeps its other fields too.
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
        // Invalid means nothing to store. data() detaches the QVariant, so this write does not
        // reach aRecord.
        if (v.isValid())
            p.writeOnGadget(record.data(), v);
    }
    return record;
}

// Replaces the contents of the list aObject with the JSON array, given either directly or as the
// pair aName of an object. The new items are all built before the old ones are cleared, so an
// element that fails leaves the list as it was.
QObject* TRttiJsonWalker::DeserializeList(QObject* aObject, const QString& aName, const TJSONValue* aJson)
{
    const ListKind listKind = listKindOf(aObject);
    // An object that is no list, or JSON that is absent or null, counts as nothing to do.
    if (listKind == ListKind::None || !aJson || aJson->isNull())
        return aObject;
    const TJSONArray* array = aJson->asArray();
    if (const TJSONObject* o = aJson->asObject()) {
        const TJSONValue* pair = GetJsonPairValueByName(o, aName);
        array = pair ? pair->asArray() : nullptr;
    }
    // Reached when the pair is missing, when its value is no array, or when the JSON is a plain
    // scalar.
    if (!array)
        throw EJsonDeserializeError(QStringLiteral("Not valid value for \"%1\" List").arg(aName));
    // An empty array keeps the present items; it does not clear the list.
    if (array->Count() == 0)
        return aObject;

    const TGenericListType type = GetGenericListType(aObject);
    // Handled before the test for object lists because its items are plain strings and need no
    // item class.
    if (type == gtvornListString) {
        auto* list = static_cast<TVornListString*>(aObject);
        QStringList texts;
        for (int i = 0; i < array->Count(); ++i) {
            const QVariant v = DeserializeType(aObject, tkUString, QMetaType::fromType<QString>(), QMetaEnum(),
                                               array->Items(i)->Value());
            texts.append(v.toString());
        }
        list->items.clear();
        // Add applies the list's own duplicate and sort settings, so the result may be shorter
        // than the array or in another order: ["a","a"] leaves one item unless Duplicates is
        // dupAccept.
        for (const QString& s : texts)
            list->Add(s);
        return aObject;
    }
    if (listKind != ListKind::Objects)
        throw EInvalidCast();

    auto* list = static_cast<TGenericObjectList*>(aObject);
    const QMetaObject* itemClass = listItemClass(aObject);
    // Without an item class no element can be created, so this stops before the old contents are
    // cleared.
    if (!itemClass)
        throw EJsonDeserializeError(
            QStringLiteral("Item class of \"%1\" is not registered").arg(vornClassName(aObject)));
    std::vector<std::unique_ptr<QObject>> items;
    items.reserve(size_t(array->Count()));
    for (int i = 0; i < array->Count(); ++i) {
        const TJSONValue* element = array->Items(i);
        // Items that are not objects, and empty objects, become null entries so that later items
        // keep their positions.
        items.emplace_back(element->isObject() ? DeserializeClass(itemClass, element) : nullptr);
    }
    list->clear();
    // Each pointer is let go only as it enters the list; until then the vector would free it on an
    // error.
    for (auto& item : items)
        list->add(item.release());
    return aObject;
}

// Such a record appears in the JSON as a bare array under the property's name. The elements
// therefore go straight into the record's fArray field, with no object level in between.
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
            // No object is passed, so an error in a scalar element shows an empty class name
            // before the type.
            const QVariant array = DeserializeDynArray(field.metaType(), nullptr, a);
            if (array.isValid())
                field.writeOnGadget(record.data(), array);
        }
    }
    // The setter runs whether or not an array was found; without one it gets the unchanged record
    // back.
    assignProperty(aObject, aProperty, record);
}

} // namespace vorn
