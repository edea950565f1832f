#pragma once

#include <QMetaProperty>
#include <QString>

namespace vorn {

// Kinds of published properties, as the formats tell them apart.
enum TTypeKind : quint8 {
    tkUnknown,
    tkInteger,
    tkChar,
    tkEnumeration,
    tkFloat,
    tkString,
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,
    tkLString,
    tkWString,
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,
    tkDynArray,
    tkUString,
    tkClassRef,
    tkPointer,
    tkProcedure,
    tkMRecord
};

// The kind of a property by its type: bool and Q_ENUMs are enumerations, Q_FLAGs sets, 8 to 32 bit
// integers and TColor tkInteger, 64-bit integers tkInt64, double, float, TDateTime, TDate and
// TTime tkFloat, QString tkUString, QByteArray tkLString, char tkChar, QChar tkWChar, TMethod
// tkMethod, QObject pointers tkClass, QVariant tkVariant, gadgets tkRecord, containers tkDynArray.
TTypeKind propertyKind(const QMetaProperty& property);

// The kind of a value of the given type alone: enumeration types are enumerations, other QFlags
// sets, QUuid a record; otherwise as propertyKind.
TTypeKind typeKind(QMetaType type);

} // namespace vorn
