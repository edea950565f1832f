#pragma once

#include <QByteArrayView>
#include <QString>

namespace vorn {

// Hexadecimal digits, both ways.

// Value of one hexadecimal digit in either letter case, or -1.
constexpr int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The digit of the low four bits of v, upper case unless lower is set.
constexpr char hexDigitChar(unsigned v, bool lower = false)
{
    return (lower ? "0123456789abcdef" : "0123456789ABCDEF")[v & 15];
}

// Bytes as upper-case hexadecimal text, two digits per byte.
inline QString hexText(QByteArrayView bytes)
{
    QString out(bytes.size() * 2, Qt::Uninitialized);
    QChar* p = out.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *p++ = QLatin1Char(hexDigitChar(b >> 4));
        *p++ = QLatin1Char(hexDigitChar(b));
    }
    return out;
}

} // namespace vorn
