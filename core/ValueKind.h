#pragma once

#include <QMetaType>

namespace vorn {

// What a Qt value type is, as the formats (object JSON, REST answers, log dumps) tell values apart.
enum class ValueKind : quint8 {
    Invalid,     // no type
    Null,        // std::nullptr_t
    Bool,
    Integer,     // 8 to 32 bit integers except char
    Char,        // char
    WChar,       // QChar, char16_t
    Int64,       // long, long long
    UInt64,      // unsigned long, unsigned long long
    Float,       // double, float
    DateTime,    // TDateTime
    Date,        // TDate
    Time,        // TTime
    Color,       // TColor
    String,      // QString
    Bytes,       // QByteArray
    Variant,     // QVariant
    QtDateTime,  // QDateTime
    QtDate,      // QDate
    QtTime,      // QTime
    StringList,  // QStringList
    VariantList, // QVariantList
    VariantMap,  // QVariantMap
    ObjectList,  // QObjectList
    Object,      // pointer to a QObject
    Pointer,     // any other pointer
    Gadget,      // Q_GADGET value
    Sequence,    // other container convertible to QVariantList
    Record,      // other value that needs construction
    Unknown
};

// The kind of a value type; decided once per type and cached.
ValueKind valueKind(QMetaType type);

// The kind by the type's flags alone (Object, Pointer, Gadget, Sequence, Record or Unknown), for
// types a format does not name.
ValueKind shapeKind(QMetaType type);

} // namespace vorn
