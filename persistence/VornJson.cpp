#include "persistence/VornJson.h"

#include "persistence/TVornjSON.h"
#include "persistence/tVornJGlobalSettings.h"
#include "persistence/tVornJItem.h"
#include "persistence/tVornJOps.h"

#include <memory>
#include <mutex>

namespace vorn {

std::atomic<bool> VornJsonLog{true};
std::atomic<bool> VornJsonLogOnlyExcluded{false};
std::atomic<bool> VornJsonLogEvents{false};
std::atomic<bool> VornJsonExComps{true};

namespace {

std::atomic<tVornJGlobalSettings*> g_globals{nullptr};
std::mutex g_startLock;

// Replaces the settings object; the one replaced is freed.
void replaceGlobals(tVornJGlobalSettings* settings)
{
    delete g_globals.exchange(settings);
}

} // namespace

QString tVornJModeName(tVornJMode mode)
{
    switch (mode) {
    case vornjDef: return QStringLiteral("vornjDef");
    case vornjEx: return QStringLiteral("vornjEx");
    case vornjInc: return QStringLiteral("vornjInc");
    }
    return QString::number(int(mode));
}

TVornjSON* VornJson()
{
    static TVornjSON* registry = new TVornjSON; // lives until the process ends
    return registry;
}

tVornJGlobalSettings* vornjGlobals()
{
    return g_globals.load();
}

void vornJsonGlobalsUnitStart()
{
    std::lock_guard lock(g_startLock);
    // Its settings object switches the library's loggers on, then off.
    replaceGlobals(new tVornJGlobalSettings);
    vornjGlobals()->setlog(false);
}

void vornJsonFrontEndUnitStart()
{
    std::lock_guard lock(g_startLock);
    // The registry, and a second settings object that keeps the loggers off.
    VornJson();
    replaceGlobals(new tVornJGlobalSettings);
}

void vornJsonUnitStart()
{
    vornJsonGlobalsUnitStart();
    vornJsonFrontEndUnitStart();
}

QString vornj(QObject* aobject)
{
    if (!aobject)
        return {};
    tVornJItem* item = VornJson()->GetOps(aobject)->json(aobject, QString());
    return item ? item->json() : QString();
}

bool vornjtoObject(const QString& j, QObject* aobject)
{
    const std::unique_ptr<tVornJOps> ops(VornJson()->GetOps());
    ops->setaObject(aobject);
    try {
        ops->LoadFromJson(aobject, j);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace vorn
