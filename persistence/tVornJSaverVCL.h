#pragma once

#include "persistence/tVornjSaver.h"

#include <QString>
#include <QStringList>

namespace vorn {

// The file saver: ".json" files with one item each, or ".ini" files with one section per item
// (key json: the item's text; key meta: its meta JSON, read by LoadMeta, never written). Names
// without a path go to folder, and must stay below it.
class tVornJSaverVCL : public tVornjSaver {
    Q_OBJECT
    Q_PROPERTY(QString folder READ folder WRITE SetFolder)
public:
    // folder := the executable's folder.
    explicit tVornJSaverVCL(QObject* parent = nullptr);
    ~tVornJSaverVCL() override;

    QString folder() const { return Ffolder; }
    // Stores the folder and creates it, with its missing parents, when it does not exist.
    void SetFolder(const QString& Value);

    // afolder (folder when empty) and aname joined with one "/", aExt appended when aname does not
    // contain it (letter case ignored). A name that is absolute or climbs out of the folder with ".."
    // is refused: logged, empty answer.
    QString GetFN(const QString& aname, const QString& aExt, const QString& afolder);
    // afn with ".json" appended when it has no extension; an absolute afn is used as it is (its
    // folders are created), any other is taken relative to folder.
    QString CheckPath(const QString& afn, const QString& aExt);

    int SaveItemToFile(tVornJItem* aitem, const QString& afn, const QString& aname) override;
    int LoadMeta(const QString& afn) override;
    int SaveAllToFiles() override;
    int SaveAllToSingleFile(const QString& afn) override;
    int SavetoDB(tVornJItem* aitem, const QString& aName) override;
    QString LoadItemFromFile(const QString& afn, const QString& aname) override;

    // INI access; each reports a failure as "INI" and answers its neutral value.
    QStringList INIGetNames(const QString& afn);
    QString INIReadJson(const QString& afn, const QString& aname);
    bool INIWriteItem(const QString& afn, tVornJItem* aItem);

private:
    QString Ffolder;
};

} // namespace vorn
