#pragma once

#include "persistence/VornPersistence.h"
#include "rtl/GenericLists.h"

#include <QString>

#include <functional>

namespace vorn {

// Fills a list from the database service's table of that name (useAJO: through the annotated-JSON
// processor first) and answers the service's text. Installed by the database service client.
using taObjectListTableLoader = std::function<QString(const QString& table, QObject* list, bool useAJO)>;

// The non-generic part of taObjectList<T>.
class taObjectListBase {
public:
    static void setTableLoader(taObjectListTableLoader loader);
    static taObjectListTableLoader tableLoader();

protected:
    // name, or GetGenericListType of the list's class name when it is empty; the loader's text is
    // dropped and the answer is empty. Without a loader nothing is read.
    static QString loadFromServer(QObject* list, const QString& aName, bool useAJO);
};

// A list of named objects of one class, owning them unless made with ownsObjects false. A list class
// that the formats name is a Q_OBJECT class deriving from an instantiation and naming itself:
//   class TbsFileList : public vorn::taObjectList<TbsFile> {
//       Q_OBJECT
//       Q_CLASSINFO("VornClassName", "taObjectList<Vorn.FileServiceTypes.TbsFile>")
//   };
template <class T>
class taObjectList : public TGenericObjectList, public IVornBaseListIO, protected taObjectListBase {
public:
    explicit taObjectList(bool ownsObjects = true, QObject* parent = nullptr)
        : TGenericObjectList(parent)
    {
        setOwnsObjects(ownsObjects);
    }

    T* item(int index) const { return static_cast<T*>(at(index)); }
    void add(T* object) { TGenericObjectList::add(object); }

    const QMetaObject* GetItemClass() override { return &T::staticMetaObject; }

    // Fill the list from the database service's table aName (the list's item type when empty).
    QString LoadFromServer(const QString& aName = {}) { return loadFromServer(this, aName, false); }
    QString LoadFromServerAJO(const QString& aName = {}) { return loadFromServer(this, aName, true); }
};

} // namespace vorn
