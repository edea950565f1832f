#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace vorn {

// Bytes in the system code page to text: UTF-8, where every byte that does not start a
// valid UTF-8 sequence is decoded on its own as Windows-1252. Nothing becomes U+FFFD.
QString decodeText(QByteArrayView bytes);

// Text to bytes in the system code page (UTF-8). Unpaired surrogates become "?".
QByteArray encodeText(QStringView text);

// The Windows-1252 character of one byte.
char16_t windows1252ToUnicode(unsigned char byte);

} // namespace vorn
