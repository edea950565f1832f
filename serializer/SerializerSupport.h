#pragma once

// What the settings serializer's walker shares between its files: the per-class property tables,
// value conversions, the list kinds and the date texts.

#include "serializer/JsonSerializer.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTime>

#include <cstdint>
#include <vector>

namespace vorn::serializer_internal {

// The run time's invalid type cast.
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception(QStringLiteral("Invalid class typecast")) {}
};

// ---- per-class property tables

struct PropEntry {
    QMetaProperty p;
    QString name;       // declared name
    QString outName;    // custom name, else the declared name
    QString comment;    // comment attribute text
    bool hasComment = false;
    bool notSerializable = false;
    bool published = true;
    bool vornArray = false; // a record whose type name starts with "TVornArray"
    bool isList = false;    // named "List"
    bool allowedName[2] = {true, true}; // isAllowedName for an object that is no list / is a list
    bool writable = false;
    TTypeKind kind = tkUnknown;
    QMetaEnum enumeration;
    QMetaType type;             // the property's type
    int index = -1;             // its index in the class's meta object
    std::uint64_t outKey = 0;   // nameKey(outName)
};

// A hash of a name with the letters a-z taken as upper case: names equal when case is ignored
// have equal keys.
inline std::uint64_t nameKey(QStringView name)
{
    std::uint64_t h = 0xCBF29CE484222325ull ^ std::uint64_t(name.size());
    for (const QChar c : name) {
        char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            u -= 32;
        h = (h ^ u) * 0x100000001B3ull;
    }
    return h;
}

struct ClassTable {
    std::vector<PropEntry> props;
    bool genericList = false; // the class name starts with "TObjectList", "TList" or "TVornList"
};

// "vorn::TPoint" -> "TPoint"; template arguments keep their own qualification.
QString unqualified(const char* name);
// The table of a class, made on first use and kept to the end of the process.
const ClassTable& classTable(const QMetaObject* meta);

// ---- values

QMetaEnum enumOfType(QMetaType type);
qint64 ordinalOf(const QVariant& v);
// A variant of an enumeration or set type holding the ordinal.
QVariant ordinalVariant(QMetaType type, qint64 ordinal);
double floatOf(const QVariant& v);
QVariant floatVariant(QMetaType type, double d);
QString textOf(const QVariant& v);
QString dequoted(const QString& s);
bool parseInt64(QStringView text, qint64& value);
// The escaped JSON text of a scalar; numbers, booleans and null are their value text.
QString escapedText(const TJSONValue* v);
QString typeNameOf(QMetaType type);
bool startsWithCS(const QString& s, const char* prefix);

// ---- dates

QList<int> digitGroups(QStringView text);
bool parseDateText(QStringView text, const QString& format, double& value);
bool parseTimeText(QStringView text, double& value);

// ---- list objects

enum class ListKind { None, Objects, Strings, Integers, Doubles };

ListKind listKindOf(QObject* o);
// The item class of a list of objects: the one the list declares, else the one its class name
// "TObjectList<Unit.TItem>" names.
const QMetaObject* listItemClass(QObject* list);

} // namespace vorn::serializer_internal
