#pragma once

#include "rtl/TPersistent.h"

#include <QList>
#include <QString>

#include <mutex>

namespace vorn {

class TAOList;

// The named-object base: a name, an icon name, an info text and a file name. Its after-construction
// step enters the object in AO and registers its class (and each ancestor up to TPersistent) by
// name; its destruction takes it out of AO. Make named objects with vorn::create<T>() or through
// the class registry, which run that step; a descendant that the persistence reader may create
// declares a Q_INVOKABLE default constructor.
//
// Answers of the REST framework carry TAO's fields "fAOName", "AOIcon", "fn", "info" (raw values).
class TAO : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("Fields", "fAOName=fAOName,FAOIcon=AOIcon,Ffn=Ffn,Finfo=Finfo")
    Q_CLASSINFO("NotPublished", "fn,fAOName,Ffn,Finfo")
    Q_PROPERTY(QString info READ GetInfo WRITE setInfo)
    Q_PROPERTY(QString AOName READ GetAOName WRITE setAOName)
    Q_PROPERTY(QString AOIcon READ AOIcon WRITE setAOIcon)
    // Public, not published.
    Q_PROPERTY(QString fn READ getfn WRITE setfn)
    // The raw fields, for the REST answers.
    Q_PROPERTY(QString fAOName READ rawAOName)
    Q_PROPERTY(QString Ffn READ rawfn)
    Q_PROPERTY(QString Finfo READ rawInfo)
public:
    Q_INVOKABLE explicit TAO(QObject* parent = nullptr);
    ~TAO() override;

    // Enters the object in AO, registers its class chain, then calls AfterCreate. Raises
    // EFilerError "A class named %s already exists" when another class holds the name.
    Q_INVOKABLE virtual void afterConstruction();
    // Called last in every construction; empty here.
    virtual void AfterCreate() {}

    // fAOName, or "(" + class name + ")" when it is empty.
    virtual QString GetAOName() const;
    // Finfo, or "()" when it is empty.
    virtual QString GetInfo() const;
    // Ffn when set; otherwise "<executable's folder>/CFG/<AOName>.json", creating CFG. A name that
    // would leave CFG (absolute, or climbing out with "..") is refused: logged, empty answer.
    QString getfn() const;

    // Writes the object's object JSON to getfn's file; true when the file exists afterwards.
    bool Save();
    // Reads getfn's file into the object; false when there is no file.
    bool Load();

    void setAOName(const QString& value);
    QString AOIcon() const;
    void setAOIcon(const QString& value);
    void setInfo(const QString& value);
    void setfn(const QString& value);

    QString rawAOName() const;
    QString rawfn() const;
    QString rawInfo() const;

private:
    friend class TAOList;

    QString fAOName;
    QString FAOIcon;
    QString Ffn;
    QString Finfo;

    // Links of AO, guarded by AO's lock.
    TAO* m_aoPrev = nullptr;
    TAO* m_aoNext = nullptr;
    bool m_inAO = false;
};

// The live named objects in order of construction; refers to them, owns none. Adding and removing
// take constant time under the list's own lock.
class TAOList {
public:
    TAOList() = default;
    TAOList(const TAOList&) = delete;
    TAOList& operator=(const TAOList&) = delete;

    void add(TAO* object);
    void remove(TAO* object);
    int count() const;
    bool contains(const TAO* object) const;
    // A snapshot, in order of construction. The objects may be freed after it is taken.
    QList<TAO*> items() const;

private:
    mutable std::mutex m_lock;
    TAO* m_first = nullptr;
    TAO* m_last = nullptr;
    int m_count = 0;
};

// The process-wide list of named objects, made on first use; lives until the process ends.
TAOList* AO();

// The text between the first "<" and the first ">" after it, without everything up to and including
// its first ".": "taObjectList<Vorn.FileServiceTypes.TbsFile>" -> "FileServiceTypes.TbsFile".
// Empty without a ">" after the "<"; without "<" the text from the start up to the first ">".
QString GetGenericListType(const QString& S);

} // namespace vorn
