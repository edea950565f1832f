#pragma once

#include <QString>
#include <QStringView>

namespace vorn {

// "host[:port]": the authority of a URL, a Host header, a server setting.
//   authority = host [ ":" port ]
//   host      = "[" text "]"          an IPv6 address, the brackets dropped
//             / text                  a name or IPv4 address, without ":"
//   port      = *5DIGIT               0 to 65535; empty is no port, as in a URL
// The host is kept as written (letter case, a trailing dot, an IPv6 zone): callers that compare
// names normalize them.

enum class HostPortError {
    None,
    Empty,         // no text
    NoHost,        // nothing before the ":" or inside the brackets
    NoCloseBracket,
    AfterBracket,  // text after "]" that is not ":" and a port
    BareIPv6,      // more than one ":" outside brackets
    BadPort,       // not up to 5 digits, or above 65535
};

// The English text of an error ("" for None).
QString hostPortErrorText(HostPortError error);

struct HostPort {
    QString host;
    int port = -1; // -1 when the text names none
    HostPortError error = HostPortError::None;
    bool ok() const { return error == HostPortError::None; }
};

HostPort parseHostPort(QStringView text);

} // namespace vorn
