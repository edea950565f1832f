#pragma once

#include <QHash>
#include <QList>
#include <QMetaProperty>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace vorn {

// The published properties of one class, computed once per class and cached for the process.
struct ClassProperties {
    const QMetaObject* meta = nullptr;
    // Declared order, base classes first; QObject's objectName and properties marked
    // Q_CLASSINFO("NotPublished", "a,b") are left out.
    QList<QMetaProperty> properties;
    // Lower-cased name -> index into properties.
    QHash<QString, int> byFoldedName;

    // The property of that name, letter case ignored; an invalid QMetaProperty when none.
    QMetaProperty find(QStringView name) const;
    int indexOf(QStringView name) const;
};

// Cached, thread-safe; the reference stays valid for the life of the process.
const ClassProperties& classProperties(const QMetaObject* meta);

inline const QList<QMetaProperty>& publishedProperties(const QMetaObject* meta)
{
    return classProperties(meta).properties;
}

inline QMetaProperty findProperty(const QMetaObject* meta, QStringView name)
{
    return classProperties(meta).find(name);
}

// Attributes are Q_CLASSINFO(attribute, "name1,name2") entries of a class or its ancestors that
// name the properties (or fields) they mark.
QStringList attributeTargets(const QMetaObject* meta, const char* attribute);
bool hasAttribute(const QMetaObject* meta, const char* attribute, QStringView name);

} // namespace vorn
