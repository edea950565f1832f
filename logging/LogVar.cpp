/*
 * Turns variant values into log text. A value is first classed into a numeric type code, and that
 * code picks the path: arrays are brought into one VariantArray form and written element by
 * element, empty, null, date and error values get their own wording, and the remaining kinds take
 * a standard conversion. Array elements go back through VariantToStr, so nested arrays work by
 * recursion. Type codes become names through a table indexed by TPsVarDataType.
 */
#include "LogVar.h"

#include "core/ClassRegistry.h"
#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"

#include <QDateTime>

namespace vorn {

// The order must match TPsVarDataType, since VarTypeToString indexes this table with the enum
// value. Entries 0 to 20 also line up with type codes 0x0000 to 0x0014, so code 0x0003 finds
// "Integer"; entry 15 fills the gap between varDecimal and varShortInt.
const char* const SPsVarDataTypes[22] = {
    "Default", "Null", "Smallint", "Integer", "Single", "Double", "Currency", "Date", "OleStr", "Dispatch", "Error",
    "Boolean", "Variant", "Unknown", "Decimal", "Undefined", "Shortint", "Byte", "Word", "LongWord", "Int64",
    "Unsupported"};

VariantArray VariantArray::oneDim(const QVariantList& values, uint32_t elementType)
{
    VariantArray a;
    a.elementType = elementType;
    a.lengths = {values.size()};
    a.lowBounds = {0};
    a.elements = values;
    return a;
}

VariantArray VariantArray::twoDim(const QList<QVariantList>& rows, uint32_t elementType)
{
    VariantArray a;
    a.elementType = elementType;
    // The first row fixes the column count. Shorter rows are padded with invalid values and longer
    // ones cut, so rows {1,2,3} and {4} store six elements: 1, 2, 3, 4 and two invalid ones.
    const qsizetype columns = rows.isEmpty() ? 0 : rows.first().size();
    a.lengths = {rows.size(), columns};
    a.lowBounds = {0, 0};
    for (const QVariantList& row : rows)
        for (qsizetype c = 0; c < columns; ++c)
            a.elements.append(c < row.size() ? row.at(c) : QVariant());
    return a;
}

namespace {

// The array behind an array value; one dimension for Qt's lists.
VariantArray asArray(const QVariant& v)
{
    const int type = v.metaType().id();
    if (type == qMetaTypeId<VariantArray>())
        return v.value<VariantArray>();
    if (type == QMetaType::QVariantList)
        return VariantArray::oneDim(v.toList());
    QVariantList items;
    // VarArrayToStr tests the array bit before calling, so only the list types handled below get
    // this far; another type would give an array of length 0.
    uint32_t element = VarType::varVariant;
    if (type == QMetaType::QStringList) {
        for (const QString& s : v.toStringList())
            items.append(s);
        element = VarType::varUString;
    } else if (type == qMetaTypeId<QList<int>>()) {
        for (int i : v.value<QList<int>>())
            items.append(i);
        element = VarType::varInteger;
    } else if (type == qMetaTypeId<QList<double>>()) {
        for (double d : v.value<QList<double>>())
            items.append(d);
        element = VarType::varDouble;
    }
    return VariantArray::oneDim(items, element);
}

QString twoDigits(int n)
{
    return n < 10 ? u'0' + QString::number(n) : QString::number(n);
}

// The en-US short date pattern, a blank, the en-US long time pattern and ".zzz", with the date and
// time separators and day-half markers of the format settings in force.
QString dateText(const QDateTime& dt)
{
    const FormatSettings& fs = formatSettings();
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Hours 0 and 12 both become 12 and 14 becomes 2; the day-half marker tells the halves apart.
    const int h12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    QString ms = QString::number(t.msec()).rightJustified(3, u'0');
    // With "/", ":" and "PM" in the settings, 5 March 2024 14:07:09.045 gives "3/5/2024 2:07:09
    // PM.045". Month, day and hour are not padded, and the milliseconds follow the marker.
    return QString::number(d.month()) + fs.dateSeparator + QString::number(d.day()) + fs.dateSeparator
        + QString::number(d.year()).rightJustified(4, u'0') + u' ' + QString::number(h12) + fs.timeSeparator
        + twoDigits(t.minute()) + fs.timeSeparator + twoDigits(t.second()) + u' '
        + (t.hour() < 12 ? fs.timeAMString : fs.timePMString) + u'.' + ms;
}

QDateTime asDateTime(const QVariant& v)
{
    // Covers the types that variantTypeCode classes as varDate. A QTime goes through fromQTime
    // first so that it takes the same route as the wrapper types, and a plain date becomes the
    // start of its day.
    const int type = v.metaType().id();
    if (type == qMetaTypeId<TDateTime>())
        return toQDateTime(v.value<TDateTime>().value);
    if (type == qMetaTypeId<TDate>())
        return toQDateTime(v.value<TDate>().value);
    if (type == qMetaTypeId<TTime>())
        return toQDateTime(v.value<TTime>().value);
    if (type == QMetaType::QDate)
        return v.toDate().startOfDay();
    if (type == QMetaType::QTime)
        return toQDateTime(fromQTime(v.toTime()));
    return v.toDateTime();
}

// The standard conversion of a value that is no array, empty, null, date or error.
QString standardText(const QVariant& v)
{
    const int type = v.metaType().id();
    switch (type) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Float:
    case QMetaType::Double:
        return floatToText(v.toDouble());
    case QMetaType::QByteArray:
        return decodeText(v.toByteArray());
    // Character-sized integers are written as numbers, so a char holding 65 gives "65". Unsigned
    // kinds have their own branch below because a large 64-bit value would turn negative in
    // toLongLong.
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(v.toULongLong());
    case QMetaType::QObjectStar: {
        const QObject* o = v.value<QObject*>();
        return o ? vornClassName(o) : QString();
    }
    default:
        break;
    }
    if (type == qMetaTypeId<TColor>())
        return QString::number(v.value<TColor>().value);
    // QVariant::toString returns an empty string for a type it cannot convert.
    return v.toString();
}

} // namespace

// Goes by the stored metatype, not the content, so the string "12" stays a string. Built-in ids
// are constants and fit the switch; registered types get their ids at run time and have to be
// compared after it.
uint32_t variantTypeCode(const QVariant& v)
{
    using namespace VarType;
    if (!v.isValid())
        return varEmpty;
    const int type = v.metaType().id();
    switch (type) {
    case QMetaType::Nullptr: return varNull;
    case QMetaType::Short: return varSmallint;
    case QMetaType::Int: return varInteger;
    case QMetaType::Float: return varSingle;
    case QMetaType::Double: return varDouble;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime: return varDate;
    case QMetaType::QString:
    case QMetaType::QChar: return varUString;
    case QMetaType::QByteArray: return varString;
    case QMetaType::QObjectStar: return varDispatch;
    case QMetaType::Bool: return varBoolean;
    case QMetaType::Char:
    case QMetaType::SChar: return varShortInt;
    case QMetaType::UChar: return varByte;
    case QMetaType::UShort: return varWord;
    case QMetaType::UInt: return varLongWord;
    case QMetaType::Long:
    case QMetaType::LongLong: return varInt64;
    case QMetaType::ULong:
    case QMetaType::ULongLong: return varUInt64;
    case QMetaType::QVariantList: return varArray | varVariant;
    case QMetaType::QStringList: return varArray | varUString;
    default: break;
    }
    if (type == qMetaTypeId<TDateTime>() || type == qMetaTypeId<TDate>() || type == qMetaTypeId<TTime>())
        return varDate;
    if (type == qMetaTypeId<TColor>())
        return varInteger;
    if (type == qMetaTypeId<VariantError>())
        return varError;
    // The mask keeps flag bits in elementType out of the result; integer elements give 0x2003.
    if (type == qMetaTypeId<VariantArray>())
        return varArray | (v.value<VariantArray>().elementType & varTypeMask);
    if (type == qMetaTypeId<QList<int>>())
        return varArray | varInteger;
    if (type == qMetaTypeId<QList<double>>())
        return varArray | varDouble;
    // Pointers to QObject subclasses have metatype ids of their own, which the QObjectStar case
    // does not match; this flag catches them.
    if (v.metaType().flags() & QMetaType::PointerToQObject)
        return varDispatch;
    return varUnknown;
}

QString VariantToStr(const QVariant& v, bool withType)
{
    const uint32_t vt = variantTypeCode(v);
    QString text;
    // Array codes carry an extra bit, such as 0x200C for a list of variants, so no case of the
    // switch would match them.
    if (vt & VarType::varArray) {
        text = VarArrayToStr(v, QChar(0), QChar(13));
    } else {
        switch (vt) {
        case VarType::varEmpty:
            text = QStringLiteral("#EMPTY");
            break;
        case VarType::varNull:
            text = QStringLiteral("#NULL");
            break;
        case VarType::varDate:
            text = dateText(asDateTime(v));
            break;
        case VarType::varError:
            // Code 0x80004005 gives "Error($80004005)"; the digits are not padded, so code 5 gives
            // "Error($5)".
            text = QStringLiteral("Error($") + QString::number(v.value<VariantError>().code, 16).toUpper() + u')';
            break;
        default:
            text = standardText(v);
            break;
        }
    }
    // An int 5 gives "5{Integer}". A QString "abc" gives "abc{258}", because varUString has no
    // entry in the name table.
    if (withType)
        text += u'{' + VarTypeToString(vt) + u'}';
    return text;
}

QString VarArrayToStr(const QVariant& v, QChar sep, QChar rowSep)
{
    if (!(variantTypeCode(v) & VarType::varArray))
        return standardText(v);
    if (sep.unicode() == 0)
        sep = u',';
    const VariantArray a = asArray(v);
    QString body;
    auto row = [&](qsizetype offset, qsizetype count) {
        QString r;
        for (qsizetype i = 0; i < count; ++i) {
            if (i)
                r += sep;
            // QList::value returns an invalid QVariant past the end, so elements missing from a
            // short list appear as "#EMPTY" instead of failing.
            r += VariantToStr(a.elements.value(offset + i), false);
        }
        return r;
    };
    // An array without lengths counts as one dimension of length 0 and gives "[]".
    if (a.lengths.size() <= 1) {
        body = row(0, a.lengths.value(0));
    } else if (a.lengths.size() == 2) {
        const qsizetype rows = a.lengths.at(0);
        const qsizetype columns = a.lengths.at(1);
        // Row r starts at element r * columns. The separator goes before each row, the first
        // included, so a 2 by 2 array gives "[", then rowSep and "[1,2]", rowSep and "[3,4]", then
        // "]".
        if (rows > 0 && columns > 0)
            for (qsizetype r = 0; r < rows; ++r)
                body += rowSep + u'[' + row(r * columns, columns) + u']';
    } else {
        // From three dimensions on, only the dimension count is written, not the elements.
        body = QStringLiteral("Array Dim=") + QString::number(a.lengths.size());
    }
    return u'[' + body + u']';
}

TPsVarDataType VarTypeToPsVarDataType(uint16_t vt)
{
    // Drops the array and reference flags, so 0x2003 and 0x0003 both map to vdtInteger.
    const uint32_t base = vt & VarType::varTypeMask;
    // Codes below 21 equal their enum value, so the cast is enough. varUInt64 is 21 and ends up as
    // vdtUnsupported.
    if (base < 21)
        return TPsVarDataType(base);
    if (base == VarType::varString)
        return vdtOleStr;
    return vdtUnsupported;
}

QString VarTypeToString(uint32_t vt)
{
    // Only the bare code matches here; an array of 8-bit strings goes on and becomes "Array of
    // OleStr".
    if (vt == VarType::varString)
        return QStringLiteral("string");
    // Must come before the cast to uint16_t, which would silently cut the higher bits and name a
    // different type.
    if (vt > 0xFFFF)
        throw ERangeError(QStringLiteral("Range check error"));
    const TPsVarDataType index = VarTypeToPsVarDataType(uint16_t(vt));
    // Codes without a name show their decimal number: 0x2102 gives "Array of 258", while 0x4003
    // gives "Integer (Reference)".
    QString text = index == vdtUnsupported ? QString::number(vt & VarType::varTypeMask)
                                           : QString::fromLatin1(SPsVarDataTypes[index]);
    if (vt & VarType::varArray)
        text = QStringLiteral("Array of ") + text;
    if (vt & VarType::varByRef)
        text += QStringLiteral(" (Reference)");
    return text;
}

QString variantPlainText(const QVariant& v)
{
    // Only the value itself is tested; empty or null elements inside an array still appear as
    // "#EMPTY" and "#NULL".
    const uint32_t vt = variantTypeCode(v);
    if (vt == VarType::varEmpty || vt == VarType::varNull)
        return QString();
    return VariantToStr(v, false);
}

} // namespace vorn
