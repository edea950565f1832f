#pragma once

#include "core/VornException.h"
#include "persistence/PathFilter.h"
#include "json/VornJSONReader.h"
#include "persistence/VornPersistence.h"

#include <QList>
#include <QMetaProperty>
#include <QString>

#include <memory>
#include <vector>

class QIODevice;

namespace vorn {

// A malformed object descriptor or an unusable class name.
class EVornReaderException : public Exception {
public:
    using Exception::Exception;
};

// A reference text read in place of an object, resolved by VornReader::SolveReferences.
class VornObjectReference {
public:
    VornObjectReference(QObject* AInstance, const QMetaProperty& AProp, const QString& AId);
    QObject* Instance;
    QMetaProperty Prop;
    QString Id;
};

// Reads object-JSON text into existing objects, creating the nested objects of lists,
// collections and dictionaries by their registered class names. Optionally filters by path.
class VornReader {
public:
    // Copies the device's content from its current position (normally its start).
    explicit VornReader(QIODevice* AStream);
    explicit VornReader(const QByteArray& AText);
    ~VornReader();
    VornReader(const VornReader&) = delete;
    VornReader& operator=(const VornReader&) = delete;

    VornJSONReader* JSONReader() { return &FReader; }

    // These three also set the process-wide settings.
    QObject* IOReference() const { return FIOReference; }
    void SetIOReference(QObject* value);
    QObject* RootObject() const { return FRootObject; }
    void SetRootObject(QObject* value);
    const VornExcludePropertyListArray& ExcludeProperties() const { return FExcludeProperties; }
    void SetExcludeProperties(const VornExcludePropertyListArray& value);

    VornReaderCustomReadPropertyEvent OnCustomReadProperty;
    VornWriterCustomIsAssignablePropertyEvent OnCustomIsAssignableProperty;

    const tVornjLogEvent& onlog() const { return m_filter.onLog; }
    void SetOnlog(tVornjLogEvent value) { m_filter.onLog = std::move(value); }
    bool log() const { return m_filter.log; }
    void SetLog(bool value) { m_filter.log = value; }
    bool logOnlyExcluded() const { return m_filter.logOnlyExcluded; }
    void SetLogOnlyExcluded(bool value) { m_filter.logOnlyExcluded = value; }
    VornExcludePropertyListArray& IncProps() { return m_filter.incProps; }
    const TStringList& WildIncs() const { return m_filter.wildIncs(); }
    VornExcludePropertyListArray& ExProps() { return m_filter.exProps; }
    bool ExcludeComponents() const { return FExcludeComponents; }
    // Also sets gExcludeComponents; traces "Exclude Components TRUE" / "... FALSE".
    void SetExcludeComponents(bool value);
    bool ExcludeEvents() const { return m_filter.excludeEvents(); }
    void SetExcludeEvents(bool value) { m_filter.setExcludeEvents(value); }
    bool logevents() const { return m_filter.logEvents; }
    void SetLogevents(bool value) { m_filter.logEvents = value; }
    int mode() const { return m_filter.mode(); }
    void SetMode(int value) { m_filter.setMode(value); }

    // Fills AObject from the text. In modes 1 and 2 builds the wildcard prefixes first.
    void Read(QObject* AObject);
    // A new object of the class the text names, AClass or a descendant; the caller owns it.
    QObject* Read(const QMetaObject* AClass);
    // New objects from the array in the member AName of one object; the other members are
    // skipped and the object's closing bracket is left unread. The caller owns them.
    VornObjectArray ReadArray(const QString& AName);
    // Sets each property read as a reference to the resolver's object for it.
    void SolveReferences();

    void doLog(const QString& AText) const { m_filter.DoLog(AText); }

    // The reader's filter operations.
    void GetWildIncs() { m_filter.GetWildIncs(); }
    bool CheckWild(const QString& APath) { return m_filter.CheckWild(APath); }

private:
    void init();
    void ReadObject(QObject* AObject);
    void ReadSingleObject(QObject* AObject);
    void ReadExistingObject(QObject* AObject);
    // skipped: when given, an object of a class that cannot be made is reported, its members
    // are passed over and *skipped is set; otherwise the error passes on.
    QObject* ReadSingleObject(const QMetaObject* AClass, bool* skipped = nullptr);
    void ReadClassMember();
    void ReadProperties(QObject* AObject);
    void ReadProperty(QObject* AObject, const VornPropInfo& prop, IVornPersistence* veto);
    void ReadClassProperty(QObject* AObject, const VornPropInfo& prop);
    void ReadPropInfoValue(QObject* AObject, const VornPropInfo& prop);
    void ReadGenericStringList(QObject* AList);
    void ReadGenericIntegerList(QObject* AList);
    void ReadGenericDoubleList(QObject* AList);
    void ReadGenericObjectList(QObject* AList);
    void ReadGenericDictionary(QObject* ADictionary);
    void ReadList(QObject* AList);
    void ReadCollection(QObject* ACollection);
    void ReadBitmap(QObject* APicture);
    void ReadStrings(QObject* AStrings);
    void ReadShape(QObject* AObject, int shape);
    const QMetaObject* listItemClass(QObject* AList) const;
    void fixOwners(QObject* AObject, QObject* AList);
    // Leaves open levels above depth, then passes over a member value not yet taken.
    void skipRest(int depth, bool pendingValue);

    VornJSONReader FReader;
    std::vector<std::unique_ptr<VornObjectReference>> FReferences;
    QObject* FIOReference = nullptr;
    QObject* FRootObject = nullptr;
    VornExcludePropertyListArray FExcludeProperties; // the process-wide list, taken at each Write/Read
    bool FExcludeComponents = false;
    VornPathFilter m_filter{VornPathFilter::ReaderSide};
    QString m_classTypeVariable; // taken from the process-wide setting at each Read
    QString m_text;              // texts read only to be passed over
};

} // namespace vorn
