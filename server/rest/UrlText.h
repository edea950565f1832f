#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

namespace vorn::rest {

// Text of the request's URL.

// A percent-encoded path segment or query part as text: "%XX" is the byte XX ("%" without two
// hexadecimal digits stays as it is), "+" a blank when plusIsBlank (query parts only), and the
// bytes are decoded as UTF-8 with Windows-1252 for bytes that are no UTF-8.
QString percentDecoded(QByteArrayView raw, bool plusIsBlank);

// "name=value&..." by lower-case decoded name; the first of repeated names counts, a name without
// "=" has the empty value, empty parts are skipped.
QHash<QString, QString> parseQuery(const QByteArray& query);

} // namespace vorn::rest
