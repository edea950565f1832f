#pragma once

#include "FileServiceTypes.h"

#include <QIODevice>
#include <QObject>
#include <QString>

namespace vorn {

// The file service: describe, list, rename, delete, create, upload and download files and folders
// at the paths on this machine that the client names. Published under "FileService".
class IFileService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("GUID", "{22C97C55-A79D-444B-9DC0-4A7C349EC5B3}")
    Q_CLASSINFO("HttpGet", "GetServerDir")
    Q_CLASSINFO("FromQuery", "Uploadfile.afile,UploadfileAUtoName.aExt")
    // Answered from memory on the I/O thread: no body, no file I/O.
    Q_CLASSINFO("ShortOperations", "GetServerDir")
    // The body is spooled beside its target (uploadSpoolFolder), so the upload adopts the file.
    Q_CLASSINFO("SpoolFolderHook", "Uploadfile")

public:
    using QObject::QObject;

    Q_INVOKABLE virtual TbsFile* GetFile(const QString& afile) = 0;
    Q_INVOKABLE virtual tbsFileList* GetFiles(const QString& apath, const QString& amask, bool recurse) = 0;
    Q_INVOKABLE virtual TbsFile* RenameFile(const QString& afile, const QString& aNewFile) = 0;
    Q_INVOKABLE virtual bool DeleteFile(const QString& afile) = 0;
    Q_INVOKABLE virtual TbsFile* CreateTextFile(const QString& afile, const QString& acontent) = 0;
    Q_INVOKABLE virtual TbsFile* CreateDir(const QString& apath) = 0;
    Q_INVOKABLE virtual QIODevice* DownloadFile(const QString& afile) = 0;
    Q_INVOKABLE virtual QString GetServerDir() = 0;
    Q_INVOKABLE virtual bool Uploadfile(QIODevice* astream, const QString& afile) = 0;
    Q_INVOKABLE virtual TBsFilePath* UploadfileAUtoName(QIODevice* astream, const QString& aExt) = 0;
    Q_INVOKABLE virtual tbsFileList* GetFolders(const QString& apath, bool recurse) = 0;
};

// The folder under which uploads with generated names are stored, and the URL prefix that takes
// its place in their URLs. Empty unless a deployment or a test sets them.
QString FileServiceDataDir();
void setFileServiceDataDir(const QString& folder);
QString FileServiceURL();
void setFileServiceURL(const QString& url);

// Registers the contract with the service registry (once).
void registerFileServiceContract();

} // namespace vorn
