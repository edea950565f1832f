#pragma once

#include "rtl/TStringList.h"

#include <QObject>
#include <QString>

namespace vorn {

class tVornJOps;

// One object's JSON text with the facts the front end gathered about the object. Owns its
// property list and parse log.
class tVornJItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "MetaJson,niceJson,proplist,UIName")
    Q_PROPERTY(QString json READ json WRITE setJson)
    Q_PROPERTY(vorn::TStringList* ParseLog READ ParseLog WRITE setParseLog)
    Q_PROPERTY(QString classname READ classname WRITE setClassname)
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString ownerName READ ownerName WRITE setOwnerName)
    Q_PROPERTY(QString ParentName READ ParentName WRITE setParentName)
    Q_PROPERTY(bool IsComp READ IsComp WRITE setIsComp)
    // Public, not published.
    Q_PROPERTY(QString MetaJson READ GetMetaJson WRITE SetMetaJson)
    Q_PROPERTY(QString niceJson READ GetNiceJson)
    Q_PROPERTY(vorn::TStringList* proplist READ proplist WRITE setProplist)
    Q_PROPERTY(QString UIName READ UIName WRITE setUIName)
public:
    Q_INVOKABLE explicit tVornJItem(QObject* parent = nullptr);
    ~tVornJItem() override;

    QString json() const { return Fjson; }
    void setJson(const QString& value) { Fjson = value; }
    TStringList* ParseLog() const { return FParseLog; }
    // Replaces the parse log with a copy of list's lines (the old one is freed).
    void setParseLog(TStringList* list);
    QString classname() const { return Fclassname; }
    void setClassname(const QString& value) { Fclassname = value; }
    QString name() const { return Fname; }
    void setName(const QString& value) { Fname = value; }
    QString ownerName() const { return FownerName; }
    void setOwnerName(const QString& value) { FownerName = value; }
    QString ParentName() const { return FParentName; }
    void setParentName(const QString& value) { FParentName = value; }
    bool IsComp() const { return FIsComp; }
    void setIsComp(bool value) { FIsComp = value; }

    TStringList* proplist() const { return Fproplist; }
    // Replaces the property list with a copy of list's lines and objects (the old one is freed).
    void setProplist(TStringList* list);
    QString UIName() const { return FUIName; }
    void setUIName(const QString& value) { FUIName = value; }
    QObject* aObject() const { return FaObject; }
    void setaObject(QObject* value) { FaObject = value; }
    tVornJOps* VornJO() const { return FVornJO; }
    void setVornJO(tVornJOps* value) { FVornJO = value; }

    // The item's own object JSON without json and ParseLog.
    QString GetMetaJson();
    // Reads a meta JSON text into the item.
    void SetMetaJson(const QString& j);
    // json printed with 4 blanks per level; empty when json is no JSON object.
    QString GetNiceJson() const;

private:
    QString Fjson;
    QString Fname;
    QObject* FaObject = nullptr;
    bool FIsComp = false;
    QString Fclassname;
    QString FownerName;
    QString FParentName;
    TStringList* Fproplist;
    QString FUIName;
    TStringList* FParseLog;
    tVornJOps* FVornJO = nullptr;
};

} // namespace vorn
