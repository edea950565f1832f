#pragma once

#include <QStringView>

namespace vorn {

// Calls take(QStringView line) for each line of text in order: lines end at CR LF, LF or CR; a
// last line without an end counts too, an end at the very end makes no empty line after it.
template <class F> void forEachLine(QStringView text, F&& take)
{
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            take(text.sliced(start, i - start));
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < n)
        take(text.sliced(start));
}

} // namespace vorn
