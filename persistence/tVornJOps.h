#pragma once

#include "persistence/PathFilter.h"
#include "persistence/VornJson.h"
#include "rtl/GenericLists.h"
#include "rtl/TStringList.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

namespace vorn {

class tVornJItem;
class tVornjSaver;

// The operations object of one object (or one class): the filter mode and property paths of its
// saves and loads, one item per object written or read, and an item saver made on first use.
// Owns its lists, its items and its saver. Its saves and loads run one at a time.
class tVornJOps : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool KeepList READ KeepList WRITE setKeepList)
    Q_PROPERTY(bool UseMeta READ UseMeta WRITE setUseMeta)
    Q_PROPERTY(vorn::TStringList* PropList READ PropList)
public:
    explicit tVornJOps(QObject* aaObject = nullptr);
    explicit tVornJOps(const QMetaObject* aaClass);
    ~tVornJOps() override;

    // Saves the object (the target when null) and returns its item; an empty aname names it after
    // the number of items held before. Null when there is no object. Save errors reach the caller.
    tVornJItem* json(QObject* aaObject, const QString& aname = {});
    // Reads j into the object; answers j, or an empty text for an empty j or a failure (logged).
    QString LoadFromJson(QObject* aaObject, const QString& j);
    // json, then the saver writes the item; answers an empty text.
    QString SaveObject(QObject* aaObject, const QString& afn, const QString& aname);
    // Saves every item's object again, then the saver writes all items (one file each for an
    // empty afn, else all into afn).
    void SaveAll(const QString& afn);
    // The saver reads a text, which is loaded into the object; answers it, or an empty text.
    QString LoadObject(QObject* aaObject, const QString& afn, const QString& aname);
    // The saver's LoadMeta.
    int LoadMeta(const QString& afn);

    // Property paths: ap adds one ("root." put in front unless present), apo one with a "*"
    // wildcard, apd one per property of the target's class (events left out) and answers the count.
    void ap(const QString& aPropName);
    void apo(const QString& aPropName);
    int apd();
    // Empties the item list; reset also empties the paths.
    void clear();
    void reset();

    void LogBefore(const QString& ainfo);
    void LogAfter(const QString& ainfo);

    // Paths and items.
    QString checkProp(const QString& aPropName) const;
    // slpFinal from slp: in vornjInc with the parent paths of every entry, without "root".
    const QStringList& checklist();
    // checklist, then props := slpFinal's entries.
    void MakeArray();
    tVornJItem* AddItem(const QString& aJson, QObject* aObject, const QString& aname);
    // The item of the object, appended when there is none.
    tVornJItem* GetItem(QObject* aaObject);
    // Called after AddItem has filled an item.
    virtual void AfterAdd(tVornJItem* aitem);
    tVornjSaver* GetSaver();
    QString getModes() const { return {}; }

    bool KeepList() const { return FKeepList; }
    void setKeepList(bool value) { FKeepList = value; }
    bool UseMeta() const { return FUseMeta; }
    void setUseMeta(bool value) { FUseMeta = value; }
    TStringList* PropList() const { return FPropList; }
    QObject* aObject() const { return FaObject; }
    void setaObject(QObject* value) { FaObject = value; }
    const QMetaObject* aClass() const { return FaClass; }
    TGenericObjectList* Items() const { return FItems; }
    tVornJMode mode() const { return Fmode; }
    void setMode(tVornJMode value) { Fmode = value; }
    const VornExcludePropertyListArray& props() const { return Fprops; }
    void setProps(const VornExcludePropertyListArray& value) { Fprops = value; }
    TStringList* log() const { return Flog; }
    QString UIName() const { return FUIName; }
    void setUIName(const QString& value) { FUIName = value; }
    tVornjSaver* Saver() { return GetSaver(); }
    QString modeS() const { return getModes(); }
    // The path lists, sorted with letter case ignored, without duplicates.
    const QStringList& slp() const { return m_slp; }
    const QStringList& slpFinal() const { return m_slpFinal; }

private:
    void init();

    std::recursive_mutex m_lock;
    tVornJMode Fmode = vornjEx;
    VornExcludePropertyListArray Fprops;
    QObject* FaObject = nullptr;
    TGenericObjectList* FItems = nullptr;
    tVornjSaver* fSaver = nullptr;
    TStringList* Flog = nullptr;
    bool FKeepList = true;
    bool FUseMeta = true;
    const QMetaObject* FaClass = nullptr;
    QString FUIName;
    TStringList* FPropList = nullptr;
    QStringList m_slp;
    QStringList m_slpFinal;
    QString fJson;
};

} // namespace vorn
