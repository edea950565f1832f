/*
 * Hands the IDBService meta-object to the REST service registry.
 */
#include "dbservice/DBService.h"

#include "server/rest/ServiceRegistry.h"

namespace vorn {

void RegisterDBService()
{
    rest::RegisterServiceType(&IDBService::staticMetaObject);
}

} // namespace vorn
