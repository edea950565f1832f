#pragma once

#include "TPersistent.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>

namespace vorn {

// The generic lists of the formats. Their class names are those of the generic types they stand
// for; a list of a particular item class derives from one of them and names itself the same way:
//   class TFileList : public vorn::TGenericObjectList {
//       Q_OBJECT
//       Q_CLASSINFO("VornClassName", "TObjectList<Files.TFileRecord>")
//   };

// A list of strings.
class TGenericStringList : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TList<System.string>")
public:
    Q_INVOKABLE explicit TGenericStringList(QObject* parent = nullptr);
    ~TGenericStringList() override;
    QStringList items;
};

// A list of 32-bit integers.
class TGenericIntegerList : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TList<System.Integer>")
public:
    Q_INVOKABLE explicit TGenericIntegerList(QObject* parent = nullptr);
    ~TGenericIntegerList() override;
    QList<qint32> items;
};

// A list of doubles.
class TGenericDoubleList : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TList<System.Double>")
public:
    Q_INVOKABLE explicit TGenericDoubleList(QObject* parent = nullptr);
    ~TGenericDoubleList() override;
    QList<double> items;
};

// A list of objects, owning them by default.
class TGenericObjectList : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectList<System.TObject>")
public:
    Q_INVOKABLE explicit TGenericObjectList(QObject* parent = nullptr);
    ~TGenericObjectList() override;

    bool ownsObjects() const { return m_ownsObjects; }
    void setOwnsObjects(bool owns) { m_ownsObjects = owns; }

    int count() const { return int(m_items.size()); }
    QObject* at(int index) const { return m_items.at(index); }
    const QList<QObject*>& items() const { return m_items; }
    void add(QObject* item) { m_items.append(item); }
    // Removes every item, freeing them when the list owns its objects.
    void clear();

private:
    QList<QObject*> m_items;
    bool m_ownsObjects = true;
};

// A dictionary from strings to objects in the order of insertion, owning its values by default.
class TGenericObjectDictionary : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectDictionary<System.string,System.TObject>")
public:
    Q_INVOKABLE explicit TGenericObjectDictionary(QObject* parent = nullptr);
    ~TGenericObjectDictionary() override;

    bool ownsValues() const { return m_ownsValues; }
    void setOwnsValues(bool owns) { m_ownsValues = owns; }

    int count() const { return int(m_entries.size()); }
    const QList<QPair<QString, QObject*>>& entries() const { return m_entries; }
    QObject* value(const QString& key) const;
    // Adds or replaces the value of key (freeing a replaced value the dictionary owns).
    void addOrSetValue(const QString& key, QObject* value);
    void clear();

private:
    QList<QPair<QString, QObject*>> m_entries;
    QHash<QString, qsizetype> m_index;
    bool m_ownsValues = true;
};

} // namespace vorn
