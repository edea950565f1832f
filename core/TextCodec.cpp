/*
 * Converts between bytes and UTF-16 text without failing on malformed UTF-8. Both decoders share
 * decodeUtf8 and differ only in what a stray byte becomes: a Windows-1252 character for text, a
 * lone low surrogate for file names. The encoders share appendUtf8; encodeText replaces what it
 * can't encode, while encodeFileName turns the surrogates back into bytes or refuses the name.
 */
#include "TextCodec.h"

namespace vorn {

namespace {

// 0x80..0x9F of Windows-1252; undefined positions map to the C1 control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Length of the valid UTF-8 sequence at p (1..4), or 0 when it is not one.
int utf8SequenceLength(const unsigned char* p, qsizetype left, char32_t& cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    char32_t min;
    // The lead byte gives the length and the top bits; min is the smallest code point that needs
    // that length.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        // A continuation byte (0x80..0xBF) or 0xF8 and above can't start a sequence.
        return 0;
    }
    if (left < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms (C0 80 would give 0, below 0x80), values past Unicode's end and
    // encoded surrogates. Without the last test, file-name decoding could confuse real input with
    // its own byte markers.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Writes a code point as one or two UTF-16 units; the position after them.
char16_t* putCodePoint(char16_t* d, char32_t cp)
{
    if (cp < 0x10000) {
        *d++ = char16_t(cp);
        return d;
    }
    // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200 give D83D DE00.
    cp -= 0x10000;
    *d++ = char16_t(0xD800 + (cp >> 10));
    *d++ = char16_t(0xDC00 + (cp & 0x3FF));
    return d;
}

} // namespace

char16_t windows1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kCp1252High[byte - 0x80];
    return byte;
}

namespace {

// UTF-8 to UTF-16; each byte that is not part of valid UTF-8 becomes invalid(byte).
template <class Invalid>
QString decodeUtf8(QByteArrayView bytes, Invalid invalid)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();

    // Fast path: pure ASCII.
    qsizetype i = 0;
    while (i < n && p[i] < 0x80)
        ++i;
    if (i == n)
        return QString::fromLatin1(bytes.data(), n);

    QString out;
    // A stray byte also takes just one unit, so the raw writes through d stay inside the buffer.
    out.resize(n); // UTF-16 never needs more units than UTF-8 has bytes
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype k = 0; k < i; ++k)
        *d++ = p[k];
    while (i < n) {
        char32_t cp = 0;
        const int len = p[i] < 0x80 ? (cp = p[i], 1) : utf8SequenceLength(p + i, n - i, cp);
        // Only one byte is consumed, so the next is tried as a new start: E2 41 decodes as text to
        // U+00E2 and "A".
        if (len == 0) {
            *d++ = invalid(p[i]);
            ++i;
        } else {
            d = putCodePoint(d, cp);
            i += len;
        }
    }
    // Cuts the unused tail; the three bytes of a euro sign leave one unit.
    out.resize(d - reinterpret_cast<char16_t*>(out.data()));
    return out;
}

} // namespace

QString decodeText(QByteArrayView bytes)
{
    return decodeUtf8(bytes, windows1252ToUnicode);
}

namespace {

// Expects a code point that is no surrogate, which both encoders ensure beforehand. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

QByteArray encodeText(QStringView text)
{
    QByteArray out;
    // One UTF-16 unit needs at most three bytes, and a surrogate pair four for its two units, so
    // the buffer won't grow.
    out.reserve(text.size() * 3);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = text[i].unicode();
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1].isLowSurrogate()) {
            // Reverses putCodePoint: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1].unicode() - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = '?';
        }
        appendUtf8(out, cp);
    }
    return out;
}

QString decodeFileName(QByteArrayView bytes)
{
    // ASCII bytes are valid UTF-8 and never get here, so the result lies in U+DC80..U+DCFF.
    return decodeUtf8(bytes, [](unsigned char byte) { return char16_t(0xDC00 + byte); });
}

bool encodeFileName(QStringView name, QByteArray& out)
{
    out.clear();
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = name[i].unicode();
        if (cp == 0) {
            out.clear();
            return false;
        }
        // Pairs are tested first, because the low half of a real pair may itself lie in
        // U+DC80..U+DCFF and must not be taken for a raw byte.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && name[i + 1].isLowSurrogate()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1].unicode() - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // U+DCE2 becomes the single byte E2 again, bypassing the UTF-8 encoder.
            out.append(char(cp - 0xDC00));
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Clears what was already written, so a refused name leaves no partial result.
            out.clear();
            return false;
        }
        appendUtf8(out, cp);
    }
    return true;
}

} // namespace vorn
