#include "PropertyCopy.h"

#include "Properties.h"
#include "TPersistent.h"

namespace vorn {

void copyPublishedProperties(QObject* target, const QObject* source)
{
    if (!target || !source || target == source)
        return;
    const bool sameClass = target->metaObject() == source->metaObject();
    for (const QMetaProperty& p : publishedProperties(source->metaObject())) {
        const QMetaProperty t = sameClass ? p : findProperty(target->metaObject(), QString::fromLatin1(p.name()));
        if (!t.isValid() || t.metaType() != p.metaType())
            continue;
        const QVariant value = p.read(source);
        if (p.metaType().flags() & QMetaType::PointerToQObject) {
            auto* from = qobject_cast<TPersistent*>(value.value<QObject*>());
            auto* into = qobject_cast<TPersistent*>(t.read(target).value<QObject*>());
            if (from && into) {
                if (from != into)
                    into->assign(from);
                continue;
            }
        }
        if (t.isWritable())
            t.write(target, value);
    }
}

} // namespace vorn
