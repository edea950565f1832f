#pragma once

#include <algorithm>

#include <QString>
#include <QStringView>

namespace vorn::jsonpath {

// Cuts path to n units; in its own storage without a call when it is not shared.
inline void cut(QString& path, qsizetype n)
{
    auto& d = path.data_ptr();
    if (d.d && !d.needsDetach()) {
        d.size = n;
        d.data()[n] = u'\0';
    } else {
        path.truncate(n);
    }
}

// path := path + "." + name; in its own storage without a call when there is room.
inline void appendMember(QString& path, QStringView name)
{
    auto& d = path.data_ptr();
    const qsizetype n = d.size + 1 + name.size();
    if (d.d && !d.needsDetach() && n <= d.size + d.freeSpaceAtEnd()) {
        char16_t* p = reinterpret_cast<char16_t*>(d.data()) + d.size;
        *p++ = u'.';
        std::copy(name.utf16(), name.utf16() + name.size(), p);
        d.size = n;
        d.data()[n] = u'\0';
    } else {
        path.append(u'.');
        path.append(name);
    }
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
