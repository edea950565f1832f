/*
 * Maps Qt types to TTypeKind in two stages, first to a ValueKind and from there to the result.
 * Both public functions settle enumerations and sets before they reach that shared mapping. For
 * this a property can be asked directly, while a bare type has to be judged by its flags and name.
 */
#include "TypeKinds.h"

#include "Events.h"
#include "core/ValueKind.h"
#include "core/ValueTypes.h"

#include <QUuid>

namespace vorn {

namespace {

// Several kinds fold into one: dates and times join Float as tkFloat, and Bool counts as an
// enumeration. Kinds not listed give tkUnknown.
TTypeKind kindOf(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Bool:
        return tkEnumeration;
    case ValueKind::Integer:
    case ValueKind::Color:
        return tkInteger;
    case ValueKind::Char:
        return tkChar;
    case ValueKind::WChar:
        return tkWChar;
    case ValueKind::Int64:
    case ValueKind::UInt64:
        return tkInt64;
    case ValueKind::Float:
    case ValueKind::DateTime:
    case ValueKind::Date:
    case ValueKind::Time:
        return tkFloat;
    case ValueKind::String:
        return tkUString;
    case ValueKind::Bytes:
        return tkLString;
    case ValueKind::Variant:
        return tkVariant;
    case ValueKind::Object:
        return tkClass;
    case ValueKind::Pointer:
        return tkPointer;
    case ValueKind::Gadget:
    case ValueKind::Record:
        return tkRecord;
    case ValueKind::Sequence:
        return tkDynArray;
    default:
        return tkUnknown;
    }
}

} // namespace

namespace {

// The kind by the type, enumerations and sets aside.
TTypeKind valueTypeKind(QMetaType type)
{
    // Settled before the switch because kindOf has no case that gives tkMethod.
    if (type == QMetaType::fromType<TMethod>())
        return tkMethod;
    switch (const ValueKind kind = valueKind(type)) {
    case ValueKind::Null:
    case ValueKind::QtDateTime:
    case ValueKind::QtDate:
    case ValueKind::QtTime:
    case ValueKind::StringList:
    case ValueKind::VariantList:
    case ValueKind::VariantMap:
    case ValueKind::ObjectList:
        return kindOf(shapeKind(type)); // no kind of their own in the formats
    default:
        return kindOf(kind);
    }
}

} // namespace

TTypeKind propertyKind(const QMetaProperty& property)
{
    if (!property.isValid())
        return tkUnknown;
    // Must come before the enumeration test, since Qt's isEnumType is true for flag properties
    // too.
    if (property.isFlagType())
        return tkSet;
    if (property.isEnumType())
        return tkEnumeration;
    return valueTypeKind(property.metaType());
}

TTypeKind typeKind(QMetaType type)
{
    if (!type.isValid())
        return tkUnknown;
    if (type.flags() & QMetaType::IsEnumeration)
        return tkEnumeration;
    // QFlags is a class template and not an enum, so the flag test above misses it and the type
    // name decides.
    if (QByteArrayView(type.name()).startsWith("QFlags<"))
        return tkSet;
    if (type == QMetaType::fromType<QUuid>())
        return tkRecord;
    return valueTypeKind(type);
}

} // namespace vorn
