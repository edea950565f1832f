#pragma once

// The options of one serializer run: exclusion lists, log switches, the run's log and the text
// of the last result.

#include "rtl/TPersistent.h"
#include "rtl/TStringList.h"

#include <QPointer>
#include <QString>

namespace vorn {

// A sorted list of names that ignores letter case and duplicates: adding a name already present
// in any letter case changes nothing.
class TNameList : public TStringList {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TNameList(QObject* parent = nullptr);
    ~TNameList() override;

    // Inserts s at its sorted place; the position of the name already there when present.
    int Add(const QString& s);
    // Removes the name when present (letter case ignored).
    void Remove(const QString& s);
    // The name is present, letter case ignored.
    bool Contains(QStringView s) const;
};

class tSerializeroptions : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QObject* aObject READ aObject WRITE setAObject)
    Q_PROPERTY(QString JS READ JS WRITE setJS)
    Q_PROPERTY(vorn::TStringList* Log READ Log)
    Q_PROPERTY(vorn::TNameList* ExClasses READ ExClasses)
    Q_PROPERTY(vorn::TNameList* ExRecs READ ExRecs)
    Q_PROPERTY(vorn::TNameList* ExProps READ ExProps)
    Q_PROPERTY(vorn::TNameList* ExFields READ ExFields)
    Q_PROPERTY(bool Unique READ Unique WRITE setUnique)
    Q_PROPERTY(bool IncErrors READ IncErrors WRITE setIncErrors)
    Q_PROPERTY(bool IncEx READ IncEx WRITE setIncEx)
    Q_PROPERTY(bool LogErrors READ LogErrors WRITE setLogErrors)
    Q_PROPERTY(bool LogInfo READ LogInfo WRITE setLogInfo)
    Q_PROPERTY(bool LevelPublic READ LevelPublic WRITE setLevelPublic)
public:
    Q_INVOKABLE explicit tSerializeroptions(QObject* parent = nullptr);
    ~tSerializeroptions() override;

    // Appends s to Log.
    void d(const QString& s);
    // Adds the name of every property of aObject to ExProps.
    void ExAll();
    // Adds the names and dotted paths of aObject's published properties to ExProps.
    void ExAllR();
    // Removes the name from ExProps.
    void IncP(const QString& apropname);
    // True (and logged as " allowed") when the name is not in ExProps.
    bool isAlllowed(const QString& apropname);

    QObject* aObject() const { return faObject; }
    void setAObject(QObject* o) { faObject = o; }
    QString JS() const { return fJS; }
    void setJS(const QString& s) { fJS = s; }
    TStringList* Log() const { return flog; }
    TNameList* ExClasses() const { return fExClasses; }
    TNameList* ExRecs() const { return fExRecs; }
    TNameList* ExProps() const { return fExProps; }
    TNameList* ExFields() const { return fExFields; }
    bool Unique() const { return fUnique; }
    void setUnique(bool v) { fUnique = v; }
    bool IncErrors() const { return fIncErrors; }
    void setIncErrors(bool v) { fIncErrors = v; }
    bool IncEx() const { return fIncEx; }
    void setIncEx(bool v) { fIncEx = v; }
    bool LogErrors() const { return fLogErrors; }
    void setLogErrors(bool v) { fLogErrors = v; }
    bool LogInfo() const { return fLogInfo; }
    void setLogInfo(bool v) { fLogInfo = v; }
    bool LevelPublic() const { return fLevelpublic; }
    void setLevelPublic(bool v) { fLevelpublic = v; }

private:
    bool fLogErrors = false;
    TNameList* fExProps;
    TNameList* fExRecs;
    bool fLogInfo = false;
    bool fIncEx = false;
    TNameList* fExClasses;
    bool fIncErrors = false;
    bool fUnique = true;
    TNameList* fExFields;
    bool fLevelpublic = false;
    TStringList* flog;
    QString fJS;
    QPointer<QObject> faObject;
};

} // namespace vorn
