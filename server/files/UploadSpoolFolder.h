#pragma once

#include <QHash>
#include <QString>

namespace vorn {

// The folder an Uploadfile body is spooled to: the folder of its "afile" query parameter, so the
// upload can adopt the spooled file without a copy. Only a folder that passes the checks: an
// absolute path without NUL whose folder exists as a directory (through links, never a special
// file); otherwise empty (the server's spool folder). Looks, never opens.
QString uploadSpoolFolder(const QHash<QString, QString>& query);

// Registers uploadSpoolFolder as the spool folder hook of the file service (its upload).
void registerUploadSpoolFolder();

} // namespace vorn
