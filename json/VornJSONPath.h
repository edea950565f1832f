#pragma once

#include "json/JSONFastPaths.h"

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

// No dot or one dot: "root"; more: cut before the last dot ("root.Font.Inner" -> "root.Font").
inline void chop(QString& path)
{
    const QChar* const begin = path.constData();
    const QChar* p = begin + path.size();
    const QChar* last = nullptr;
    while (p != begin) {
        if (*--p == u'.') {
            if (last)
                break;
            last = p;
        }
    }
    if (last && p != last && *p == u'.') {
        cut(path, last - begin);
        return;
    }
    // "root.Name" keeps its first four units.
    if (last && last - begin == 4 && begin[0] == u'r' && begin[1] == u'o' && begin[2] == u'o' && begin[3] == u't')
        cut(path, 4);
    else
        set(path, u"root", {});
}

} // namespace vorn::jsonpath
