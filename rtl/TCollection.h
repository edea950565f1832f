#pragma once

#include "TPersistent.h"

#include <QList>

namespace vorn {

class TCollection;

// An item of a collection; descendants publish the item's properties.
class TCollectionItem : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TCollectionItem(vorn::TCollection* collection = nullptr);
    ~TCollectionItem() override;

    TCollection* collection() const { return m_collection; }
    // Moves the item to another collection (or none), which then owns it.
    void setCollection(TCollection* collection);
    // Position in the collection, -1 when in none.
    int index() const;

    // Copies the published properties of an item of the same class or a descendant.
    bool assign(const TPersistent* source) override;

private:
    friend class TCollection;
    TCollection* m_collection = nullptr;
};

// An owning list of items of one item class. The items have no QObject parent; the collection
// frees them.
class TCollection : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TCollection(QObject* parent = nullptr);
    explicit TCollection(const QMetaObject* itemClass, QObject* parent = nullptr);
    ~TCollection() override;

    const QMetaObject* itemClass() const { return m_itemClass; }
    int count() const { return int(m_items.size()); }
    TCollectionItem* item(int index) const { return m_items.at(index); }
    const QList<TCollectionItem*>& items() const { return m_items; }

    // A new item of the item class at the end (through the class registry when the class is
    // registered, else its invokable constructor).
    TCollectionItem* add();
    void clear();

    // Replaces the items by copies of source's items.
    bool assign(const TPersistent* source) override;

private:
    friend class TCollectionItem;
    const QMetaObject* m_itemClass;
    QList<TCollectionItem*> m_items;
};

} // namespace vorn
