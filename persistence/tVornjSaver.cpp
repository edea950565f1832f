/*
 * Gives the saver operations neutral defaults: each ignores its arguments and answers 0 or an
 * empty string, so a subclass overrides just those it supports.
 */
#include "persistence/tVornjSaver.h"

namespace vorn {

tVornjSaver::tVornjSaver(QObject* parent)
    : QObject(parent)
{
}

tVornjSaver::~tVornjSaver() = default;

int tVornjSaver::SaveItemToFile(tVornJItem*, const QString&, const QString&)
{
    return 0;
}

int tVornjSaver::LoadMeta(const QString&)
{
    return 0;
}

int tVornjSaver::SaveAllToFiles()
{
    return 0;
}

int tVornjSaver::SaveAllToSingleFile(const QString&)
{
    return 0;
}

int tVornjSaver::SavetoDB(tVornJItem*, const QString&)
{
    return 0;
}

QString tVornjSaver::LoadItemFromFile(const QString&, const QString&)
{
    return {};
}

} // namespace vorn
