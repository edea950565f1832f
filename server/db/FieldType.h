#pragma once

#include <QSqlField>
#include <QString>

namespace vorn {

// Data types of result columns. A type's number is its position here, counted from 0.
enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle
};

// The data type of a column of a MySQL/MariaDB result, from the column type the QMYSQL driver
// reports (QSqlField::typeID), its value type, width and auto-increment flag. charset is the
// column's character set number when known (-1 when not): the driver hands text with a binary
// collation over as bytes, and only the character set tells it from true binary data.
TFieldType fieldTypeOf(const QSqlField& field, int charset = -1);

} // namespace vorn
