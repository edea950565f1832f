#pragma once

#include "FileEntries.h"
#include "FileService.h"

#include <limits>

namespace vorn {

// The file service on this machine's file system. One object per request, no state of its own;
// paths are used as the client sends them. Failures are logged through the class's logger and
// answered with a neutral result; the four reading operations let theirs reach the framework.
class TFileService : public IFileService {
    Q_OBJECT
    Q_CLASSINFO("ServiceImplementation", "")

public:
    Q_INVOKABLE explicit TFileService(QObject* parent = nullptr);
    ~TFileService() override;

    TbsFile* GetFile(const QString& afile) override;
    tbsFileList* GetFiles(const QString& apath, const QString& amask, bool recurse) override;
    TbsFile* RenameFile(const QString& afile, const QString& aNewFile) override;
    bool DeleteFile(const QString& afile) override;
    TbsFile* CreateTextFile(const QString& afile, const QString& acontent) override;
    TbsFile* CreateDir(const QString& apath) override;
    QIODevice* DownloadFile(const QString& afile) override;
    QString GetServerDir() override;
    bool Uploadfile(QIODevice* astream, const QString& afile) override;
    TBsFilePath* UploadfileAUtoName(QIODevice* astream, const QString& aExt) override;
    tbsFileList* GetFolders(const QString& apath, bool recurse) override;

private:
    // DateTimeToStr of the times of one listing, where neighbours share the second: each text made
    // once for a run of equal seconds (and shared by the records).
    class TimeTexts {
    public:
        enum Slot { Check, Write, Access, Create };
        const QString& text(Slot slot, double days);

    private:
        struct Last {
            qint64 key = std::numeric_limits<qint64>::min();
            QString text;
        };
        Last m_last[4];
    };
    TbsFile* record(const QString& afile, const files::PathFacts& facts, qint64 folderSize, TimeTexts* texts = nullptr);
    bool upload(QIODevice* astream, const QString& afile);
    tbsFileList* listing(const QString& apath, const QString& amask, bool recurse, bool folders);
};

// A stored path as a URL: the first occurrence of FileServiceDataDir (letter case ignored) replaced
// by FileServiceURL, then every "\" turned into "/".
QString fntoURL(const QString& afn);

// Registers the implementation (and the contract) with the service registry (once).
void registerFileServiceImplementation();

} // namespace vorn
