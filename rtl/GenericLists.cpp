/*
 * Implements the lists and the string-keyed dictionary, chiefly how the object containers free
 * what they own. The dictionary keeps its entries in insertion order and a hash from key to
 * position, which must change together.
 */
#include "GenericLists.h"

namespace vorn {

TGenericStringList::TGenericStringList(QObject* parent)
    : TPersistent(parent)
{
}
TGenericStringList::~TGenericStringList() = default;

TGenericIntegerList::TGenericIntegerList(QObject* parent)
    : TPersistent(parent)
{
}
TGenericIntegerList::~TGenericIntegerList() = default;

TGenericDoubleList::TGenericDoubleList(QObject* parent)
    : TPersistent(parent)
{
}
TGenericDoubleList::~TGenericDoubleList() = default;

TGenericObjectList::TGenericObjectList(QObject* parent)
    : TPersistent(parent)
{
}

TGenericObjectList::~TGenericObjectList()
{
    clear();
}

void TGenericObjectList::clear()
{
    // The member is emptied before anything is deleted, so a destructor that looks at the list
    // finds no dangling pointers.
    const QList<QObject*> items = std::exchange(m_items, {});
    if (m_ownsObjects)
        qDeleteAll(items);
}

TGenericObjectDictionary::TGenericObjectDictionary(QObject* parent)
    : TPersistent(parent)
{
}

TGenericObjectDictionary::~TGenericObjectDictionary()
{
    clear();
}

QObject* TGenericObjectDictionary::value(const QString& key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : m_entries.at(*it).second;
}

void TGenericObjectDictionary::addOrSetValue(const QString& key, QObject* value)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd()) {
        // The size before the append is the position the new entry will take.
        m_index.insert(key, m_entries.size());
        m_entries.append({key, value});
        return;
    }
    // A replaced value keeps its place in the order. Storing the same pointer again must not
    // delete it.
    QObject*& slot = m_entries[*it].second;
    if (m_ownsValues && slot != value)
        delete slot;
    slot = value;
}

void TGenericObjectDictionary::clear()
{
    const auto entries = std::exchange(m_entries, {});
    m_index.clear();
    if (m_ownsValues) {
        for (const auto& e : entries)
            delete e.second;
    }
}

} // namespace vorn
