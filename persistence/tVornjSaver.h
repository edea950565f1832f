#pragma once

#include "rtl/GenericLists.h"

#include <QObject>
#include <QString>

namespace vorn {

class tVornJItem;

// The item saver: stores and reads the items of an operations object. Refers to the item list it
// works on, owning neither the list nor the items. The operations here do nothing.
class tVornjSaver : public QObject {
    Q_OBJECT
    Q_PROPERTY(vorn::TGenericObjectList* items READ items WRITE setItems)
public:
    explicit tVornjSaver(QObject* parent = nullptr);
    ~tVornjSaver() override;

    TGenericObjectList* items() const { return Fitems; }
    void setItems(TGenericObjectList* value) { Fitems = value; }

    virtual int SaveItemToFile(tVornJItem* aitem, const QString& afn, const QString& aname);
    virtual int LoadMeta(const QString& afn);
    virtual int SaveAllToFiles();
    virtual int SaveAllToSingleFile(const QString& afn);
    virtual int SavetoDB(tVornJItem* aitem, const QString& aName);
    virtual QString LoadItemFromFile(const QString& afn, const QString& aname);

protected:
    TGenericObjectList* Fitems = nullptr;
};

} // namespace vorn
