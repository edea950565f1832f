/*
 * Hands out operations objects from two maps, one keyed by object and one by class, and makes an
 * entry on its first request. One lock guards both maps. An object's destroyed signal leads to
 * forget, which removes its entry; class entries stay as long as the registry.
 */
#include "persistence/TVornjSON.h"

#include "persistence/tVornJOps.h"

namespace vorn {

TVornjSON::TVornjSON() = default;

TVornjSON::~TVornjSON() = default;

tVornJOps* TVornjSON::GetOps(QObject* aObject)
{
    std::lock_guard lock(m_lock);
    auto it = FOpsObjects.find(aObject);
    if (it != FOpsObjects.end())
        return it->second.get();
    // Built with the lock held, and the mutex is not recursive: the constructor must not call back
    // into this registry.
    auto ops = std::make_unique<tVornJOps>(aObject);
    tVornJOps* result = ops.get();
    FOpsObjects.emplace(aObject, std::move(ops));
    // The entry dies with its object, on whichever thread that object is destroyed.
    connect(aObject, &QObject::destroyed, this, [this, aObject] { forget(aObject); }, Qt::DirectConnection);
    return result;
}

tVornJOps* TVornjSON::GetOps(const QMetaObject* aClass)
{
    std::lock_guard lock(m_lock);
    // The empty slot is entered first; if making the operations object throws, it stays empty and
    // the next call tries again.
    auto& slot = fOpsClasses[aClass];
    if (!slot)
        slot = std::make_unique<tVornJOps>(aClass);
    return slot.get();
}

tVornJOps* TVornjSON::GetOps()
{
    return new tVornJOps(static_cast<QObject*>(nullptr));
}

tVornJOps* TVornjSON::findOps(const QObject* aObject) const
{
    std::lock_guard lock(m_lock);
    auto it = FOpsObjects.find(aObject);
    return it == FOpsObjects.end() ? nullptr : it->second.get();
}

int TVornjSON::objectCount() const
{
    std::lock_guard lock(m_lock);
    return int(FOpsObjects.size());
}

int TVornjSON::classCount() const
{
    std::lock_guard lock(m_lock);
    return int(fOpsClasses.size());
}

void TVornjSON::forget(const QObject* aObject)
{
    std::unique_ptr<tVornJOps> ops;
    {
        std::lock_guard lock(m_lock);
        auto it = FOpsObjects.find(aObject);
        if (it == FOpsObjects.end())
            return;
        ops = std::move(it->second);
        FOpsObjects.erase(it);
    }
    // Freed outside the lock: its items may still name the destroyed object, never touch it.
}

} // namespace vorn
