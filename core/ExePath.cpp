/*
 * Finds the running executable through the /proc/self/exe link and joins paths purely as text.
 */
#include "ExePath.h"

#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace vorn {

QString exeFilePath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so n alone bounds the text.
    if (n <= 0)
        return {};
    return QString::fromLocal8Bit(buf, n);
}

QString exeDir()
{
    return QFileInfo(exeFilePath()).absolutePath();
}

QString joinPath(const QString& folder, const QString& name)
{
    QString f = folder;
    f.replace(u'\\', u'/');
    QString n = name;
    n.replace(u'\\', u'/');
    if (f.isEmpty())
        return n;
    // The size check keeps a lone "/" as the root.
    while (f.size() > 1 && f.endsWith(u'/'))
        f.chop(1);
    while (n.startsWith(u'/'))
        n.remove(0, 1);
    return f == QLatin1String("/") ? f + n : f + u'/' + n;
}

} // namespace vorn
