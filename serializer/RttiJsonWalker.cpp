/*
 * Decides which properties, fields and records take part in JSON, sorts list classes by the start
 * of their class name, and fetches single values by name. A property passes through two filters:
 * isAllowedName refuses a few fixed names, and vornIsAllowed refuses by kind and by the exclusion
 * lists of fO. When fO is null those lists exclude nothing. The reading code runs both filters on
 * a property before it touches the JSON.
 */
#include "serializer/SerializerSupport.h"

#include "core/ClassRegistry.h"
#include "core/Properties.h"
#include "persistence/VornPersistence.h"

namespace vorn {

using namespace serializer_internal;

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
    // fO is used unchecked below, so logInfo() must be false while fO is null.
    if (!logInfo())
        return;
    fO->d(aDetail.isEmpty() ? aText : aText + QStringLiteral(":  ") + aDetail);
}

bool TRttiJsonWalker::IsGenericList(const QObject* aObject) const
{
    if (!aObject)
        return false;
    const QString name = vornClassName(aObject);
    // The prefix "TVornList" also covers TVornListObject and TVornListString.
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
    // The two longer names must be tested before "TVornList", which is a prefix of both; the other
    // way round they would come out as gtVornList.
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
    // The two sets do not overlap: "Count" is refused on a list but allowed on an ordinary object,
    // and "RefCount" the reverse. Letter case is ignored.
    if (isList)
        return !is("capacity") && !is("count") && !is("ownsobjects");
    return !is("refcount");
}

bool TRttiJsonWalker::vornIsAllowed(QObject* aObject, const QString& aPropertyName, const QMetaProperty& aProperty,
                                    const QString& aTail)
{
    // tkUnknown tells the longer overload to work the kind out from the property. Callers holding
    // a table entry pass its kind and save that step.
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
        // Matched on the property name alone, whichever class the object has.
        if (fO && fO->ExProps()->Contains(aPropertyName))
            return false;
        if (kind == tkClass && fO) {
            // The class tested is that of the object held now, not the declared one, so a
            // descendant can be excluded by its own name. A null value has no class to test and
            // passes.
            const QObject* value = aProperty.read(aObject).value<QObject*>();
            if (value && fO->ExClasses()->Contains(vornClassName(value)))
                return false;
        }
        return true;
    } catch (const std::exception& e) {
        // A failure while checking, for instance in a getter that throws, drops this one property
        // and lets the walk go on.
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
    // An unknown name gives an empty TValue instead of an error, the same answer as for a null
    // object.
    if (i < 0)
        return TValue();
    const QMetaProperty p = meta->property(i);
    return TValue::OfProperty(p.read(aObject), p);
}

TValue TRttiJsonWalker::GetFieldValueFromRecord(const TValue& aRecord, const QString& aName) const
{
    const QMetaObject* meta = aRecord.type.metaObject();
    // readOnGadget works on the raw storage of the record, so a record without a description or
    // without data has to stop here.
    if (!meta || !aRecord.data.isValid())
        return TValue();
    const int i = meta->indexOfProperty(aName.toLatin1().constData());
    if (i < 0)
        return TValue();
    const QMetaProperty p = meta->property(i);
    return TValue::OfProperty(p.readOnGadget(aRecord.data.constData()), p);
}

} // namespace vorn
