/*
 * Keeps a process-wide table from class names, matched without regard to ASCII case, to Qt
 * meta-objects with optional factories, and builds objects from it. A name comes from the class's
 * own meta-data and is cached per meta-object, so registration and lookup derive the same key.
 * Creation by name looks the entry up under a shared lock and then runs its factory or, without
 * one, the invokable default constructor. The table and the name cache each have their own
 * reader-writer lock.
 */
#include "ClassRegistry.h"

#include "ValueTypes.h"

#include <QHash>
#include <QMetaClassInfo>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vorn {

namespace {

// Folds only a to z, so keys don't depend on the locale and other letters stay distinct: "tWSS"
// becomes "TWSS", while "é" is left as it is.
QString asciiUpper(QStringView s)
{
    QString out = s.toString();
    for (QChar& c : out) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    }
    return out;
}

struct NameCache {
    std::shared_mutex lock;
    std::unordered_map<const QMetaObject*, QString> names;
};

NameCache& nameCache()
{
    static NameCache cache;
    return cache;
}

QString computeClassName(const QMetaObject* meta)
{
    // Only the class's own class info counts, not an ancestor's.
    for (int i = meta->classInfoCount() - 1; i >= meta->classInfoOffset(); --i) {
        const QMetaClassInfo info = meta->classInfo(i);
        if (qstrcmp(info.name(), "VornClassName") == 0)
            return QString::fromUtf8(info.value());
    }
    // Without a class info of its own, the class goes by its C++ name less any namespace:
    // "vorn::tWSS" gives "tWSS".
    QString name = QString::fromLatin1(meta->className());
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    if (colon >= 0)
        name = name.mid(colon + 2);
    return name;
}

// The Q_INVOKABLE default constructor, then the after-construction step when the class has one.
QObject* constructAndFinish(const QMetaObject* meta)
{
    QObject* object = meta->newInstance();
    if (object && meta->indexOfMethod("afterConstruction()") >= 0) {
        try {
            QMetaObject::invokeMethod(object, "afterConstruction", Qt::DirectConnection);
        } catch (...) {
            // Nobody else has received the object yet, so it must be freed here before the
            // exception goes on.
            delete object;
            throw;
        }
    }
    return object;
}

} // namespace

// A registered class goes through the registry so that its factory is used; any other class is
// constructed directly. Null gives null.
QObject* createInstance(const QMetaObject* meta)
{
    if (!meta)
        return nullptr;
    ClassRegistry& registry = ClassRegistry::instance();
    if (registry.isRegistered(meta))
        return registry.createObject(meta);
    return constructAndFinish(meta);
}

QString vornClassName(const QMetaObject* meta)
{
    if (!meta)
        return {};
    NameCache& cache = nameCache();
    {
        std::shared_lock read(cache.lock);
        auto it = cache.names.find(meta);
        if (it != cache.names.end())
            return it->second;
    }
    QString name = computeClassName(meta);
    std::unique_lock write(cache.lock);
    // Two threads may both have computed the name; emplace keeps the first entry, and both return
    // that one.
    return cache.names.emplace(meta, std::move(name)).first->second;
}

bool inheritsFrom(const QMetaObject* meta, const QMetaObject* cls)
{
    for (; meta; meta = meta->superClass()) {
        if (meta == cls)
            return true;
    }
    return false;
}

struct ClassRegistry::Impl {
    struct Entry {
        const QMetaObject* meta;
        Factory factory;
    };
    mutable std::shared_mutex lock;
    QHash<QString, Entry> byName; // key: ASCII upper case
};

ClassRegistry::ClassRegistry()
    : d(std::make_unique<Impl>())
{
    registerValueTypes();
}

ClassRegistry::~ClassRegistry() = default;

ClassRegistry& ClassRegistry::instance()
{
    static ClassRegistry* registry = new ClassRegistry; // lives until the process ends
    return *registry;
}

void ClassRegistry::registerClass(const QMetaObject* meta, Factory factory)
{
    const QString name = vornClassName(meta);
    const QString key = asciiUpper(name);
    std::unique_lock write(d->lock);
    auto it = d->byName.find(key);
    if (it != d->byName.end()) {
        // Registering the same class again is harmless: it can supply a missing factory but never
        // replaces one already set.
        if (it->meta == meta) {
            if (!it->factory && factory)
                it->factory = std::move(factory);
            return;
        }
        throw EFilerError(QStringLiteral("A class named %1 already exists").arg(name));
    }
    d->byName.insert(key, Impl::Entry{meta, std::move(factory)});
}

const QMetaObject* ClassRegistry::findClass(QStringView name) const
{
    const QString key = asciiUpper(name);
    std::shared_lock read(d->lock);
    auto it = d->byName.constFind(key);
    return it == d->byName.constEnd() ? nullptr : it->meta;
}

// Compares meta-objects, not just names, because a different class may hold the same key.
bool ClassRegistry::isRegistered(const QMetaObject* meta) const
{
    const QMetaObject* found = findClass(vornClassName(meta));
    return found == meta;
}

// The lock covers only the lookup, so a slow factory, or one that uses the registry itself, runs
// without it. An unknown name gives an empty maker, which yields null.
ClassRegistry::Maker ClassRegistry::makerOf(QStringView name) const
{
    const QString key = asciiUpper(name);
    std::shared_lock read(d->lock);
    auto it = d->byName.constFind(key);
    if (it == d->byName.constEnd())
        return {};
    return Maker{it->factory, it->meta};
}

QObject* ClassRegistry::Maker::operator()() const
{
    if (!meta)
        return nullptr;
    // A factory's object is returned as it is; afterConstruction is invoked only on the path
    // below.
    if (factory)
        return factory();
    return constructAndFinish(meta);
}

QObject* ClassRegistry::createObject(QStringView name) const
{
    return makerOf(name)();
}

QObject* ClassRegistry::createObject(const QMetaObject* meta) const
{
    if (!meta || !isRegistered(meta))
        return nullptr;
    return createObject(vornClassName(meta));
}

} // namespace vorn
