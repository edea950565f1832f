#include "json/VornJSONUnescape.h"

#include "core/VornException.h"

namespace vorn {

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

[[noreturn]] void invalidCode(qsizetype index)
{
    throw Exception(QStringLiteral("Invalid code at position %1").arg(index + 1));
}

} // namespace

QString unescapeJSONString(QString text)
{
    const qsizetype n = text.size();
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    qsizetype i = 0;
    while (i < n && s[i] != u'\\')
        ++i;
    if (i == n)
        return text;

    // The result is never longer, so it is written over the text itself.
    char16_t* const out = reinterpret_cast<char16_t*>(text.data());
    s = out;
    char16_t* d = out + i;
    while (i < n) {
        const char16_t c = s[i];
        if (c != u'\\') {
            *d++ = c;
            ++i;
            continue;
        }
        if (i + 1 >= n)
            throw Exception(QStringLiteral("Unexpected end of string"));
        switch (s[i + 1]) {
        case u'\\': *d++ = u'\\'; break;
        case u'/': *d++ = u'/'; break;
        case u'b': *d++ = u'\b'; break;
        case u'f': *d++ = u'\f'; break;
        case u'n': *d++ = u'\n'; break;
        case u'r': *d++ = u'\r'; break;
        case u't': *d++ = u'\t'; break;
        case u'"': *d++ = u'"'; break;
        case u'u': {
            if (i + 5 >= n)
                invalidCode(i);
            int v = 0;
            for (int k = 2; k < 6; ++k) {
                const int h = hexValue(s[i + k]);
                if (h < 0)
                    invalidCode(i);
                v = v * 16 + h;
            }
            *d++ = char16_t(v);
            i += 6;
            continue;
        }
        default:
            invalidCode(i);
        }
        i += 2;
    }
    text.truncate(d - out);
    return text;
}

} // namespace vorn
