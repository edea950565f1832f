#pragma once

#include <QByteArray>
#include <QString>

namespace vorn {

// The shortest token accepted, from the file or from VORN_REST_TOKEN (a made one has 43).
constexpr qsizetype kMinRestTokenChars = 16;

// The REST server's secret and where it came from. Never logged, printed or answered.
struct RestToken {
    QByteArray value;  // empty when there is none
    QString origin;    // the token file's path, or "from VORN_REST_TOKEN"
    QString error;     // why the REST server may not start; empty when the token is usable
};

// The token file: $XDG_CONFIG_HOME/VornServerDemo/rest-token, ~/.config/... when the variable is
// unset or not absolute.
QString restTokenPath();

// VORN_REST_TOKEN when it is set and not empty; else the token file, made at the first start from
// 32 random bytes (base64url, no padding), written whole with mode 0600 in a folder of mode 0700.
// Either is trimmed of surrounding blanks. Refused: a token shorter than kMinRestTokenChars, or
// with a character that is no visible ASCII (a blank or control character inside, a byte outside
// ASCII); a file that group or others may read, that is not the user's, or that holds no token; a
// folder (or the folder a link names) that is not the user's or that group or others may write.
// The messages never hold the token.
RestToken loadRestToken();

} // namespace vorn
