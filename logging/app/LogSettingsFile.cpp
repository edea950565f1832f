#include "logging/app/LogSettingsFile.h"

#include "core/ExePath.h"
#include "logging/LogTest.h"
#include "serializer/TJSerial.h"

#include <QDir>
#include <QFileInfo>

namespace vorn {

bool loadLogSettings(tLogCFG* settings)
{
    settings->setLoaded(false);
    QDir().mkpath(settings->folder());
    if (!QFileInfo(settings->fn()).isFile())
        return false;
    try {
        TJSerial serial;
        serial.Loadobject(settings, settings->fn());
        settings->clearClasses();
        for (QObject* item : settings->classesList()->items()) {
            auto* record = qobject_cast<tLogClassCFG*>(item);
            if (!record)
                continue;
            // The records live as long as the settings.
            if (!record->parent())
                record->setParent(settings);
            record->setAutoCreated(false);
            if (!settings->insertClass(record))
                throw Exception(QStringLiteral("Duplicate class entry \"%1\"").arg(record->OwnerClass()));
        }
        settings->setLoaded(true);
        return true;
    } catch (const std::exception& e) {
        // The switches read so far stay; everything else keeps its default.
        ostel(settings)->error(QStringLiteral("Load ") + settings->fn(), exceptionMessage(e), vornError);
        return false;
    }
}

bool saveLogSettings(tLogCFG* settings)
{
    tLogClassCFGList* list = settings->classesList();
    list->clear();
    for (tLogClassCFG* record : settings->classes())
        list->add(record);
    return GSZ()->SaveObject(settings, settings->fn());
}

void initLogSettingsFile()
{
    tLogCFG::setLoadHook(loadLogSettings);
    tLogCFG::setSaveHook(saveLogSettings);
    QDir().mkpath(joinPath(exeDir(), QStringLiteral("ostel")));
    // Makes the settings and reads the file, unless a logger was asked for already.
    oLog();
}

} // namespace vorn
