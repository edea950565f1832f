#pragma once

#include <QObject>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace vorn {

class tVornJOps;

// The registry of operations objects: one per object, made on first request and freed when its
// object is destroyed, and one per class. Owns them all. Safe to use from any thread.
class TVornjSON : public QObject {
    Q_OBJECT
public:
    TVornjSON();
    ~TVornjSON() override;

    // The object's operations object, with the object as target.
    tVornJOps* GetOps(QObject* aObject);
    // The class's operations object, without a target.
    tVornJOps* GetOps(const QMetaObject* aClass);
    // A new operations object without a target, entered nowhere; the caller owns it.
    tVornJOps* GetOps();

    // The entry of an object, or null.
    tVornJOps* findOps(const QObject* aObject) const;
    int objectCount() const;
    int classCount() const;

private:
    void forget(const QObject* aObject);

    mutable std::mutex m_lock;
    std::unordered_map<const QMetaObject*, std::unique_ptr<tVornJOps>> fOpsClasses;
    std::unordered_map<const QObject*, std::unique_ptr<tVornJOps>> FOpsObjects;
};

} // namespace vorn
