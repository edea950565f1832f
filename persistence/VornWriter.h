#pragma once

#include "persistence/PathFilter.h"
#include "json/VornJSONWriter.h"
#include "persistence/VornPersistence.h"

#include <QString>

class QIODevice;

namespace vorn {

// Writes one object in the object-JSON format through a VornJSONWriter: "$type" first, then the
// published properties sorted by name, each by its kind; lists, collections, string lists,
// pictures and dictionaries as their own shapes. Optionally filters properties by path.
class VornWriter {
public:
    // The text reaches the device (at its current position) or the byte array when the writer
    // is destroyed. Construction clears gExcludeComponents.
    explicit VornWriter(QIODevice* AStream);
    explicit VornWriter(QByteArray* ATarget);
    ~VornWriter();
    VornWriter(const VornWriter&) = delete;
    VornWriter& operator=(const VornWriter&) = delete;

    VornJSONWriter* JSONWriter() { return &FWriter; }

    // These three also set the process-wide settings.
    QObject* IOReference() const { return FIOReference; }
    void SetIOReference(QObject* value);
    QObject* RootObject() const { return FRootObject; }
    void SetRootObject(QObject* value);
    const VornExcludePropertyListArray& ExcludeProperties() const { return FExcludeProperties; }
    void SetExcludeProperties(const VornExcludePropertyListArray& value);

    VornExcludePropertyListArray& IncProps() { return m_filter.incProps; }
    VornExcludePropertyListArray& ExProps() { return m_filter.exProps; }
    const TStringList& WildIncs() const { return m_filter.wildIncs(); }

    VornWriterCustomWritePropertyEvent OnCustomWriteProperty;
    VornWriterCustomIsAssignablePropertyEvent OnCustomIsAssignableProperty;

    bool ExcludeComponents() const { return FExcludeComponents; }
    // Also sets gExcludeComponents; traces "Exclude Components TRUE" / "... FALSE".
    void SetExcludeComponents(bool value);
    bool ExcludeEvents() const { return m_filter.excludeEvents(); }
    // Traces "Exclude Events TRUE" / "... FALSE".
    void SetExcludeEvents(bool value) { m_filter.setExcludeEvents(value); }
    bool Log() const { return m_filter.log; }
    void SetLog(bool value) { m_filter.log = value; }
    bool LogOnlyExcluded() const { return m_filter.logOnlyExcluded; }
    void SetLogOnlyExcluded(bool value) { m_filter.logOnlyExcluded = value; }
    bool LogEvents() const { return m_filter.logEvents; }
    void SetLogEvents(bool value) { m_filter.logEvents = value; }
    TStringList* LogText() { return &fLogText; }
    int Mode() const { return m_filter.mode(); }
    // Traces the mode text for 0, 1 and 2.
    void SetMode(int value) { m_filter.setMode(value); }
    bool DoPropList() const { return m_filter.doPropList; }
    void SetDoPropList(bool value) { m_filter.doPropList = value; }
    TStringList* PropList() { return &m_filter.propList; }
    const tVornjLogEvent& onLog() const { return m_filter.onLog; }
    void SetOnLog(tVornjLogEvent value) { m_filter.onLog = std::move(value); }

    // Writes AObject (null as null). In modes 1 and 2 builds the wildcard prefixes first.
    void Write(QObject* AObject);
    // One object with the single member AName holding the objects as an array.
    void WriteArray(const QString& AName, const VornObjectArray& AArray);

    void DoLog(const QString& AText) const { m_filter.DoLog(AText); }

private:
    void init();
    void WriteObject(QObject* AObject);
    void WriteSingleObject(QObject* AObject);
    void WriteProperties(QObject* AObject, const VornClassInfo& info);
    void WriteProperty(QObject* AObject, const VornPropInfo& prop, IVornPersistence* veto);
    void WriteClassProperty(QObject* AObject, const VornPropInfo& prop);
    void WritePropInfoValue(QObject* AObject, const VornPropInfo& prop);
    void WriteGenericStringList(QObject* AList);
    void WriteGenericIntegerList(QObject* AList);
    void WriteGenericDoubleList(QObject* AList);
    void WriteGenericObjectList(QObject* AList);
    void WriteGenericDictionary(QObject* ADictionary);
    void WriteList(QObject* AList);
    void WriteCollection(QObject* ACollection);
    void WriteBitmap(QObject* APicture);
    void WriteStrings(QObject* AStrings);

    VornJSONWriter FWriter;
    QObject* FIOReference = nullptr;
    QObject* FRootObject = nullptr;
    VornExcludePropertyListArray FExcludeProperties; // the process-wide list, taken at each Write/Read
    bool FExcludeComponents = false;
    TStringList fLogText;
    VornPathFilter m_filter{VornPathFilter::WriterSide};
    QString m_classTypeVariable; // taken from the process-wide setting at each Write
};

} // namespace vorn
