#pragma once

#include "rtl/TypeKinds.h"
#include "persistence/PathFilter.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

namespace vorn {

class TCollectionItem;
class TGenericDoubleList;
class TGenericIntegerList;
class TGenericObjectDictionary;
class TGenericObjectList;
class TGenericStringList;
class TStrings;
class VornJSONReader;
class VornJSONWriter;

using VornObjectArray = QList<QObject*>;
using VornObjectList = TGenericObjectList;
using VornStringList = TGenericStringList;
using VornIntegerList = TGenericIntegerList;
using VornDoubleList = TGenericDoubleList;
using VornObjectDictionary = TGenericObjectDictionary;

using VornWriterCustomWritePropertyEvent = std::function<void(QObject* AObject, const QString& APropertyName,
    TTypeKind APropertyKind, VornJSONWriter* AWriter, bool& ACanWrite)>;
using VornWriterCustomIsAssignablePropertyEvent =
    std::function<void(QObject* AObject, const QString& APropertyName, bool& AIsAssignable)>;
using VornReaderCustomReadPropertyEvent = std::function<void(QObject* AObject, const QString& APropertyName,
    TTypeKind APropertyKind, VornJSONReader* AReader, bool& ACanRead)>;

// Optional interfaces an object, a list or the reference resolver may implement.

// Vetoes single properties of the object being written or read (default mode only).
class IVornPersistence {
public:
    virtual ~IVornPersistence() = default;
    virtual void SaveSettingsToFile(const QString& AFileName) = 0;
    virtual void LoadSettingsFromFile(const QString& AFileName) = 0;
    virtual void SaveSettingsToStream(QIODevice* AStream) = 0;
    virtual void LoadSettingsFromStream(QIODevice* AStream) = 0;
    virtual bool CanSaveProperty(QObject* AObject, const QString& APropertyName, TTypeKind APropertyKind) = 0;
    virtual bool CanLoadProperty(QObject* AObject, const QString& APropertyName, TTypeKind APropertyKind) = 0;
};

// Creates the nested objects the reader meets.
class IVornBasePersistenceIO {
public:
    virtual ~IVornBasePersistenceIO() = default;
    virtual QObject* CreateObject(const QString& AClassName, const QMetaObject* ABaseClass) = 0;
};

// Stores objects of some classes as reference texts and resolves them after reading.
class IVornPersistenceIO : public IVornBasePersistenceIO {
public:
    virtual bool NeedsObjectReference(const QMetaObject* AClass) = 0;
    virtual QString GetObjectReference(QObject* AObject) = 0;
    virtual QObject* FindObject(const QString& AReference) = 0;
    virtual void FixOwners(QObject* AObject, QObject* AList) = 0;
};

// The class of a list's items.
class IVornBaseListIO {
public:
    virtual ~IVornBaseListIO() = default;
    virtual const QMetaObject* GetItemClass() = 0;
};

// Adds the item for a read object to a collection.
class IVornBaseCollectionIO {
public:
    virtual ~IVornBaseCollectionIO() = default;
    virtual TCollectionItem* AddItem(QObject* AObject) = 0;
};

// What the writer and reader need of one published property, computed once per class.
struct VornPropInfo {
    QMetaProperty property;
    QString name;
    QByteArray typeName;
    TTypeKind kind = tkUnknown;
    bool readable = false; // false: write-only
    bool writable = false; // false: read-only
    bool isColor = false;  // tkInteger named TColor, TAlphaColor or TGraphicsColor
    bool isBoolean = false;
    bool isFontSize = false; // "Size" of a TFont
    int metaTypeId = 0;
    int index = -1; // absolute property index, for QMetaObject::metacall
    const QMetaObject* declaredClass = nullptr; // tkClass
};

// What every object of one class needs: the class name, its traits and its published properties
// in the order they are written. Cached for the process.
struct VornClassInfo {
    enum Shape : quint8 {
        shObject,
        shGenericStringList,
        shGenericIntegerList,
        shGenericDoubleList,
        shGenericObjectList,
        shGenericDictionary,
        shList,
        shCollection,
        shBitmap,
        shStrings
    };

    const QMetaObject* meta = nullptr;
    QString className;
    Shape shape = shObject;     // the first matching rule of the format, as written
    Shape readShape = shObject; // the same, as read
    bool isComponent = false;
    bool isFont = false;
    // Sorted by name, ASCII letters compared as upper case.
    QList<VornPropInfo> properties;
    // Exact name, then lower-cased name -> index into properties.
    QHash<QString, int> byName;
    QHash<QString, int> byFoldedName;

    const VornPropInfo* find(const QString& name) const;
};

const VornClassInfo& vornClassInfo(const QMetaObject* meta);

// Holds the persistence's settings for the calling thread while it lives: on this thread the
// class-name key, root object, IO reference, exclude list and gExcludeComponents are read from and
// written to the scope's copy, seeded with the values in force when it opened; other threads keep
// seeing the process-wide values. Scopes nest; each must close on the thread that opened it.
class VornPersistenceScope {
public:
    VornPersistenceScope();
    ~VornPersistenceScope();
    VornPersistenceScope(const VornPersistenceScope&) = delete;
    VornPersistenceScope& operator=(const VornPersistenceScope&) = delete;

private:
    friend class VornPersistence;
    VornPersistenceScope* m_outer;
    QString m_classTypeVariable;
    QObject* m_rootObject = nullptr;
    QObject* m_ioReference = nullptr;
    VornExcludePropertyListArray m_excludeProperties;
    bool m_excludeComponents = false;
};

// The object persistence: type tests, process-wide settings, saves and loads in the default mode,
// and, per instance, one filtered save or load with its trace and the paths it wrote.
class VornPersistence {
public:
    VornPersistence();
    ~VornPersistence();
    VornPersistence(const VornPersistence&) = delete;
    VornPersistence& operator=(const VornPersistence&) = delete;

    // --- Type tests and property information (class names compared exactly).
    static TTypeKind GetPropInfoType(const QMetaProperty& APropInfo);
    static QString GetPropInfoName(const QMetaProperty& APropInfo);
    static bool IsWriteOnly(const QMetaProperty& APropInfo);
    static bool IsReadOnly(const QMetaProperty& APropInfo);
    // For an object property holding o: with gExcludeComponents, o is null or a component;
    // otherwise o is null.
    static bool IsAssignableProperty(QObject* AObject, const QMetaProperty& APropInfo);
    static bool IsColor(const QString& ATypeName);
    static bool IsStrokeKind(const QString& ATypeName);
    static bool IsFillKind(const QString& ATypeName);
    static bool IsDate(const QString& ATypeName);
    static bool IsDateTime(const QString& ATypeName);
    static bool IsTime(const QString& ATypeName);
    static bool IsGenericList(const QMetaObject* AClass, const QString& AType = QString());
    static bool IsGenericDictionary(const QMetaObject* AClass);
    static bool IsCollection(const QMetaObject* AClass);
    static bool IsComponent(const QMetaObject* AClass);
    static bool IsControl(const QMetaObject* AClass);
    static bool IsList(const QMetaObject* AClass);
    static bool IsDescendingClass(const QMetaObject* AClass, const QStringList& ANames);
    static bool IsBitmap(const QMetaObject* AClass);
    static bool IsStrings(const QMetaObject* AClass);

    static QString GetPropInfoTypeName(const QMetaProperty& APropInfo);
    // The declared class of an object property; null for other kinds.
    static const QMetaObject* GetPropInfoDataTypeInfoClassType(const QMetaProperty& APropInfo);
    // The name of an enumeration value of the property's type.
    static QString GetEnumName(const QMetaProperty& APropInfo, int AValue);
    // Appends the names of the values of an enumeration or set property's type, lowest first.
    static void GetEnumValues(TStrings* AValues, const QMetaProperty& APropInfo);

    // A new object of the registered class AClassName (constructor and after-construction step).
    // Raises EVornReaderException "Type "%s" not found" or "Type "%s" does not inherit from %s".
    static QObject* CreateObject(const QString& AClassName, const QMetaObject* BaseClass = nullptr);

    // --- Process-wide settings (the thread's VornPersistenceScope while one is open).
    // Name of the class-name member, "$type"; empty: written without it, read without requiring it.
    static QString ClassTypeVariable();
    static void SetClassTypeVariable(const QString& value);
    // Events are written and read by the handler names of this object's class; when it is a
    // component, nil object properties are read by component name from it.
    static QObject* RootObject();
    static void SetRootObject(QObject* value);
    // The reference resolver; consulted when it implements IVornPersistenceIO or IVornBasePersistenceIO.
    static QObject* IOReference();
    static void SetIOReference(QObject* value);
    // Property names left out in the default mode.
    static VornExcludePropertyListArray ExcludeProperties();
    static void SetExcludeProperties(const VornExcludePropertyListArray& value);
    static VornWriterCustomWritePropertyEvent OnCustomWriteProperty();
    static void SetOnCustomWriteProperty(VornWriterCustomWritePropertyEvent handler);
    static VornReaderCustomReadPropertyEvent OnCustomReadProperty();
    static void SetOnCustomReadProperty(VornReaderCustomReadPropertyEvent handler);
    // Whether component-valued properties are written and read by component name. Every writer's
    // construction clears it; every writer's and reader's ExcludeComponents setter stores it.
    static bool gExcludeComponents();
    static void SetGExcludeComponents(bool value);

    // --- Saves and loads in the default mode. The decimal separator is "." and the thousands
    // separator "," for the duration, on the calling thread only.
    static void SaveSettingsToStream(QObject* AObject, QIODevice* AStream);
    static void SaveSettingsToFile(QObject* AObject, const QString& AFileName);
    static void LoadSettingsFromStream(QObject* AObject, QIODevice* AStream);
    static void LoadSettingsFromFile(QObject* AObject, const QString& AFileName);
    static void DoCustomWriteProperty(QObject* AObject, const QString& APropertyName, TTypeKind APropertyKind,
        VornJSONWriter* AWriter, bool& ACanWrite);
    static void DoCustomReadProperty(QObject* AObject, const QString& APropertyName, TTypeKind APropertyKind,
        VornJSONReader* AReader, bool& ACanRead);

    // --- Filtered save and load. Both return a new list, owned by the caller, with a copy of the
    // trace lines collected so far; after a save, proplist() holds the paths written.
    TStringList* PelmSaveSettingsToStream(QObject* AObject, int amode, const VornExcludePropertyListArray& aProps,
        bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps, QIODevice* AStream);
    TStringList* PelmLoadSettingsFromStream(QObject* AObject, int amode, const VornExcludePropertyListArray& aProps,
        bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps, QIODevice* AStream);

    // Trace receiver: appends text to logtext while log is set.
    void dolog(const QString& AText);

    TStringList* proplist() { return &m_proplist; }
    bool log() const { return m_log; }
    void setLog(bool value) { m_log = value; }
    // The trace lines collected so far; null before the first.
    TStringList* logtext() const { return m_logtext.get(); }

private:
    TStringList m_proplist;
    bool m_log = false;
    std::unique_ptr<TStringList> m_logtext;
};

// Colour text: "#RRGGBB" from a TColor (a negative system colour is resolved first).
QString ColorToHTMLEx(qint32 color);
// "#RRGGBB" (the first character is not examined) to red + green * 256 + blue * 65536.
qint32 HTMLToColorEx(QStringView text);
// Value of a two-digit hexadecimal text, either letter case; fewer than two characters give 0.
int HexVal(QStringView text);
quint8 GetColorRed(qint32 color);
quint8 GetColorGreen(qint32 color);
quint8 GetColorBlue(qint32 color);

// The item class name of a generic list class name: "TObjectList<A.B.TItem>" -> "TItem"; empty
// without "<" and ">".
QString pelmCleanClass(const QString& AClassName);

} // namespace vorn
