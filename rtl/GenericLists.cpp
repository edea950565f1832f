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
        m_index.insert(key, m_entries.size());
        m_entries.append({key, value});
        return;
    }
    QObject*& slot = m_entries[*it].second;
    if (m_ownsValues && slot != value)
        delete slot;
    slot = value;
}

QList<QObject*> TGenericObjectDictionary::takeValues(const QSet<const QObject*>& values)
{
    QList<QObject*> taken;
    if (values.isEmpty())
        return taken;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (values.contains(m_entries[i].second)) {
            taken.append(m_entries[i].second);
            m_index.remove(m_entries[i].first);
        } else {
            if (kept != i) {
                m_entries[kept] = std::move(m_entries[i]);
                m_index[m_entries[kept].first] = kept;
            }
            ++kept;
        }
    }
    m_entries.resize(kept);
    m_entries.squeeze();
    return taken;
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
