#pragma once

#include <algorithm>

#include <QString>
#include <QStringView>

namespace vorn::jsonpath {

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
        path.truncate(last - begin);
        return;
    }
    // "root.Name" keeps its first four units.
    if (last && last - begin == 4 && QStringView(begin, 4) == u"root")
        path.truncate(4);
    else
        set(path, u"root", {});
}

} // namespace vorn::jsonpath
