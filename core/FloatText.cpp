#include "FloatText.h"

#include "FormatSettings.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vorn {

int formatFloat(double value, char* buf, char decimalSeparator)
{
    if (std::isnan(value)) {
        std::memcpy(buf, "NAN", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(buf, "-INF", 4);
            return 4;
        }
        std::memcpy(buf, "INF", 3);
        return 3;
    }
    if (value == 0) {
        buf[0] = '0';
        return 1;
    }

    // 15 significant digits, rounded: "d.ddddddddddddddE+xx"
    char sci[40];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
    const char* p = sci;
    const char* end = res.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[16];
    int nd = 0;
    digits[nd++] = *p++;
    if (*p == '.') {
        ++p;
        while (p < end && *p != 'e')
            digits[nd++] = *p++;
    }
    ++p; // 'e'
    int exponent = 0;
    std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;

    char* o = buf;
    if (negative)
        *o++ = '-';
    if (exponent >= -4 && exponent < 15) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; ++i)
                *o++ = i < nd ? digits[i] : '0';
            if (nd > exponent + 1) {
                *o++ = decimalSeparator;
                for (int i = exponent + 1; i < nd; ++i)
                    *o++ = digits[i];
            }
        } else {
            *o++ = '0';
            *o++ = decimalSeparator;
            for (int i = 0; i < -exponent - 1; ++i)
                *o++ = '0';
            for (int i = 0; i < nd; ++i)
                *o++ = digits[i];
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = decimalSeparator;
            for (int i = 1; i < nd; ++i)
                *o++ = digits[i];
        }
        *o++ = 'E';
        if (exponent < 0) {
            *o++ = '-';
            exponent = -exponent;
        }
        o = std::to_chars(o, buf + kFloatTextMax, exponent).ptr;
    }
    return int(o - buf);
}

QString floatToText(double value, QChar decimalSeparator)
{
    char buf[kFloatTextMax];
    const char sep = decimalSeparator.unicode() < 0x80 ? char(decimalSeparator.unicode()) : '\x01';
    const int n = formatFloat(value, buf, sep);
    QString s = QString::fromLatin1(buf, n);
    if (sep == '\x01')
        s.replace(QChar(1), decimalSeparator);
    return s;
}

QString floatToText(double value)
{
    return floatToText(value, formatSettings().decimalSeparator);
}

bool textToFloat(QStringView text, double& value, QChar decimalSeparator)
{
    const QStringView t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (t.compare(u"NAN", Qt::CaseInsensitive) == 0) {
        value = std::nan("");
        return true;
    }
    if (t.compare(u"INF", Qt::CaseInsensitive) == 0 || t.compare(u"+INF", Qt::CaseInsensitive) == 0) {
        value = HUGE_VAL;
        return true;
    }
    if (t.compare(u"-INF", Qt::CaseInsensitive) == 0) {
        value = -HUGE_VAL;
        return true;
    }
    std::string ascii;
    ascii.reserve(t.size());
    bool seenSep = false;
    for (QChar c : t) {
        if (c == decimalSeparator && !seenSep) {
            ascii.push_back('.');
            seenSep = true;
        } else if (c.unicode() < 0x80 && (c.isDigit() || c == u'+' || c == u'-' || c == u'e' || c == u'E')) {
            ascii.push_back(char(c.unicode()));
        } else {
            return false;
        }
    }
    const char* b = ascii.data();
    const char* e = b + ascii.size();
    if (*b == '+')
        ++b;
    double v = 0;
    auto res = std::from_chars(b, e, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != e)
        return false;
    value = v;
    return true;
}

} // namespace vorn
