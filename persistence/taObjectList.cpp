/*
 * Keeps one table loader for the whole process behind a mutex and hands requests to fill a list to
 * it.
 */
#include "persistence/taObjectList.h"

#include "core/ClassRegistry.h"
#include "persistence/TAO.h"

#include <mutex>

namespace vorn {

namespace {

std::mutex g_loaderLock;
taObjectListTableLoader g_loader;

} // namespace

void taObjectListBase::setTableLoader(taObjectListTableLoader loader)
{
    std::lock_guard lock(g_loaderLock);
    g_loader = std::move(loader);
}

taObjectListTableLoader taObjectListBase::tableLoader()
{
    std::lock_guard lock(g_loaderLock);
    return g_loader;
}

QString taObjectListBase::loadFromServer(QObject* list, const QString& aName, bool useAJO)
{
    const QString name = aName.isEmpty() ? GetGenericListType(vornClassName(list)) : aName;
    // The loader is a copy taken under the lock, so it runs with the mutex released and may call
    // setTableLoader itself.
    if (const taObjectListTableLoader loader = tableLoader())
        loader(name, list, useAJO);
    return {};
}

} // namespace vorn
