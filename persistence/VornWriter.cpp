#include "persistence/VornWriter.h"

#include "core/HexDigit.h"

#include "rtl/GenericLists.h"
#include "rtl/Graphics.h"
#include "rtl/TCollection.h"
#include "rtl/TComponent.h"
#include "rtl/TList.h"
#include "persistence/PropertyAccess.h"

namespace vorn {

VornWriter::VornWriter(QIODevice* AStream)
    : FWriter(AStream)
{
    init();
}

VornWriter::VornWriter(QByteArray* ATarget)
    : FWriter(ATarget)
{
    init();
}

void VornWriter::init()
{
    SetExcludeComponents(false);
    SetExcludeEvents(true);
    SetMode(0);
    SetLog(false);
    SetDoPropList(true);
}

VornWriter::~VornWriter() = default;

void VornWriter::SetIOReference(QObject* value)
{
    FIOReference = value;
    VornPersistence::SetIOReference(value);
}

void VornWriter::SetRootObject(QObject* value)
{
    FRootObject = value;
    VornPersistence::SetRootObject(value);
}

void VornWriter::SetExcludeProperties(const VornExcludePropertyListArray& value)
{
    FExcludeProperties = value;
    VornPersistence::SetExcludeProperties(value);
}

void VornWriter::SetExcludeComponents(bool value)
{
    FExcludeComponents = value;
    VornPersistence::SetGExcludeComponents(value);
    DoLog(value ? QStringLiteral("Exclude Components TRUE") : QStringLiteral("Exclude Components FALSE"));
}

void VornWriter::Write(QObject* AObject)
{
    m_classTypeVariable = VornPersistence::ClassTypeVariable();
    FExcludeProperties = VornPersistence::ExcludeProperties();
    if (Mode() != 0)
        m_filter.GetWildIncs();
    WriteObject(AObject);
}

void VornWriter::WriteArray(const QString& AName, const VornObjectArray& AArray)
{
    m_classTypeVariable = VornPersistence::ClassTypeVariable();
    FExcludeProperties = VornPersistence::ExcludeProperties();
    FWriter.WriteBeginObject();
    FWriter.WriteName(AName);
    FWriter.WriteBeginArray();
    for (QObject* item : AArray) {
        if (item)
            WriteSingleObject(item);
        else
            FWriter.WriteNull();
    }
    FWriter.WriteEndArray();
    FWriter.WriteEndObject();
}

void VornWriter::WriteObject(QObject* AObject)
{
    if (!AObject) {
        FWriter.WriteNull();
        return;
    }
    const VornClassInfo& info = vornClassInfo(AObject->metaObject());
    switch (info.shape) {
    case VornClassInfo::shGenericStringList:
        return WriteGenericStringList(AObject);
    case VornClassInfo::shGenericIntegerList:
        return WriteGenericIntegerList(AObject);
    case VornClassInfo::shGenericDoubleList:
        return WriteGenericDoubleList(AObject);
    case VornClassInfo::shGenericObjectList:
        return WriteGenericObjectList(AObject);
    case VornClassInfo::shGenericDictionary:
        return WriteGenericDictionary(AObject);
    case VornClassInfo::shList:
        return WriteList(AObject);
    case VornClassInfo::shCollection:
        return WriteCollection(AObject);
    case VornClassInfo::shBitmap:
        return WriteBitmap(AObject);
    case VornClassInfo::shStrings:
        return WriteStrings(AObject);
    case VornClassInfo::shObject:
        break;
    }
    if (FIOReference) {
        if (auto* io = dynamic_cast<IVornPersistenceIO*>(FIOReference);
            io && io->NeedsObjectReference(AObject->metaObject())) {
            FWriter.WriteString(io->GetObjectReference(AObject));
            return;
        }
    }
    WriteSingleObject(AObject);
}

void VornWriter::WriteSingleObject(QObject* AObject)
{
    FWriter.WriteBeginObject();
    const VornClassInfo& info = vornClassInfo(AObject->metaObject());
    if (!m_classTypeVariable.isEmpty()) {
        FWriter.WriteName(m_classTypeVariable);
        FWriter.WriteString(info.className);
    }
    WriteProperties(AObject, info);
    FWriter.WriteEndObject();
}

void VornWriter::WriteProperties(QObject* AObject, const VornClassInfo& info)
{
    IVornPersistence* veto = Mode() == 0 ? dynamic_cast<IVornPersistence*>(AObject) : nullptr;
    for (const VornPropInfo& prop : info.properties)
        WriteProperty(AObject, prop, veto);
}

void VornWriter::WriteProperty(QObject* AObject, const VornPropInfo& prop, IVornPersistence* veto)
{
    bool write;
    if (Mode() != 0) {
        write = m_filter.CheckProp(AObject, prop.name, prop.kind == tkMethod, FWriter.fFullName, FWriter.fObjName);
    } else {
        write = FExcludeProperties.isEmpty() || findPropertyEntry(FExcludeProperties, prop.name) < 0;
        if (veto)
            write = veto->CanSaveProperty(AObject, prop.name, prop.kind);
    }
    if (m_filter.log) {
        if (!write)
            DoLog(QStringLiteral("   Skipped ") + prop.name);
        else if (!LogOnlyExcluded())
            DoLog(QStringLiteral("   Writing ") + prop.name);
    }
    if (!write)
        return;
    if (OnCustomWriteProperty) {
        bool canWrite = true;
        OnCustomWriteProperty(AObject, prop.name, prop.kind, &FWriter, canWrite);
        if (!canWrite)
            return;
    }
    FWriter.WriteName(prop.name);
    if (prop.kind == tkClass)
        WriteClassProperty(AObject, prop);
    else
        WritePropInfoValue(AObject, prop);
}

void VornWriter::WriteClassProperty(QObject* AObject, const VornPropInfo& prop)
{
    QObject* value = prop.readable ? detail::readObject(AObject, prop) : nullptr;
    bool assignable = VornPersistence::gExcludeComponents()
        ? (!value || vornClassInfo(value->metaObject()).isComponent)
        : !value;
    if (OnCustomIsAssignableProperty)
        OnCustomIsAssignableProperty(AObject, prop.name, assignable);
    if (!assignable) {
        WriteObject(value);
        return;
    }
    auto* component = qobject_cast<TComponent*>(value);
    FWriter.WriteString(component ? component->name() : QString());
}

void VornWriter::WritePropInfoValue(QObject* AObject, const VornPropInfo& prop)
{
    if (!prop.readable) {
        FWriter.WriteNull();
        return;
    }
    switch (prop.kind) {
    case tkInteger: {
        const qint64 v = detail::readOrdinal(AObject, prop);
        if (prop.isColor) {
            if (v == -1)
                FWriter.WriteString(u"gcNull");
            else
                FWriter.WriteString(ColorToHTMLEx(qint32(v)));
        } else {
            // 32-bit storage, written signed.
            FWriter.WriteInteger(qint32(v));
        }
        break;
    }
    case tkInt64:
        FWriter.WriteInteger(detail::readOrdinal(AObject, prop));
        break;
    case tkEnumeration:
        if (prop.isBoolean)
            FWriter.WriteBoolean(detail::readRaw<bool>(AObject, prop));
        else
            FWriter.WriteInteger(detail::readOrdinal(AObject, prop));
        break;
    case tkSet:
        FWriter.WriteInteger(qint64(quint32(detail::readOrdinal(AObject, prop))));
        break;
    case tkFloat:
        FWriter.WriteDouble(detail::readFloat(AObject, prop));
        break;
    case tkUString:
    case tkLString:
    case tkString:
        FWriter.WriteString(detail::readText(AObject, prop));
        break;
    case tkChar:
    case tkWChar:
        FWriter.WriteString(QStringView());
        break;
    case tkMethod: {
        const TMethod handler = detail::readRaw<TMethod>(AObject, prop);
        if (handler.assigned() && FRootObject)
            FWriter.WriteString(eventHandlerName(FRootObject->metaObject(), handler));
        else
            FWriter.WriteNull();
        break;
    }
    default:
        FWriter.WriteNull();
        break;
    }
    if (prop.isFontSize) {
        FWriter.WriteName(QStringLiteral("IsFMX"));
        FWriter.WriteBoolean(false);
    }
}

void VornWriter::WriteGenericStringList(QObject* AList)
{
    FWriter.WriteBeginArray();
    if (auto* list = qobject_cast<TGenericStringList*>(AList)) {
        for (const QString& s : list->items)
            FWriter.WriteString(s);
    }
    FWriter.WriteEndArray();
}

void VornWriter::WriteGenericIntegerList(QObject* AList)
{
    FWriter.WriteBeginArray();
    if (auto* list = qobject_cast<TGenericIntegerList*>(AList)) {
        for (qint32 v : list->items)
            FWriter.WriteInteger(v);
    }
    FWriter.WriteEndArray();
}

void VornWriter::WriteGenericDoubleList(QObject* AList)
{
    FWriter.WriteBeginArray();
    if (auto* list = qobject_cast<TGenericDoubleList*>(AList)) {
        for (double v : list->items)
            FWriter.WriteDouble(v);
    }
    FWriter.WriteEndArray();
}

void VornWriter::WriteGenericObjectList(QObject* AList)
{
    const QString name = FWriter.DeferredName();
    const QString fullName = FWriter.fFullName;
    FWriter.WriteBeginArray();
    if (auto* list = qobject_cast<TGenericObjectList*>(AList)) {
        const QString prefix = name + QStringLiteral(".Item");
        for (int i = 0; i < list->count(); ++i) {
            QObject* item = list->at(i);
            FWriter.fObjName = prefix + QString::number(i);
            if (item)
                WriteSingleObject(item);
            else
                FWriter.WriteNull();
        }
    }
    FWriter.WriteEndArray();
    FWriter.fObjName.clear();
    FWriter.fFullName = fullName;
}

void VornWriter::WriteGenericDictionary(QObject* ADictionary)
{
    const QString fullName = FWriter.fFullName;
    FWriter.WriteBeginArray();
    if (auto* dictionary = qobject_cast<TGenericObjectDictionary*>(ADictionary)) {
        for (const auto& [key, value] : dictionary->entries()) {
            FWriter.WriteBeginObject();
            FWriter.WriteName(key);
            if (value)
                WriteSingleObject(value);
            else
                FWriter.WriteNull();
            FWriter.WriteEndObject();
        }
    }
    FWriter.WriteEndArray();
    FWriter.fFullName = fullName;
}

void VornWriter::WriteList(QObject* AList)
{
    const QString fullName = FWriter.fFullName;
    FWriter.WriteBeginArray();
    if (auto* list = qobject_cast<TList*>(AList)) {
        for (QObject* item : list->items()) {
            if (item)
                WriteSingleObject(item);
            else
                FWriter.WriteNull();
        }
    }
    FWriter.WriteEndArray();
    FWriter.fFullName = fullName;
}

void VornWriter::WriteCollection(QObject* ACollection)
{
    const QString fullName = FWriter.fFullName;
    FWriter.WriteBeginArray();
    if (auto* collection = qobject_cast<TCollection*>(ACollection)) {
        for (TCollectionItem* item : collection->items())
            WriteSingleObject(item);
    }
    FWriter.WriteEndArray();
    FWriter.fFullName = fullName;
}

void VornWriter::WriteBitmap(QObject* APicture)
{
    QByteArray bytes;
    if (auto* picture = qobject_cast<TPicture*>(APicture))
        bytes = picture->saveToBytes();
    else if (auto* bitmap = qobject_cast<TBitmap*>(APicture))
        bytes = bitmap->saveToBytes();
    FWriter.WriteString(hexText(bytes));
}

void VornWriter::WriteStrings(QObject* AStrings)
{
    FWriter.WriteBeginArray();
    if (auto* strings = qobject_cast<TStrings*>(AStrings)) {
        for (const QString& s : strings->items())
            FWriter.WriteString(s);
    }
    FWriter.WriteEndArray();
}

} // namespace vorn
