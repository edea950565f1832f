/*
 * Holds four library-wide flags as object properties: construction copies the flags into the
 * fields, each setter writes field and flag together, and the log switch is also passed on to the
 * per-class logger entries.
 */
#include "persistence/tVornJGlobalSettings.h"

#include "logging/LogTest.h"
#include "persistence/VornJson.h"

namespace vorn {

tVornJGlobalSettings::tVornJGlobalSettings()
{
    // Goes through the setter so that the logger entries agree with the flag from the start.
    setlog(VornJsonLog.load());
    FlogEvents = VornJsonLogEvents.load();
    FlogonlyExcluded = VornJsonLogOnlyExcluded.load();
    FExComps = VornJsonExComps.load();
}

tVornJGlobalSettings::~tVornJGlobalSettings() = default;

void tVornJGlobalSettings::setlog(bool v)
{
    Flog = v;
    VornJsonLog.store(v);
    static const char* const classes[] = {
        "VornPersistence", "VornJSONWriter", "VornWriter", "VornReader", "VornJSONReader", "tVornJOps"};
    for (const char* name : classes) {
        tLogTest* logger = ostelCFG(QString::fromLatin1(name));
        tLogClassCFG* entry = logger->MyCFG();
        // A logger without an entry gets the one found for its owner class attached, so that the
        // entry can be switched here.
        if (!entry) {
            entry = oLog()->GetClass(logger->OwnerClass());
            logger->setMyCFG(entry);
        }
        entry->setEnable(v);
    }
    ostel(this)->Send(QStringLiteral("GlobalSEttings.setlog"), QVariant(v), vornNormal);
}

void tVornJGlobalSettings::setlogonlyexcluded(bool v)
{
    FlogonlyExcluded = v;
    VornJsonLogOnlyExcluded.store(v);
}

void tVornJGlobalSettings::setlogevents(bool v)
{
    FlogEvents = v;
    VornJsonLogEvents.store(v);
}

void tVornJGlobalSettings::setExComps(bool v)
{
    FExComps = v;
    VornJsonExComps.store(v);
}

} // namespace vorn
