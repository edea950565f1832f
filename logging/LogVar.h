#pragma once

#include <QList>
#include <QMetaEnum>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "core/VornException.h"

#include <cstdint>

namespace vorn {

// A value outside the range its target allows.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// Type codes of variant values (the OLE Automation numbering).
namespace VarType {
constexpr uint32_t varEmpty = 0x0000;
constexpr uint32_t varNull = 0x0001;
constexpr uint32_t varSmallint = 0x0002;
constexpr uint32_t varInteger = 0x0003;
constexpr uint32_t varSingle = 0x0004;
constexpr uint32_t varDouble = 0x0005;
constexpr uint32_t varCurrency = 0x0006;
constexpr uint32_t varDate = 0x0007;
constexpr uint32_t varOleStr = 0x0008;
constexpr uint32_t varDispatch = 0x0009;
constexpr uint32_t varError = 0x000A;
constexpr uint32_t varBoolean = 0x000B;
constexpr uint32_t varVariant = 0x000C;
constexpr uint32_t varUnknown = 0x000D;
constexpr uint32_t varDecimal = 0x000E;
constexpr uint32_t varShortInt = 0x0010;
constexpr uint32_t varByte = 0x0011;
constexpr uint32_t varWord = 0x0012;
constexpr uint32_t varLongWord = 0x0013;
constexpr uint32_t varInt64 = 0x0014;
constexpr uint32_t varUInt64 = 0x0015;
constexpr uint32_t varString = 0x0100; // 8-bit string
constexpr uint32_t varUString = 0x0102; // Unicode string
constexpr uint32_t varTypeMask = 0x0FFF;
constexpr uint32_t varArray = 0x2000;
constexpr uint32_t varByRef = 0x4000;
} // namespace VarType

// An error value of a variant, carrying its 32-bit code.
struct VariantError {
    uint32_t code = 0;
};

// A variant array of one or more dimensions, elements stored row-major (last index fastest).
struct VariantArray {
    uint32_t elementType = VarType::varVariant;
    QList<qsizetype> lengths;  // per dimension
    QList<qsizetype> lowBounds; // per dimension; 0 when missing
    QVariantList elements;

    static VariantArray oneDim(const QVariantList& values, uint32_t elementType = VarType::varVariant);
    static VariantArray twoDim(const QList<QVariantList>& rows, uint32_t elementType = VarType::varVariant);
};

enum TPsVarDataType {
    vdtDefault, vdtNull, vdtSmallint, vdtInteger, vdtSingle, vdtDouble, vdtCurrency, vdtDate, vdtOleStr,
    vdtDispatch, vdtError, vdtBoolean, vdtVariant, vdtUnknown, vdtDecimal, vdtUndefined, vdtShortint, vdtByte,
    vdtWord, vdtLongWord, vdtInt64, vdtUnsupported
};

// Texts of TPsVarDataType, by index.
extern const char* const SPsVarDataTypes[22];

// The type code of a value: decides for every Qt type which variant kind it stands for.
uint32_t variantTypeCode(const QVariant& v);

// Log text of any value; with withType the text is followed by "{" type name "}".
QString VariantToStr(const QVariant& v, bool withType = false);

// Text of an array value; sep 0 stands for the en-US list separator ",".
QString VarArrayToStr(const QVariant& v, QChar sep = QChar(0), QChar rowSep = QChar(13));

// Name of a type code; a code above 0xFFFF raises ERangeError.
QString VarTypeToString(uint32_t vt);

TPsVarDataType VarTypeToPsVarDataType(uint16_t vt);

// The plain text of a value as the loggers send it: empty for an empty or null value.
QString variantPlainText(const QVariant& v);

// The declared name of an enumeration value (a Q_ENUM).
template <class T>
struct tVornC {
    static QString EnumerationToString(T value)
    {
        return QString::fromLatin1(QMetaEnum::fromType<T>().valueToKey(int(value)));
    }
};

} // namespace vorn

Q_DECLARE_METATYPE(vorn::VariantError)
Q_DECLARE_METATYPE(vorn::VariantArray)
