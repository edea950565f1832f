/*
 * Saves items to disk and reads them back, in a format chosen by the extension of the path: .json
 * for the text of one item, .ini for a section per item. A path first passes through CheckPath or
 * GetFN, which place relative names below Ffolder; then SaveItemToFile or LoadItemFromFile
 * branches on the extension. The bulk saves loop over the inherited Fitems and count the
 * SaveItemToFile calls that answered 0. Name building, saving and INI access catch exceptions, log
 * them and answer -1, false or an empty value.
 */
#include "persistence/tVornJSaverVCL.h"

#include "core/ExePath.h"
#include "logging/LogTest.h"
#include "persistence/IniFile.h"
#include "persistence/TextFiles.h"
#include "persistence/tVornJItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace vorn {

namespace {

// The extension of a file name in lower case, with its dot; empty without one.
QString lowerExt(const QString& fn)
{
    // Backslashes become slashes first, so that a dot in a folder name is not taken for an
    // extension: "v1.2\data" is cut to "data" and gives an empty answer.
    const QString name = QFileInfo(QString(fn).replace(u'\\', u'/')).fileName();
    // The last dot counts: "a.tar.JSON" gives ".json", and a name ending in a dot gives ".", which
    // is not empty.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool isRooted(const QString& fn)
{
    return fn.startsWith(u'/');
}

} // namespace

tVornJSaverVCL::tVornJSaverVCL(QObject* parent)
    : tVornjSaver(parent)
{
    SetFolder(exeDir());
}

tVornJSaverVCL::~tVornJSaverVCL() = default;

void tVornJSaverVCL::SetFolder(const QString& Value)
{
    Ffolder = Value;
    // An empty folder is stored as it is and creates nothing.
    if (!Value.isEmpty() && !QFileInfo(Value).isDir())
        QDir().mkpath(Value);
}

QString tVornJSaverVCL::GetFN(const QString& aname, const QString& aExt, const QString& afolder)
{
    try {
        const QString dir = afolder.isEmpty() ? Ffolder : afolder;
        QString name = aname;
        // The extension may stand anywhere in the name, so "a.json.bak" stays unchanged while "a"
        // becomes "a.json". An empty aExt leaves the name alone.
        if (!aExt.isEmpty() && !name.toLower().contains(aExt.toLower()))
            name += aExt;
        // Tested on the finished name. The exception goes no further than the catch below, so
        // callers recognise a refusal by the empty answer.
        if (nameLeavesFolder(name))
            throw Exception(QStringLiteral("The name \"%1\" leaves the folder %2").arg(name, dir));
        return joinPath(dir, name);
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("tVornJSaverVCL.GetFN"), QVariant(exceptionMessage(e)));
        return {};
    }
}

QString tVornJSaverVCL::CheckPath(const QString& afn, const QString& /*aExt*/)
{
    QString fn = afn;
    // "notes" becomes "notes.json", whereas "notes.ini" keeps its format.
    if (lowerExt(fn).isEmpty())
        fn += QLatin1String(".json");
    if (isRooted(fn)) {
        QDir().mkpath(QFileInfo(fn).absolutePath());
        return fn;
    }
    // The extension is settled by now, so none is passed; the empty folder argument selects
    // Ffolder.
    return GetFN(fn, QString(), QString());
}

int tVornJSaverVCL::SaveItemToFile(tVornJItem* aitem, const QString& afn, const QString& /*aname*/)
{
    try {
        // An item name goes straight to GetFN because it may hold dots: "root.a" becomes
        // "root.a.json", while CheckPath would take ".a" for its extension and add nothing.
        const QString path = !afn.isEmpty() ? CheckPath(afn, QString())
                                            : GetFN(aitem->name(), QStringLiteral(".json"), QString());
        // GetFN has already logged why it refused the name; this turns the empty path into the -1
        // answer.
        if (path.isEmpty())
            throw Exception(QStringLiteral("No file name for the item \"%1\"").arg(aitem->name()));
        ostel(this)->Send(QStringLiteral("Saving to"), QVariant(path), vornNormal);
        const QString ext = lowerExt(path);
        if (ext == QLatin1String(".ini"))
            INIWriteItem(path, aitem);
        else if (ext == QLatin1String(".json"))
            writeTextFile(path, aitem->json());
        return 0;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("tVornJSaverVCL.SaveItemToFile"), QVariant(exceptionMessage(e)));
        return -1;
    }
}

QString tVornJSaverVCL::LoadItemFromFile(const QString& afn, const QString& aname)
{
    QString result;
    const QString path = CheckPath(afn, QString());
    ostel(this)->Send(QStringLiteral("Loading from"), QVariant(path), vornNormal);
    const QString ext = lowerExt(path);
    if (ext == QLatin1String(".ini")) {
        // An INI file can hold many items, so the section to read has to be named.
        if (aname.isEmpty()) {
            ostel(this)->error(
                QVariant(QStringLiteral("Cannot load from an INI file without specified name for object")));
            return result;
        }
        // A missing file is not logged as an error; the result just stays empty.
        if (QFileInfo(path).isFile())
            result = INIReadJson(path, aname);
    } else if (ext == QLatin1String(".json")) {
        if (QFileInfo(path).isFile())
            result = readTextFile(path);
    }
    ostel(this)->Send(QStringLiteral("Loaded Item ") + path + u'(' + aname + u')', QVariant(result), vornNormal);
    return result;
}

QStringList tVornJSaverVCL::INIGetNames(const QString& afn)
{
    try {
        return IniFile(afn).sectionNames();
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("INI"), QVariant(exceptionMessage(e)));
        return {};
    }
}

QString tVornJSaverVCL::INIReadJson(const QString& afn, const QString& aname)
{
    try {
        return IniFile(afn).readString(aname, QStringLiteral("json"));
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("INI"), QVariant(exceptionMessage(e)));
        return {};
    }
}

bool tVornJSaverVCL::INIWriteItem(const QString& afn, tVornJItem* aItem)
{
    try {
        IniFile ini(afn);
        // The item's name is the section, so items of the same name share one entry.
        ini.writeString(aItem->name(), QStringLiteral("json"), aItem->json());
        ini.save();
        return true;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("INI"), QVariant(exceptionMessage(e)));
        return false;
    }
}

int tVornJSaverVCL::LoadMeta(const QString& afn)
{
    // -1 tells a missing file from one without any loadable section, which gives 0.
    if (!QFileInfo(afn).isFile())
        return -1;
    int count = 0;
    try {
        const IniFile ini(afn);
        for (const QString& section : ini.sectionNames()) {
            // The unique_ptr frees the item when reading or parsing its meta throws, and the inner
            // try confines that failure to one section, so the following sections are still
            // loaded.
            auto item = std::make_unique<tVornJItem>();
            try {
                item->SetMetaJson(ini.readString(section, QStringLiteral("meta")));
                // From here the list, if there is one, holds the item. Without a list the item
                // lives just long enough to be reported and is deleted below, yet still counted.
                tVornJItem* added = item.release();
                if (Fitems)
                    Fitems->add(added);
                ostel(this)->Send(QVariant(QStringLiteral("Meta ") + added->name()), static_cast<const QObject*>(added),
                    vornNormal);
                if (!Fitems)
                    delete added;
                ++count;
            } catch (const std::exception& e) {
                ostel(this)->error(QStringLiteral("LoadItems ") + section, QVariant(exceptionMessage(e)));
            }
        }
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("tVornJSaverVCL.LoadItems"), QVariant(exceptionMessage(e)));
    }
    return count;
}

int tVornJSaverVCL::SaveAllToFiles()
{
    if (!Fitems)
        return 0;
    int saved = 0;
    for (QObject* o : Fitems->items()) {
        // The cast is unchecked: Fitems must hold nothing but tVornJItem objects.
        auto* item = static_cast<tVornJItem*>(o);
        if (SaveItemToFile(item, QString(), item->name()) == 0)
            ++saved;
    }
    return saved;
}

int tVornJSaverVCL::SaveAllToSingleFile(const QString& afn)
{
    ostel(this)->Send(QStringLiteral("Saving to single file"), QVariant(afn), vornNormal);
    if (!Fitems)
        return 0;
    int saved = 0;
    for (QObject* o : Fitems->items()) {
        auto* item = static_cast<tVornJItem*>(o);
        if (SaveItemToFile(item, afn, item->name()) == 0)
            ++saved;
    }
    return saved;
}

int tVornJSaverVCL::SavetoDB(tVornJItem*, const QString&)
{
    return 0;
}

} // namespace vorn
