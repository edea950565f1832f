/*
 * Picks the spool folder of an upload from its "afile" query value and hooks that choice into the
 * service registry.
 */
#include "UploadSpoolFolder.h"

#include "FileService.h"

#include "server/rest/ServiceRegistry.h"

#include <QFile>

#include <sys/stat.h>

namespace vorn {

QString uploadSpoolFolder(const QHash<QString, QString>& query)
{
    const QString afile = query.value(QStringLiteral("afile"));
    if (!afile.startsWith(u'/') || afile.contains(QChar(0)))
        return {};
    const qsizetype slash = afile.lastIndexOf(u'/');
    // "/data/a.txt" gives "/data"; "/a.txt" has its slash at 0, where left(0) would be empty, so
    // the root is named outright.
    const QString folder = slash == 0 ? QStringLiteral("/") : afile.left(slash);
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return {};
    // Only a link needs the second look, which overwrites st with its target; a dangling link
    // fails here.
    if (S_ISLNK(st.st_mode) && ::stat(path.constData(), &st) != 0)
        return {};
    return S_ISDIR(st.st_mode) ? folder : QString();
}

void registerUploadSpoolFolder()
{
    rest::ServiceRegistry::instance().setSpoolFolderHook(&IFileService::staticMetaObject, uploadSpoolFolder);
}

} // namespace vorn
