/*
 * Fetches tables from the remote database service and plugs that into the object lists as their
 * table loader. A load asks restdb() for the one shared client, which is created on first use from
 * the configured address. GetHotTable then calls the service and returns the JSON or fills the
 * given list.
 */
#include "dbservice/RestDB.h"

#include "dbservice/DBService.h"
#include "logging/LogTest.h"
#include "persistence/taObjectList.h"
#include "serializer/TJSerial.h"
#include "serializer/VornAjo.h"
#include "server/rest/RestClient.h"

#include <mutex>

namespace vorn {

namespace {

// Guards g_restURI and g_restdb, but not the calls made through the client.
std::mutex g_lock;
QString g_restURI;
tRestDB* g_restdb = nullptr; // lives to the end of the process

} // namespace

// The REST client is a child of this object and is deleted with it.
tRestDB::tRestDB(const QString& baseUrl, QObject* parent) : QObject(parent), Fclient(new rest::RestClient(this))
{
    Fclient->setBaseUrl(baseUrl);
}

tRestDB::~tRestDB() = default;

QString tRestDB::GetHotTable(const QString& atable, QObject* alist, bool useAJO)
{
    try {
        QString s = Fclient->call(&IDBService::staticMetaObject, QStringLiteral("GetHotTable"), {atable}).toString();
        // An empty answer counts as an error and leaves alist untouched.
        if (s.isEmpty()) {
            ostel(this)->error(QStringLiteral("GetHotTable"), atable, vornError);
            return QString();
        }
        ostel(this)->Send(QVariant(s), vornNormal);
        if (useAJO) {
            // The answer's own record, freed with it: concurrent calls share nothing.
            const std::unique_ptr<TAJInfo> info = aJ()->ownInfo(s);
            if (!info->jv())
                throw Exception(QStringLiteral("The answer is no valid JSON"));
            // Writes the parsed answer out again with control and non-ASCII characters escaped, so
            // the later steps see this text and not the original.
            s = info->jv()->ToJSON(EncodeBelow32 | EncodeAbove127);
            ostel(this)->Send(QStringLiteral("Used AJO"), s, vornNormal);
        }
        // With a list given, the return value is the loader's result instead of the JSON.
        if (alist)
            return GSZ()->LoadobjectJS(alist, s);
        return s;
    } catch (const std::exception& e) {
        // Standard exceptions end here, the invalid-JSON one above included; the caller sees just
        // an empty string.
        ostel(this)->error(QStringLiteral("tRestDB.GetHotTable"), exceptionMessage(e), vornError);
        return QString();
    }
}

void tRestDB::setToken(const QByteArray& token)
{
    Fclient->bearerToken = token;
}

int tRestDB::GetHotTableSize(const QString&)
{
    return -1;
}

QVariant tRestDB::UpdateHotTable(const QString&, const QString&, const QString&)
{
    return QVariant();
}

QString restURI()
{
    std::lock_guard lock(g_lock);
    return g_restURI;
}

void setRestURI(const QString& uri)
{
    std::lock_guard lock(g_lock);
    g_restURI = uri;
    // An existing client is redirected, not replaced, so pointers handed out by restdb() stay
    // valid.
    if (g_restdb)
        g_restdb->client()->setBaseUrl(uri);
}

tRestDB* restdb()
{
    std::lock_guard lock(g_lock);
    // Tested before the client, so clearing the address turns the service off even after a client
    // was made.
    if (g_restURI.isEmpty())
        return nullptr;
    if (!g_restdb)
        g_restdb = new tRestDB(g_restURI);
    return g_restdb;
}

void installDBServiceClient()
{
    taObjectListBase::setTableLoader([](const QString& table, QObject* list, bool useAJO) -> QString {
        // Looked up on every load, so the address may be set or changed after the loader is
        // installed.
        tRestDB* client = restdb();
        if (!client) {
            ostelCFG(QStringLiteral("tRestDB"))
                ->error(QStringLiteral("LoadFromServer"),
                        QStringLiteral("no database service address is configured (restURI is empty)"), vornError);
            return QString();
        }
        return client->GetHotTable(table, list, useAJO);
    });
}

} // namespace vorn
