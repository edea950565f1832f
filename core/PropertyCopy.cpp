/*
 * Copies the published properties of one QObject to another, matching them by name and exact type.
 * Plain values go through a stack buffer, or a QVariant when they don't fit. TPersistent
 * sub-objects are copied by content, so each owner keeps its own instance.
 */
#include "PropertyCopy.h"

#include "Properties.h"
#include "TPersistent.h"

#include <QMetaObject>

namespace vorn {

namespace {

// Copies one value through a buffer of the property's own type, without a QVariant.
bool copyValue(QObject* target, int targetIndex, const QObject* source, const QMetaProperty& p)
{
    const QMetaType type = p.metaType();
    alignas(std::max_align_t) unsigned char buffer[64];
    // Types over 64 bytes or with stricter alignment are refused before anything is read; the
    // caller then uses QVariant.
    if (type.sizeOf() > qsizetype(sizeof buffer) || qsizetype(type.alignOf()) > qsizetype(alignof(std::max_align_t)))
        return false;
    type.construct(buffer);
    int status = -1;
    int flags = 0;
    void* readArgs[] = {buffer, nullptr, &status};
    // metacall converts nothing: the getter assigns straight into the buffer, which must already
    // hold a constructed value of that type. The caller's type comparison guarantees the same for
    // the setter.
    QMetaObject::metacall(const_cast<QObject*>(source), QMetaObject::ReadProperty, p.propertyIndex(), readArgs);
    void* writeArgs[] = {buffer, nullptr, &status, &flags};
    QMetaObject::metacall(target, QMetaObject::WriteProperty, targetIndex, writeArgs);
    type.destruct(buffer);
    return true;
}

} // namespace

void copyPublishedProperties(QObject* target, const QObject* source)
{
    if (!target || !source || target == source)
        return;
    const bool sameClass = target->metaObject() == source->metaObject();
    for (const QMetaProperty& p : publishedProperties(source->metaObject())) {
        const QMetaProperty t = sameClass ? p : findProperty(target->metaObject(), QString::fromLatin1(p.name()));
        // Properties the target lacks, or has with another type, are skipped silently.
        if (!t.isValid() || t.metaType() != p.metaType())
            continue;
        if (p.metaType().flags() & QMetaType::PointerToQObject) {
            const QVariant value = p.read(source);
            auto* from = qobject_cast<TPersistent*>(value.value<QObject*>());
            auto* into = qobject_cast<TPersistent*>(t.read(target).value<QObject*>());
            if (from && into) {
                // A class without an assign of its own takes the source's published properties.
                if (from != into && !into->assign(from) && into->metaObject() == from->metaObject())
                    copyPublishedProperties(into, from);
                continue;
            }
            // When either side is no TPersistent, the pointer itself is copied and both objects
            // then refer to the same one.
            if (t.isWritable())
                t.write(target, value);
            continue;
        }
        if (t.isWritable() && !copyValue(target, t.propertyIndex(), source, p))
            t.write(target, p.read(source));
    }
}

} // namespace vorn
