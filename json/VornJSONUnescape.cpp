#include "json/VornJSONUnescape.h"

#include "core/HexDigit.h"
#include "core/VornException.h"
#include "json/JSONFastPaths.h"

#include <array>

namespace vorn {

namespace {

[[noreturn]] void invalidCode(qsizetype index)
{
    throw Exception(QStringLiteral("Invalid code at position %1").arg(index + 1));
}

// Value of every byte as a hexadecimal digit, or -1.
constexpr std::array<signed char, 256> makeHexTable()
{
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = static_cast<signed char>(hexDigitValue(char16_t(c)));
    return t;
}
constexpr std::array<signed char, 256> kHexValue = makeHexTable();

inline int hexValue(char16_t c)
{
    return c < 256 ? kHexValue[c] : -1;
}

template <class Ch>
char16_t unit(Ch c)
{
    if constexpr (sizeof(Ch) == 1)
        return static_cast<unsigned char>(c);
    else
        return c;
}

// Unescapes s[start, n) into out from out + start on (the units before start are taken as they
// stand); out may be s itself, since the output never runs ahead of the input. Returns the
// length of the result.
template <class Ch>
qsizetype unescapeInto(const Ch* s, qsizetype n, qsizetype start, char16_t* const out)
{
    char16_t* d = out + start;
    qsizetype i = start;
    while (i < n) {
        if constexpr (sizeof(Ch) == 1) {
            // Bytes up to the next backslash, widened to units.
            jsonfast::widenToBackslash(s, i, n, d);
            if (i == n)
                break;
        }
        const char16_t c = unit(s[i]);
        if (c != u'\\') {
            *d++ = c;
            ++i;
            continue;
        }
        if (i + 1 >= n)
            throw Exception(QStringLiteral("Unexpected end of string"));
        if (unit(s[i + 1]) == u'u') {
            // A run of \uXXXX escapes (text outside 7 bits, as the writer gives it) in one loop.
            do {
                if (i + 5 >= n)
                    invalidCode(i);
                const int h0 = hexValue(unit(s[i + 2])), h1 = hexValue(unit(s[i + 3]));
                const int h2 = hexValue(unit(s[i + 4])), h3 = hexValue(unit(s[i + 5]));
                if ((h0 | h1 | h2 | h3) < 0)
                    invalidCode(i);
                *d++ = char16_t(h0 << 12 | h1 << 8 | h2 << 4 | h3);
                i += 6;
            } while (i + 1 < n && unit(s[i]) == u'\\' && unit(s[i + 1]) == u'u');
            continue;
        }
        switch (unit(s[i + 1])) {
        case u'\\': *d++ = u'\\'; break;
        case u'/': *d++ = u'/'; break;
        case u'b': *d++ = u'\b'; break;
        case u'f': *d++ = u'\f'; break;
        case u'n': *d++ = u'\n'; break;
        case u'r': *d++ = u'\r'; break;
        case u't': *d++ = u'\t'; break;
        case u'"': *d++ = u'"'; break;
        default:
            invalidCode(i);
        }
        i += 2;
    }
    return d - out;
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
    text.truncate(unescapeInto(out, n, i, out));
    return text;
}

qsizetype unescapeJSONAsciiInto(const char* bytes, qsizetype size, char16_t* out)
{
    return unescapeInto(bytes, size, 0, out);
}

QString unescapeJSONAscii(const char* bytes, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    out.truncate(unescapeInto(bytes, size, 0, reinterpret_cast<char16_t*>(out.data())));
    return out;
}

} // namespace vorn
