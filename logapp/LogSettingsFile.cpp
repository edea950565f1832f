#include "logapp/LogSettingsFile.h"

#include "logging/LogTest.h"
#include "serializer/TJSerial.h"

#include <QFileInfo>

namespace vorn {

bool loadLogSettings(tLogCFG* settings)
{
    settings->setLoaded(false);
    if (!QFileInfo(settings->fn()).isFile())
        return false;
    try {
        TJSerial serial;
        serial.Loadobject(settings, settings->fn());
        const QList<QObject*> items = settings->classesList()->items();
        // The records live as long as the settings, also those after a failure.
        for (QObject* item : items)
            if (item && !item->parent())
                item->setParent(settings);
        settings->clearClasses();
        for (QObject* item : items) {
            auto* record = qobject_cast<tLogClassCFG*>(item);
            // An entry that is not an object leaves an empty item: the text does not fit.
            if (!record)
                throw Exception(QStringLiteral("An entry of \"classes\" is not an object"));
            record->setAutoCreated(false);
            if (!settings->insertClass(record))
                throw Exception(QStringLiteral("Duplicate class entry \"%1\"").arg(record->OwnerClass()));
        }
        settings->setLoaded(true);
        return true;
    } catch (const std::exception&) {
        // The switches read so far stay; everything else keeps its default.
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

void useLogSettingsFile()
{
    tLogCFG::setLoadHook(loadLogSettings);
    tLogCFG::setSaveHook(saveLogSettings);
}

} // namespace vorn
