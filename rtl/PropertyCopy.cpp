/*
 * Copies property values between two QObjects through Qt's meta-object system. When both share one
 * meta-object, a per-class plan is built on first use, cached for the process and replayed step by
 * step. Otherwise the source's properties are looked up by name on the target and must agree in
 * type. Object pointers take a separate path, which may come back to this copy for nested objects.
 */
#include "PropertyCopy.h"

#include "core/Properties.h"
#include "TPersistent.h"

#include <QMetaObject>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace vorn {

namespace {

// What a copy between two objects of one class does per published property, computed once.
struct CopyStep {
    QMetaProperty property;
    QMetaType type;
    int index = -1; // absolute, for QMetaObject::metacall
    bool isObject = false;
    bool writable = false;
    bool buffered = false; // fits the stack buffer of copyValue
};

// A value of a larger type, say 72 bytes, is copied through a QVariant instead.
constexpr qsizetype kBufferSize = 64;

struct PlanCache {
    std::shared_mutex lock;
    std::unordered_map<const QMetaObject*, std::unique_ptr<std::vector<CopyStep>>> plans;
};

PlanCache& planCache()
{
    static PlanCache* c = new PlanCache; // lives until the process ends
    return *c;
}

// Looks up under the shared lock, builds with no lock held, then inserts under the exclusive one.
// The returned reference outlives the locks because each vector sits behind a unique_ptr, which a
// rehash does not relocate, and plans are not erased.
const std::vector<CopyStep>& copyPlan(const QMetaObject* meta)
{
    PlanCache& c = planCache();
    {
        std::shared_lock read(c.lock);
        auto it = c.plans.find(meta);
        if (it != c.plans.end())
            return *it->second;
    }
    auto plan = std::make_unique<std::vector<CopyStep>>();
    for (const QMetaProperty& p : publishedProperties(meta)) {
        CopyStep step;
        step.property = p;
        step.type = p.metaType();
        step.index = p.propertyIndex();
        step.isObject = step.type.flags() & QMetaType::PointerToQObject;
        step.writable = p.isWritable();
        step.buffered = step.type.sizeOf() <= kBufferSize
            && qsizetype(step.type.alignOf()) <= qsizetype(alignof(std::max_align_t));
        plan->push_back(step);
    }
    std::unique_lock write(c.lock);
    // Two threads may build the same plan at once; try_emplace keeps the first, so references
    // already handed out stay valid.
    return *c.plans.try_emplace(meta, std::move(plan)).first->second;
}

// Copies one value through a buffer of the property's own type, without a QVariant.
void copyValue(QObject* target, const QObject* source, const CopyStep& step)
{
    alignas(std::max_align_t) unsigned char buffer[kBufferSize];
    // Reading through metacall assigns into an existing value, so the buffer must hold a
    // constructed one first; the destruct at the end pairs with this.
    step.type.construct(buffer);
    int status = -1;
    int flags = 0;
    // The slots are those QMetaProperty passes itself: value, variant, status and, for a write,
    // flags.
    void* readArgs[] = {buffer, nullptr, &status};
    QMetaObject::metacall(const_cast<QObject*>(source), QMetaObject::ReadProperty, step.index, readArgs);
    void* writeArgs[] = {buffer, nullptr, &status, &flags};
    QMetaObject::metacall(target, QMetaObject::WriteProperty, step.index, writeArgs);
    step.type.destruct(buffer);
}

// Object properties: TPersistent into TPersistent is assigned, anything else takes the pointer.
void copyObject(QObject* target, const QObject* source, const QMetaProperty& from, const QMetaProperty& to)
{
    const QVariant value = from.read(source);
    auto* src = qobject_cast<TPersistent*>(value.value<QObject*>());
    auto* dst = qobject_cast<TPersistent*>(to.read(target).value<QObject*>());
    if (src && dst) {
        // A class without an assign of its own takes the source's published properties.
        if (src != dst && !dst->assign(src) && dst->metaObject() == src->metaObject())
            copyPublishedProperties(dst, src);
        // Once both sides hold a TPersistent the target keeps its own object, even when nothing
        // could be copied into it.
        return;
    }
    // Here at least one side is null or no TPersistent, so the setter gets the source's pointer,
    // null included.
    if (to.isWritable())
        to.write(target, value);
}

} // namespace

void copyPublishedProperties(QObject* target, const QObject* source)
{
    if (!target || !source || target == source)
        return;
    if (target->metaObject() == source->metaObject()) {
        // Object steps run even for a read-only property, since their contents can be assigned in
        // place without calling a setter.
        for (const CopyStep& step : copyPlan(source->metaObject())) {
            if (step.isObject)
                copyObject(target, source, step.property, step.property);
            else if (step.writable && step.buffered)
                copyValue(target, source, step);
            else if (step.writable)
                step.property.write(target, step.property.read(source));
        }
        return;
    }
    for (const QMetaProperty& p : publishedProperties(source->metaObject())) {
        const QMetaProperty t = findProperty(target->metaObject(), QString::fromLatin1(p.name()));
        // A property of the same name but another type, such as int against double, is skipped
        // rather than converted.
        if (!t.isValid() || t.metaType() != p.metaType())
            continue;
        if (p.metaType().flags() & QMetaType::PointerToQObject)
            copyObject(target, source, p, t);
        else if (t.isWritable())
            t.write(target, p.read(source));
    }
}

} // namespace vorn
