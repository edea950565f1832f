#include "FieldType.h"

#include "MySqlClient.h"

#include <QMetaType>

namespace vorn {

namespace {

// Column types of the MySQL client protocol.
enum MySqlType {
    MyDecimal = 0,
    MyTiny = 1,
    MyShort = 2,
    MyLong = 3,
    MyFloat = 4,
    MyDouble = 5,
    MyNull = 6,
    MyTimestamp = 7,
    MyLongLong = 8,
    MyInt24 = 9,
    MyDate = 10,
    MyTime = 11,
    MyDateTime = 12,
    MyYear = 13,
    MyNewDate = 14,
    MyVarchar = 15,
    MyBit = 16,
    MyTimestamp2 = 17,
    MyDateTime2 = 18,
    MyTime2 = 19,
    MyJson = 245,
    MyNewDecimal = 246,
    MyEnum = 247,
    MySet = 248,
    MyTinyBlob = 249,
    MyMediumBlob = 250,
    MyLongBlob = 251,
    MyBlob = 252,
    MyVarString = 253,
    MyString = 254,
    MyGeometry = 255
};

bool isUnsigned(const QSqlField& f)
{
    const int id = f.metaType().id();
    return id == QMetaType::UChar || id == QMetaType::UShort || id == QMetaType::UInt || id == QMetaType::ULongLong;
}

// Bytes that are no text: the driver gives bytes, and the character set, where known, is binary.
bool isBinary(const QSqlField& f, int charset)
{
    return f.metaType().id() == QMetaType::QByteArray && (charset < 0 || charset == kBinaryCharset);
}

} // namespace

// column type                              field type
// TINYINT(1)                               ftBoolean
// TINYINT / TINYINT UNSIGNED               ftShortint / ftByte
// SMALLINT / SMALLINT UNSIGNED, YEAR       ftSmallint / ftWord, ftSmallint
// MEDIUMINT (either sign)                  ftInteger
// INT / INT UNSIGNED / INT AUTO_INCREMENT  ftInteger / ftLongWord / ftAutoInc
// BIGINT (either sign, auto-increment too) ftLargeint
// FLOAT / DOUBLE                           ftSingle / ftFloat
// DECIMAL up to 18 digits / wider          ftBCD / ftFMTBcd
// DATE / TIME / DATETIME                   ftDate / ftTime / ftDateTime
// TIMESTAMP                                ftTimeStamp
// CHAR, VARCHAR, ENUM, SET                 ftWideString
// BINARY, VARBINARY                        ftBytes, ftVarBytes
// TINYTEXT ... LONGTEXT                    ftWideMemo
// TINYBLOB ... LONGBLOB, GEOMETRY          ftBlob
// Text with a binary collation (utf8mb4_bin, JSON) maps like other text when the column's
// character set is known; without it, like the binary type of its size.
// BIT                                      ftBytes
// NULL (a constant NULL column), others    ftUnknown
TFieldType fieldTypeOf(const QSqlField& field, int charset)
{
    switch (field.typeID()) {
    case MyTiny:
        if (field.length() == 1)
            return ftBoolean;
        return isUnsigned(field) ? ftByte : ftShortint;
    case MyShort:
        return isUnsigned(field) ? ftWord : ftSmallint;
    case MyYear:
        return ftSmallint;
    case MyInt24:
        return ftInteger;
    case MyLong:
        if (isUnsigned(field))
            return ftLongWord;
        return field.isAutoValue() ? ftAutoInc : ftInteger;
    case MyLongLong:
        return ftLargeint;
    case MyFloat:
        return ftSingle;
    case MyDouble:
        return ftFloat;
    case MyDecimal:
    case MyNewDecimal:
        // The width counts the sign and the decimal point.
        return field.length() - (field.precision() > 0 ? 2 : 1) > 18 ? ftFMTBcd : ftBCD;
    case MyDate:
    case MyNewDate:
        return ftDate;
    case MyTime:
    case MyTime2:
        return ftTime;
    case MyDateTime:
    case MyDateTime2:
        return ftDateTime;
    case MyTimestamp:
    case MyTimestamp2:
        return ftTimeStamp;
    case MyString:
        return isBinary(field, charset) ? ftBytes : ftWideString;
    case MyVarchar:
    case MyVarString:
        return isBinary(field, charset) ? ftVarBytes : ftWideString;
    case MyEnum:
    case MySet:
        return ftWideString;
    case MyTinyBlob:
    case MyMediumBlob:
    case MyLongBlob:
    case MyBlob:
        return isBinary(field, charset) ? ftBlob : ftWideMemo;
    case MyJson:
        return ftWideMemo;
    case MyGeometry:
        return ftBlob;
    case MyBit:
        return ftBytes;
    default:
        return ftUnknown;
    }
}

} // namespace vorn
