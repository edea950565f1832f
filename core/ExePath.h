#pragma once

#include <QString>

namespace vorn {

// Full path of the running executable, from /proc/self/exe; valid before any QCoreApplication.
QString exeFilePath();

// Folder of the running executable, without a trailing "/".
QString exeDir();

// Joins a folder and a name with "/"; "\" in either part counts as a separator too.
QString joinPath(const QString& folder, const QString& name);

} // namespace vorn
