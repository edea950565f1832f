#pragma once

// The string list the settings reader fills, and the generic list family whose class names the
// serializer recognises.

#include "rtl/GenericLists.h"
#include "rtl/TCollection.h"
#include "rtl/TStringList.h"

#include <QChar>
#include <QString>

#include <functional>

namespace vorn {

// A list of strings. Comparisons go through cs: with casesensitive set both sides are lower-cased
// (letter case ignored), with it clear they are exact.
class TVornListString : public TGenericStringList {
    Q_OBJECT
    Q_PROPERTY(bool Sorted READ Sorted WRITE setSorted)
    Q_PROPERTY(bool casesensitive READ casesensitive WRITE setCasesensitive)
    Q_PROPERTY(TDuplicates Duplicates READ Duplicates WRITE setDuplicates)
public:
    enum TDuplicates { dupIgnore, dupAccept, dupError };
    Q_ENUM(TDuplicates)

    Q_INVOKABLE explicit TVornListString(QObject* parent = nullptr);
    ~TVornListString() override;

    // s lower-cased when casesensitive is set, else s.
    QString cs(const QString& s) const;
    // Position of the first item equal to s through cs; -1 when none.
    int Indexof(const QString& s) const;
    // Appends s unless Duplicates is not dupAccept and s is there already (then -1); sorts when
    // Sorted is set; answers Indexof(s).
    int Add(const QString& s);

    int Count() const { return int(items.size()); }

    bool Sorted() const { return fsorted; }
    void setSorted(bool v) { fsorted = v; }
    bool casesensitive() const { return fcasesensitive; }
    void setCasesensitive(bool v) { fcasesensitive = v; }
    TDuplicates Duplicates() const { return fduplicates; }
    void setDuplicates(TDuplicates v) { fduplicates = v; }

private:
    bool fsorted = false;
    bool fcasesensitive = false;
    QChar fdelimNameValue = u'=';
    TDuplicates fduplicates = dupIgnore;
    QString fdelimiter;
    TStringList* fStringList = nullptr;
    TStringList* ftestList = nullptr;
    TCollection* fxitems = nullptr;
    std::function<int(const QString&, const QString&)> CompareStr;
};

// The item class of TVornList.
class TVornCollectionItem : public TCollectionItem {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TVornCollectionItem(vorn::TCollection* collection = nullptr);
    ~TVornCollectionItem() override;
};

// A generic list over any item type.
class TVornList : public TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TVornList<LibVorn.TVornCollectionItem>")
public:
    Q_INVOKABLE explicit TVornList(QObject* parent = nullptr);
    ~TVornList() override;
};

// A generic list of objects.
class TVornListObject : public TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TVornListObject<System.TObject>")
public:
    Q_INVOKABLE explicit TVornListObject(QObject* parent = nullptr);
    ~TVornListObject() override;
};

} // namespace vorn
