/*
 * Implements searching and adding for the string list, where both compare through cs so that one
 * flag decides matches and duplicates alike, and defines the constructors of the generic list
 * classes.
 */
#include "serializer/LibVorn.h"

#include <algorithm>

namespace vorn {

TVornListString::TVornListString(QObject* parent) : TGenericStringList(parent) {}
TVornListString::~TVornListString() = default;

QString TVornListString::cs(const QString& s) const
{
    return fcasesensitive ? s.toLower() : s;
}

int TVornListString::Indexof(const QString& s) const
{
    const QString wanted = cs(s);
    for (qsizetype i = 0; i < items.size(); ++i)
        if (cs(items.at(i)) == wanted)
            return int(i);
    return -1;
}

int TVornListString::Add(const QString& s)
{
    if (fduplicates != dupAccept && Indexof(s) >= 0)
        return -1;
    items.append(s);
    // Sorting uses QString's own order, not cs, so "B" comes before "a" whatever the flag says.
    // The position is looked up afterwards because sorting may move the new item.
    if (fsorted)
        std::sort(items.begin(), items.end());
    return Indexof(s);
}

TVornCollectionItem::TVornCollectionItem(TCollection* collection) : TCollectionItem(collection) {}
TVornCollectionItem::~TVornCollectionItem() = default;

TVornList::TVornList(QObject* parent) : TGenericObjectList(parent) {}
TVornList::~TVornList() = default;

TVornListObject::TVornListObject(QObject* parent) : TGenericObjectList(parent) {}
TVornListObject::~TVornListObject() = default;

} // namespace vorn
