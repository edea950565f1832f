/*
 * Moves property values between a QObject and plain C++ types through the meta-call. readRaw and
 * writeRaw do the transfer; the ordinal, float and text functions pick the T for them from the
 * property's meta type id, or from the storage size for enumerations and sets. Ordinal and text
 * types that match no case go through QVariant, as object pointers do. Reader and writer have to
 * agree on each type, since a wrong T makes the accessor work on memory of another type.
 */
#pragma once

// Typed reads and writes of published properties without a QVariant in between.

#include "rtl/Events.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"
#include "persistence/VornPersistence.h"

#include <QMetaObject>
#include <QVariant>

namespace vorn::detail {

// T must be the property's own type or one of the same size and layout, because the accessor
// writes through the first slot of argv unchecked. prop.index counts over the whole class chain,
// as metacall expects. status is not looked at, so a property with nothing to read yields T{}: 0,
// false or an empty string.
template <class T>
inline T readRaw(QObject* object, const VornPropInfo& prop)
{
    T value{};
    int status = -1;
    void* argv[] = {&value, nullptr, &status};
    QMetaObject::metacall(object, QMetaObject::ReadProperty, prop.index, argv);
    return value;
}

// The setter takes the value through the first slot, so the rule on T is the same as for readRaw.
// A property that cannot be written is passed over without a report.
template <class T>
inline void writeRaw(QObject* object, const VornPropInfo& prop, const T& value)
{
    int status = -1;
    int flags = 0;
    void* argv[] = {const_cast<T*>(&value), nullptr, &status, &flags};
    QMetaObject::metacall(object, QMetaObject::WriteProperty, prop.index, argv);
}

// Integer-like values: integers, TColor, enumerations, sets and booleans.
inline qint64 readOrdinal(QObject* object, const VornPropInfo& prop)
{
    switch (prop.metaTypeId) {
    case QMetaType::Int:
        return readRaw<int>(object, prop);
    case QMetaType::UInt:
        return readRaw<uint>(object, prop);
    case QMetaType::Short:
        return readRaw<short>(object, prop);
    case QMetaType::UShort:
        return readRaw<ushort>(object, prop);
    case QMetaType::UChar:
        return readRaw<uchar>(object, prop);
    case QMetaType::SChar:
        return readRaw<signed char>(object, prop);
    case QMetaType::Bool:
        return readRaw<bool>(object, prop) ? 1 : 0;
    case QMetaType::LongLong:
        return readRaw<qlonglong>(object, prop);
    case QMetaType::ULongLong:
        // Values above the signed range come out negative, such as 18446744073709551615 as -1; the
        // cast in writeOrdinal restores the same bits.
        return qint64(readRaw<qulonglong>(object, prop));
    case QMetaType::Long:
        return readRaw<long>(object, prop);
    case QMetaType::ULong:
        return qint64(readRaw<ulong>(object, prop));
    default:
        break;
    }
    if (prop.metaTypeId == qMetaTypeId<TColor>())
        return readRaw<TColor>(object, prop).value;
    // Enumerations and sets: their storage by size.
    const QMetaType type = prop.property.metaType();
    // The sign decides how a narrow value widens to 64 bits: the byte 0xFF gives 255 for an
    // unsigned enumeration and -1 for a signed one. At 8 bytes there is nothing left to widen.
    const bool isUnsigned = type.flags() & QMetaType::IsUnsignedEnumeration;
    switch (type.sizeOf()) {
    case 1:
        return isUnsigned ? qint64(readRaw<quint8>(object, prop)) : qint64(readRaw<qint8>(object, prop));
    case 2:
        return isUnsigned ? qint64(readRaw<quint16>(object, prop)) : qint64(readRaw<qint16>(object, prop));
    case 4:
        return isUnsigned ? qint64(readRaw<quint32>(object, prop)) : qint64(readRaw<qint32>(object, prop));
    case 8:
        return readRaw<qint64>(object, prop);
    default:
        return prop.property.read(object).toLongLong();
    }
}

// Narrow targets keep the low bits of v without a range check: 300 written to a uchar property
// arrives as 44. For a bool, any nonzero value is true.
inline void writeOrdinal(QObject* object, const VornPropInfo& prop, qint64 v)
{
    switch (prop.metaTypeId) {
    case QMetaType::Int:
        return writeRaw<int>(object, prop, int(v));
    case QMetaType::UInt:
        return writeRaw<uint>(object, prop, uint(v));
    case QMetaType::Short:
        return writeRaw<short>(object, prop, short(v));
    case QMetaType::UShort:
        return writeRaw<ushort>(object, prop, ushort(v));
    case QMetaType::UChar:
        return writeRaw<uchar>(object, prop, uchar(v));
    case QMetaType::SChar:
        return writeRaw<signed char>(object, prop, static_cast<signed char>(v));
    case QMetaType::Bool:
        return writeRaw<bool>(object, prop, v != 0);
    case QMetaType::LongLong:
        return writeRaw<qlonglong>(object, prop, v);
    case QMetaType::ULongLong:
        return writeRaw<qulonglong>(object, prop, qulonglong(v));
    case QMetaType::Long:
        return writeRaw<long>(object, prop, long(v));
    case QMetaType::ULong:
        return writeRaw<ulong>(object, prop, ulong(v));
    default:
        break;
    }
    if (prop.metaTypeId == qMetaTypeId<TColor>())
        return writeRaw<TColor>(object, prop, TColor(qint32(v)));
    // Signedness does not matter here, unlike in readOrdinal, because just the stored bits count:
    // 255 becomes qint8(-1), the byte 0xFF, which an unsigned enumeration reads back as 255.
    switch (prop.property.metaType().sizeOf()) {
    case 1:
        return writeRaw<qint8>(object, prop, qint8(v));
    case 2:
        return writeRaw<qint16>(object, prop, qint16(v));
    case 4:
        return writeRaw<qint32>(object, prop, qint32(v));
    case 8:
        return writeRaw<qint64>(object, prop, v);
    default:
        prop.property.write(object, QVariant(v));
    }
}

// Whatever is neither double nor float is read as a TDateTime, so callers may pass only properties
// of a float or a date and time type.
inline double readFloat(QObject* object, const VornPropInfo& prop)
{
    switch (prop.metaTypeId) {
    case QMetaType::Double:
        return readRaw<double>(object, prop);
    case QMetaType::Float:
        return double(readRaw<float>(object, prop));
    default:
        // TDateTime, TDate and TTime hold one double.
        return readRaw<TDateTime>(object, prop).value;
    }
}

inline void writeFloat(QObject* object, const VornPropInfo& prop, double v)
{
    switch (prop.metaTypeId) {
    case QMetaType::Double:
        return writeRaw<double>(object, prop, v);
    case QMetaType::Float:
        return writeRaw<float>(object, prop, float(v));
    default:
        if (prop.metaTypeId == qMetaTypeId<TDate>())
            return writeRaw<TDate>(object, prop, TDate(v));
        if (prop.metaTypeId == qMetaTypeId<TTime>())
            return writeRaw<TTime>(object, prop, TTime(v));
        return writeRaw<TDateTime>(object, prop, TDateTime(v));
    }
}

inline QString readText(QObject* object, const VornPropInfo& prop)
{
    if (prop.metaTypeId == QMetaType::QString)
        return readRaw<QString>(object, prop);
    // Bytes are text in the system code page.
    if (prop.metaTypeId == QMetaType::QByteArray)
        return decodeText(readRaw<QByteArray>(object, prop));
    return prop.property.read(object).toString();
}

inline void writeText(QObject* object, const VornPropInfo& prop, const QString& v)
{
    if (prop.metaTypeId == QMetaType::QString)
        return writeRaw<QString>(object, prop, v);
    if (prop.metaTypeId == QMetaType::QByteArray)
        return writeRaw<QByteArray>(object, prop, encodeText(v));
    prop.property.write(object, QVariant(v));
}

inline QObject* readObject(QObject* object, const VornPropInfo& prop)
{
    return prop.property.read(object).value<QObject*>();
}

// Sets an object property; false when the value does not fit its declared class.
inline bool writeObject(QObject* object, const QMetaProperty& property, QObject* value)
{
    const QMetaObject* declared = property.metaType().metaObject();
    // A null value skips the class test, since null fits every declared class. So does a property
    // whose type has no meta-object; the conversion below then decides.
    if (value && declared && !value->metaObject()->inherits(declared))
        return false;
    // Starts as a null pointer of the declared type, so a null value clears the property without
    // any conversion.
    QVariant v(property.metaType());
    if (value) {
        // A pointer of the declared class, cast by the meta type's own conversion.
        const QVariant from = QVariant::fromValue(value);
        if (!QMetaType::convert(from.metaType(), from.constData(), property.metaType(), v.data()))
            return false;
    }
    // Also false when the property itself refuses the write, for example because it is read-only.
    return property.write(object, v);
}

} // namespace vorn::detail
