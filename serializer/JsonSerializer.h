#pragma once

// The settings serializer: plain objects to JSON and back by walking their properties. No "$type";
// properties in declaration order, base classes first; generic lists as bare arrays; enumerations
// by name; date-times as ISO 8601 UTC text.
//
// Property attributes are class infos of the class (or an ancestor):
//   Q_CLASSINFO("TNotSerializableProperty", "prop1,prop2")   the properties are not written
//   Q_CLASSINFO("TCommentProperty:prop", "comment")          a comment pair before the property
//   Q_CLASSINFO("TCustomNameProperty:prop", "name")          written and read under that name

#include "core/ClassRegistry.h"
#include "core/VornException.h"
#include "json/JSONDocument.h"
#include "rtl/TypeKinds.h"
#include "serializer/SerializerOptions.h"

#include <QHash>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vorn {

namespace serializer_internal {
struct PropEntry;
struct ClassTable;
struct JsonMember;
class MemberScan;
} // namespace serializer_internal

class EJsonSerializeError : public Exception {
public:
    using Exception::Exception;
};

class EJsonDeserializeError : public Exception {
public:
    using Exception::Exception;
};

class EJsonSerializerError : public Exception {
public:
    using Exception::Exception;
};

// The property attributes.
class TCustomAttribute {
public:
    virtual ~TCustomAttribute();
};

class TNotSerializableProperty : public TCustomAttribute {
public:
    TNotSerializableProperty() = default;
};

class TCommentProperty : public TCustomAttribute {
public:
    explicit TCommentProperty(QString aComment) : fComment(std::move(aComment)) {}
    const QString& Comment() const { return fComment; }

private:
    QString fComment;
};

class TCustomNameProperty : public TCustomAttribute {
public:
    explicit TCustomNameProperty(QString aName) : fName(std::move(aName)) {}
    const QString& Name() const { return fName; }

private:
    QString fName;
};

// The attributes attached to a property of meta's class, in declaration order.
std::vector<std::unique_ptr<TCustomAttribute>> propertyAttributes(const QMetaObject* meta, const QString& aProperty);

enum TSerializeLevel { slPublicProperty, slPublishedProperty };

// A typed value: the data, its type and kind, and the enumeration of enumerations and sets.
struct TValue {
    QVariant data;
    QMetaType type;
    TTypeKind kind = tkUnknown;
    QMetaEnum enumeration;

    TValue() = default;
    // A value of the type the variant holds.
    static TValue From(const QVariant& v);
    // A value of the given type (kind and enumeration taken from the property when given).
    static TValue Of(const QVariant& v, QMetaType type, TTypeKind kind, QMetaEnum enumeration = QMetaEnum());
    static TValue OfProperty(const QVariant& v, const QMetaProperty& p);

    bool IsEmpty() const;
    QObject* AsObject() const;
    // The unqualified type name ("TPoint" for vorn::TPoint).
    QString TypeName() const;
};


class TRttiJsonWalker {
public:
    enum TGenericListType { gtNone, gtList, gtObjectList, gtVornList, gtvornlistobject, gtvornListString };

    TRttiJsonWalker(TSerializeLevel aSerializeLevel, bool aUseEnumNames);
    ~TRttiJsonWalker();
    TRttiJsonWalker(const TRttiJsonWalker&) = delete;
    TRttiJsonWalker& operator=(const TRttiJsonWalker&) = delete;

    tSerializeroptions* O() const { return fO; }
    void setO(tSerializeroptions* o) { fO = o; }
    bool UseEnumNames() const { return fUseEnumNames; }
    void setUseEnumNames(bool v) { fUseEnumNames = v; }
    bool UseJsonCaseSense() const { return fUseJsonCaseSense; }
    void setUseJsonCaseSense(bool v) { fUseJsonCaseSense = v; }
    TSerializeLevel SerializeLevel() const { return fSerializeLevel; }
    void setSerializeLevel(TSerializeLevel v) { fSerializeLevel = v; }

    // Forgets the objects written in the current run.
    void ClearObjDone() { ObjDone.clear(); }

    // ---- writing
    std::unique_ptr<TJSONValue> SerializeObject(QObject* aObject);
    std::unique_ptr<TJSONValue> SerializeValue(const TValue& aValue);
    std::unique_ptr<TJSONArray> SerializeDynArray(const TValue& aValue, int aMaxElements);
    std::unique_ptr<TJSONValue> SerializeRecord(const TValue& aValue);

    bool IsGenericList(const QObject* aObject) const;
    bool IsGenericVornArray(const QString& aClassName) const;
    bool IsAllowedProperty(const QObject* aObject, const QString& aPropertyName) const;
    bool vornIsAllowed(QObject* aObject, const QString& aPropertyName, const QMetaProperty& aProperty,
                       const QString& aTail);
    bool VornIsRecordAllowed(const QString& aRecordType) const;
    bool vornIsFieldAllowed(const QString& aField) const;
    void LogE(const QString& aText, const QString& aDetail);
    void LogI(const QString& aText, const QString& aDetail);
    TValue GetPropertyValueFromObject(QObject* aObject, const QString& aName) const;
    TValue GetFieldValueFromRecord(const TValue& aRecord, const QString& aName) const;

    // ---- reading
    QObject* DeserializeClass(const QMetaObject* aType, const TJSONValue* aJson);
    QObject* DeserializeObject(QObject* aObject, const TJSONValue* aJson);
    QObject* DeserializeList(QObject* aObject, const QString& aName, const TJSONValue* aJson);
    void DeserializeVornArray(QObject* aObject, const TValue& aRecord, const QMetaProperty& aProperty,
                              const QString& aPropertyName, const TJSONObject* aJson);
    QObject* DeserializeProperty(QObject* aObject, const QString& aName, const QMetaProperty& aProperty,
                                 const TJSONObject* aJson);
    // An invalid (empty) variant when the text gives no value.
    QVariant DeserializeType(const QObject* aObject, TTypeKind aKind, QMetaType aType, const QMetaEnum& aEnum,
                             const QString& aValue);
    QVariant DeserializeDynArray(QMetaType aType, QObject* aObject, const TJSONArray* aJsonArray);
    QVariant DeserializeRecord(const TValue& aRecord, QObject* aObject, const TJSONObject* aJson);
    QObject* CreateInstance(const QMetaObject* aClass);
    const TJSONValue* GetJsonPairValueByName(const TJSONObject* aJson, const QString& aName) const;
    const TJSONPair* GetJsonPairByName(const TJSONObject* aJson, const QString& aName) const;
    TGenericListType GetGenericListType(const QObject* aObject) const;
    // IsAllowedProperty for an object that is or is not a list.
    static bool isAllowedName(bool isList, const QString& name);

    // ---- reading straight from the pull reader
    // Fills the object from JSON bytes whose root is an object, as JsonToObject does through the
    // document model: text that does not parse raises "Not a valid Json" before anything is set.
    void DeserializeObjectText(QObject* aObject, const QByteArray& bytes);

private:
    using MemberScan = serializer_internal::MemberScan;
    using JsonMember = serializer_internal::JsonMember;
    const JsonMember* findMember(const MemberScan& scan, const QString& aName, bool exact) const;
    const JsonMember* findMember(const MemberScan& scan, const QString& aName, std::uint64_t key, bool exact) const;
    void fillObject(QObject* aObject, const MemberScan& scan, const QByteArray& bytes);
    void streamProperties(QObject* aObject, const serializer_internal::ClassTable& table, const MemberScan& scan,
                          const QByteArray& bytes);
    void streamProperty(QObject* aObject, const JsonMember* m, const serializer_internal::PropEntry& e,
                        const QMetaEnum& enumeration, const QByteArray& bytes);
    bool allowedToRead(QObject* aObject, const serializer_internal::PropEntry& e, bool info, signed char& known);
    const serializer_internal::ClassTable& streamTable(const QMetaObject* meta);
    void writeStreamed(QObject* aObject, const serializer_internal::PropEntry& e, QVariant& v);
    QObject* makeItem(const QMetaObject* aClass, ClassRegistry::Maker& maker);
    void streamList(QObject* aObject, const QString& aName, const MemberScan* object, const JsonMember* value,
                    const QByteArray& bytes);
    std::unique_ptr<TJSONValue> serializeProperties(QObject* aObject, QString& inHand);

    bool vornIsAllowed(QObject* aObject, const QString& aPropertyName, const QMetaProperty& aProperty,
                       const QString& aTail, TTypeKind aKind);
    QObject* deserializeProperty(QObject* aObject, const QString& aName, const QMetaProperty& aProperty, TTypeKind kind,
                                 const QMetaEnum& enumeration, const TJSONObject* aJson);
    void deserializePropertyValue(QObject* aObject, const QMetaProperty& aProperty, TTypeKind kind,
                                  const QMetaEnum& enumeration, const TJSONValue* value);
    std::unique_ptr<TJSONArray> serializeListItems(QObject* aObject);
    void deserializeProperties(QObject* aObject, const TJSONObject* aJson);
    static TValue currentValue(QObject* aObject, const serializer_internal::PropEntry& e);
    QObject* nestedTarget(QObject* aObject, const serializer_internal::PropEntry& e, const TValue& current);
    void assignProperty(QObject* aObject, const QMetaProperty& aProperty, const QVariant& v);
    bool logInfo() const { return fO && fO->LogInfo(); }

    TSerializeLevel fSerializeLevel;
    bool fUseEnumNames;
    bool fUseJsonCaseSense = false;
    QSet<const QObject*> ObjDone;
    tSerializeroptions* fO = nullptr;
    QString co;
    QHash<const QObject*, QString> OT;
    // Answers of vornIsAllowed kept for one read (see allowedToRead).
    std::unordered_map<const serializer_internal::ClassTable*, std::vector<signed char>> fAllowed;
    // The class table last looked up while reading (tables live to the end of the process).
    const QMetaObject* fTableMeta = nullptr;
    const serializer_internal::ClassTable* fTable = nullptr;
    // Objects being written right now: a cycle is cut even when Unique is off.
    QSet<const QObject*> inProgress;
};

// The serializer interface of the settings files.
class ISerializer {
public:
    virtual ~ISerializer();
    virtual QObject* JsonToObject(QObject* aObject, const QString& aJson) = 0;
    virtual QObject* JsonToObject(const QMetaObject* aType, const QString& aJson) = 0;
    virtual QString ObjectToJson(QObject* aObject, bool aIndent) = 0;
    virtual QString ValueToJson(const TValue& aValue, bool aIndent) = 0;
};

class TJsonSerializer : public ISerializer {
public:
    TJsonSerializer(TSerializeLevel aSerializeLevel, bool aUseEnumNames);
    ~TJsonSerializer() override;

    // The options in force (the walker's); a set object stays the caller's.
    tSerializeroptions* O() const { return fRTTIJson->O(); }
    void setO(tSerializeroptions* o) { fRTTIJson->setO(o); }
    TSerializeLevel SerializeLevel() const { return fSerializeLevel; }
    void setSerializeLevel(TSerializeLevel v);
    bool UseEnumNames() const { return fUseEnumNames; }
    void setUseEnumNames(bool v);
    bool UseJsonCaseSense() const { return fUseJsonCaseSense; }
    void setUseJsonCaseSense(bool v);
    TRttiJsonWalker& walker() { return *fRTTIJson; }

    // Escaped text (also left in the options' JS), indented when asked. A nil object raises.
    QString ObjectToJson(QObject* aObject, bool aIndent) override;
    // Plain text, indented when asked; the settings files are written in this form.
    QString ObjectToJsonString(QObject* aObject, bool aIndent);
    std::unique_ptr<TJSONValue> ObjectToJsonObject(QObject* aObject);
    QString ValueToJson(const TValue& aValue, bool aIndent) override;
    QString ValueToJsonString(const TValue& aValue, bool aIndent);

    // Fills the object from the text and answers it.
    QObject* JsonToObject(QObject* aObject, const QString& aJson) override;
    // A new object of the class filled from the text (the caller owns it); null for "{}".
    QObject* JsonToObject(const QMetaObject* aType, const QString& aJson) override;
    // The text is parsed as an object, but there is no record type to fill: an empty value.
    TValue JsonToValue(const QString& aJson);

private:
    TSerializeLevel fSerializeLevel;
    bool fUseEnumNames;
    bool fUseJsonCaseSense = false;
    std::unique_ptr<TRttiJsonWalker> fRTTIJson;
    std::unique_ptr<tSerializeroptions> fDefaultOptions;
    tSerializeroptions* fO = nullptr;
};

// ISO 8601 text of days since 1899-12-30 taken as UTC: "yyyy-mm-ddThh:nn:ss.zzzZ".
QString DateTimeToJsonDate(double value);
// The inverse; accepts the date alone, minutes, seconds and milliseconds optional, "Z" optional.
// False for text that is no such date.
bool JsonDateToDateTime(QStringView text, double& value);

} // namespace vorn
