/*
 * Builds and serves per-class property tables from Qt's meta-objects. classProperties asks the
 * process-wide cache, which calls build on a class's first use; name lookups then go through the
 * lower-cased hash. The comma-separated Q_CLASSINFO entries that hide properties are read by the
 * same attributeTargets that callers use for other marks.
 */
#include "Properties.h"

#include "PerClassCache.h"

#include <QMetaClassInfo>

#include <memory>

namespace vorn {

namespace {

PerClassCache<ClassProperties>& cache()
{
    static auto* c = new PerClassCache<ClassProperties>; // never freed: references stay valid
    return *c;
}

std::unique_ptr<ClassProperties> build(const QMetaObject* meta)
{
    auto cp = std::make_unique<ClassProperties>();
    cp->meta = meta;
    const QStringList hidden = attributeTargets(meta, "NotPublished");
    // Starting at QObject's own count skips objectName, so meta must belong to a QObject class.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QString name = QString::fromLatin1(p.name());
        if (hidden.contains(name, Qt::CaseInsensitive))
            continue;
        // The size before the append is the new property's index. A redeclared name replaces the
        // hash entry, so lookup finds the most derived property while both stay in the list.
        cp->byFoldedName.insert(name.toLower(), int(cp->properties.size()));
        cp->properties.append(p);
    }
    return cp;
}

} // namespace

int ClassProperties::indexOf(QStringView name) const
{
    return byFoldedName.value(name.toString().toLower(), -1);
}

QMetaProperty ClassProperties::find(QStringView name) const
{
    const int i = indexOf(name);
    return i < 0 ? QMetaProperty() : properties.at(i);
}

const ClassProperties& classProperties(const QMetaObject* meta)
{
    // Two threads may both run build for a new class; the cache keeps the first result stored.
    return cache().get(meta, build);
}

QStringList attributeTargets(const QMetaObject* meta, const char* attribute)
{
    QStringList out;
    // classInfoCount covers base classes too, so marks are inherited and repeated entries add up.
    for (int i = 0; i < meta->classInfoCount(); ++i) {
        const QMetaClassInfo info = meta->classInfo(i);
        if (qstrcmp(info.name(), attribute) != 0)
            continue;
        const QString value = QString::fromUtf8(info.value());
        for (const QString& part : value.split(u',', Qt::SkipEmptyParts)) {
            const QString t = part.trimmed();
            if (!t.isEmpty())
                out.append(t);
        }
    }
    return out;
}

bool hasAttribute(const QMetaObject* meta, const char* attribute, QStringView name)
{
    for (const QString& t : attributeTargets(meta, attribute)) {
        if (QStringView(t).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace vorn
