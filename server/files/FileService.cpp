/*
 * Keeps the data folder and the URL prefix as process-wide settings behind one mutex, and hands
 * the service contract to the registry once.
 */
#include "FileService.h"

#include "server/rest/ServiceRegistry.h"

#include <mutex>

namespace vorn {

namespace {

std::mutex g_settingsLock;
QString g_dataDir;
QString g_url;

} // namespace

QString FileServiceDataDir()
{
    // The text is copied out under the lock, so a setter cannot change it meanwhile.
    std::lock_guard guard(g_settingsLock);
    return g_dataDir;
}

void setFileServiceDataDir(const QString& folder)
{
    std::lock_guard guard(g_settingsLock);
    g_dataDir = folder;
}

QString FileServiceURL()
{
    std::lock_guard guard(g_settingsLock);
    return g_url;
}

void setFileServiceURL(const QString& url)
{
    std::lock_guard guard(g_settingsLock);
    g_url = url;
}

void registerFileServiceContract()
{
    static std::once_flag once;
    std::call_once(once, [] { rest::RegisterServiceType(&IFileService::staticMetaObject); });
}

} // namespace vorn
