#include "TypeKinds.h"

#include "Events.h"
#include "core/ValueTypes.h"

namespace vorn {

TTypeKind propertyKind(const QMetaProperty& property)
{
    if (!property.isValid())
        return tkUnknown;
    if (property.isFlagType())
        return tkSet;
    if (property.isEnumType())
        return tkEnumeration;
    const QMetaType type = property.metaType();
    switch (type.id()) {
    case QMetaType::Bool:
        return tkEnumeration;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return tkInteger;
    case QMetaType::Char:
        return tkChar;
    case QMetaType::QChar:
    case QMetaType::Char16:
        return tkWChar;
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return tkInt64;
    case QMetaType::Double:
    case QMetaType::Float:
        return tkFloat;
    case QMetaType::QString:
        return tkUString;
    case QMetaType::QByteArray:
        return tkLString;
    case QMetaType::QVariant:
        return tkVariant;
    default:
        break;
    }
    if (type == QMetaType::fromType<TDateTime>() || type == QMetaType::fromType<TDate>()
        || type == QMetaType::fromType<TTime>())
        return tkFloat;
    if (type == QMetaType::fromType<TColor>())
        return tkInteger;
    if (type == QMetaType::fromType<TMethod>())
        return tkMethod;
    const QMetaType::TypeFlags flags = type.flags();
    if (flags & QMetaType::PointerToQObject)
        return tkClass;
    if (flags & QMetaType::IsPointer)
        return tkPointer;
    if (flags & QMetaType::IsGadget)
        return tkRecord;
    if (QMetaType::canConvert(type, QMetaType::fromType<QVariantList>()))
        return tkDynArray;
    if (flags & QMetaType::NeedsConstruction)
        return tkRecord;
    return tkUnknown;
}

QString typeKindName(TTypeKind kind)
{
    static const char* const names[] = {"tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString",
        "tkSet", "tkClass", "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray", "tkRecord",
        "tkInterface", "tkInt64", "tkDynArray", "tkUString", "tkClassRef", "tkPointer", "tkProcedure", "tkMRecord"};
    return kind <= tkMRecord ? QString::fromLatin1(names[kind]) : QString();
}

} // namespace vorn
