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

// File names are bytes. A name is decoded as UTF-8, every byte that is not part of valid UTF-8
// becoming one lone surrogate U+DC00 + byte (U+DC80..U+DCFF), and encoded back the same way, so
// that every name survives the round trip.
QString decodeFileName(QByteArrayView bytes);
// False, with out left empty, when the name holds U+0000 or a surrogate that stands for no byte:
// such a text names no file.
bool encodeFileName(QStringView name, QByteArray& out);

// The Windows-1252 character of one byte.
char16_t windows1252ToUnicode(unsigned char byte);

} // namespace vorn
