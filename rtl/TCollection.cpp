/*
 * Keeps items and their collection linked in both directions: an item's back pointer and the
 * collection's list change together. Items enter and leave through setCollection and their
 * destructor, while the collection deletes whatever it still lists when cleared or destroyed.
 * Assigning rebuilds the list from new items and copies properties into them.
 */
#include "TCollection.h"

#include "core/ClassRegistry.h"
#include "PropertyCopy.h"

namespace vorn {

TCollectionItem::TCollectionItem(TCollection* collection)
{
    setCollection(collection);
}

TCollectionItem::~TCollectionItem()
{
    // Without this the collection would later delete an item that is already gone.
    if (m_collection)
        m_collection->m_items.removeOne(this);
}

void TCollectionItem::setCollection(TCollection* collection)
{
    // Leaving early keeps the item's position; removing and appending it again would move it to
    // the end.
    if (collection == m_collection)
        return;
    if (m_collection)
        m_collection->m_items.removeOne(this);
    m_collection = collection;
    if (collection)
        collection->m_items.append(this);
}

int TCollectionItem::index() const
{
    return m_collection ? int(m_collection->m_items.indexOf(const_cast<TCollectionItem*>(this))) : -1;
}

bool TCollectionItem::assign(const TPersistent* source)
{
    if (!source || !source->metaObject()->inherits(metaObject()))
        return false;
    copyPublishedProperties(this, source);
    return true;
}

TCollection::TCollection(QObject* parent)
    : TCollection(&TCollectionItem::staticMetaObject, parent)
{
}

TCollection::TCollection(const QMetaObject* itemClass, QObject* parent)
    : TPersistent(parent)
    , m_itemClass(itemClass ? itemClass : &TCollectionItem::staticMetaObject)
{
}

TCollection::~TCollection()
{
    clear();
}

TCollectionItem* TCollection::add()
{
    QObject* object = ClassRegistry::instance().createObject(vornClassName(m_itemClass));
    // The match must be exact: even a descendant of the item class is discarded here.
    if (object && object->metaObject() != m_itemClass) {
        delete object; // another class holds the name
        object = nullptr;
    }
    if (!object)
        object = m_itemClass->newInstance();
    auto* item = qobject_cast<TCollectionItem*>(object);
    if (!item) {
        delete object;
        return nullptr;
    }
    item->setCollection(this);
    return item;
}

void TCollection::clear()
{
    // The list is emptied and each back pointer cleared before the delete, so item destructors do
    // not edit a list that is being walked.
    const QList<TCollectionItem*> items = std::exchange(m_items, {});
    for (TCollectionItem* item : items) {
        item->m_collection = nullptr;
        delete item;
    }
}

bool TCollection::assign(const TPersistent* source)
{
    auto* other = qobject_cast<const TCollection*>(source);
    if (!other)
        return false;
    // Clearing first would delete the very items to be copied.
    if (other == this)
        return true;
    clear();
    // Copies are of this collection's item class, whatever class the source items have.
    for (TCollectionItem* from : other->m_items) {
        if (TCollectionItem* into = add())
            into->assign(from);
    }
    return true;
}

} // namespace vorn
