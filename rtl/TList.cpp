/*
 * Stores object pointers and uses QObject parenthood as the mark of ownership, so clearing deletes
 * just the entries whose parent is this list.
 */
#include "TList.h"

namespace vorn {

TList::TList(QObject* parent)
    : QObject(parent)
{
}

TList::~TList()
{
    clear();
}

void TList::add(QObject* item, bool takeOwnership)
{
    if (item && takeOwnership)
        item->setParent(this);
    m_items.append(item);
}

void TList::clear()
{
    const QList<QObject*> items = std::exchange(m_items, {});
    for (QObject* item : items) {
        if (item && item->parent() == this)
            delete item;
    }
}

} // namespace vorn
