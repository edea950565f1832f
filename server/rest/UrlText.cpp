/*
 * Decodes URL text in two steps, first percent escapes to bytes and then the bytes to text, so
 * that a character spread over several escapes is decoded whole. Queries are split before
 * decoding, which keeps an escaped "&" or "=" inside its name or value.
 */
#include "UrlText.h"

#include "core/HexDigit.h"
#include "core/TextCodec.h"

namespace vorn::rest {

// segment = *( "%" HEXDIG HEXDIG / "+" / other byte )
QString percentDecoded(QByteArrayView raw, bool plusIsBlank)
{
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Both digits must lie within raw: "%4" at the end is copied as it stands, while "%41"
        // becomes the byte 0x41.
        if (c == '%' && i + 2 < raw.size()) {
            const int hi = hexDigitValue(static_cast<unsigned char>(raw[i + 1]));
            const int lo = hexDigitValue(static_cast<unsigned char>(raw[i + 2]));
            if (hi >= 0 && lo >= 0) {
                bytes.append(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.append(plusIsBlank && c == '+' ? ' ' : c);
    }
    return decodeText(bytes);
}

QHash<QString, QString> parseQuery(const QByteArray& query)
{
    QHash<QString, QString> out;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QString name = percentDecoded(eq < 0 ? QByteArrayView(pair) : QByteArrayView(pair).first(eq), true).toLower();
        if (!out.contains(name))
            out.insert(name, eq < 0 ? QString() : percentDecoded(QByteArrayView(pair).sliced(eq + 1), true));
    }
    return out;
}

} // namespace vorn::rest
