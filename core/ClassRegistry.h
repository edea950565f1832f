#pragma once

#include "VornException.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <concepts>
#include <functional>
#include <memory>

namespace vorn {

// Raised by the class registry when another class already holds a name.
class EFilerError : public Exception {
public:
    using Exception::Exception;
};

// The class name used in every format: the text of Q_CLASSINFO("VornClassName", ...) declared by
// the class itself, else the C++ class name without namespace qualification. Cached per class.
QString vornClassName(const QMetaObject* meta);
inline QString vornClassName(const QObject* object)
{
    return object ? vornClassName(object->metaObject()) : QString();
}

// True when meta is cls or derives from it.
bool inheritsFrom(const QMetaObject* meta, const QMetaObject* cls);

// Runs the after-construction step of an object that has one. The step is a virtual
// afterConstruction(); classes reached only through QMetaObject declare it Q_INVOKABLE.
template <class T>
void afterConstruct(T* object)
{
    if constexpr (requires(T* t) { t->afterConstruction(); })
        object->afterConstruction();
}

// Makes a T: runs its constructor, then its after-construction step, which sees the full class.
template <class T, class... Args>
T* create(Args&&... args)
{
    T* object = new T(std::forward<Args>(args)...);
    try {
        afterConstruct(object);
    } catch (...) {
        delete object;
        throw;
    }
    return object;
}

// A new object of the class, registered or not: through its registered factory when it has one,
// else its Q_INVOKABLE default constructor; either way followed by its after-construction step.
// Null when the class cannot be made.
QObject* createInstance(const QMetaObject* meta);

// Process-wide class registry: class name -> meta object and factory. Names compare with ASCII
// letter case ignored. Thread-safe.
class ClassRegistry {
public:
    using Factory = std::function<QObject*()>;

    static ClassRegistry& instance();

    // Registers a class under its vornClassName. Registering the same class again changes nothing;
    // another class under a taken name raises EFilerError "A class named %s already exists".
    // Without a factory the class is made through a Q_INVOKABLE default constructor.
    void registerClass(const QMetaObject* meta, Factory factory = {});

    template <class T>
    void registerClass()
    {
        registerClass(&T::staticMetaObject, [] { return static_cast<QObject*>(vorn::create<T>()); });
    }

    // The registered class of that name, or null.
    const QMetaObject* findClass(QStringView name) const;

    bool isRegistered(const QMetaObject* meta) const;

    // A new object of the named class (constructor, then after-construction step), or null when
    // no such class is registered or it cannot be made.
    QObject* createObject(QStringView name) const;
    QObject* createObject(const QMetaObject* meta) const;

    // What createObject(name) runs for the named class, so that many objects of it take one
    // look-up; empty (false) when no such class is registered.
    struct Maker {
        Factory factory;
        const QMetaObject* meta = nullptr;
        explicit operator bool() const { return meta != nullptr; }
        QObject* operator()() const;
    };
    Maker makerOf(QStringView name) const;

    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

private:
    ClassRegistry();
    ~ClassRegistry();
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vorn
