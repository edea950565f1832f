#pragma once

#include "json/JSONFastPaths.h"
#include "json/JSONWriteFastPaths.h"

#include <QString>
#include <QStringView>

namespace vorn::jsonpath {

// Cuts path to n units.
inline void cut(QString& path, qsizetype n)
{
    jsonfast::cutText(path, n);
}

// path := path + "." + name.
inline void appendMember(QString& path, QStringView name)
{
    jsonfast::appendMember(path, name);
}

// path := prefix + "." + name, or prefix alone when name is empty; reuses path's storage.
inline void set(QString& path, QStringView prefix, QStringView name)
{
    if (name.isEmpty() && path.size() == prefix.size()
        && std::equal(prefix.begin(), prefix.end(), path.constData()))
        return;
    path.truncate(0);
    path.append(prefix);
    if (!name.isEmpty()) {
        path.append(u'.');
        path.append(name);
    }
}

// path := "root".
inline void setRoot(QString& path)
{
    if (path.size() == 4 && jsonfast::isRoot(reinterpret_cast<const char16_t*>(path.constData())))
        return;
    set(path, u"root", {});
}

// No dot or one dot: "root"; more: cut before the last dot ("root.Font.Inner" -> "root.Font").
inline void chop(QString& path)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(path.constData());
    const char16_t* const last = jsonfast::lastDot(begin, begin + path.size());
    if (last) {
        // "root.Name" keeps its first four units; a second dot before the last one keeps the
        // path up to the last one.
        if (last - begin == 4 && jsonfast::isRoot(begin)) {
            cut(path, 4);
            return;
        }
        if (jsonfast::lastDot(begin, last)) {
            cut(path, last - begin);
            return;
        }
    }
    setRoot(path);
}

} // namespace vorn::jsonpath
