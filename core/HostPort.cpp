/*
 * Splits "host[:port]" text into a host and a port number, or reports the first problem found. The
 * first character selects the bracketed or the plain form; both parts are cut out before the host,
 * then the port, is checked. A failed result carries only its error, with host and port left at
 * their defaults.
 */
#include "HostPort.h"

namespace vorn {

namespace {

HostPort failed(HostPortError error)
{
    HostPort out;
    out.error = error;
    return out;
}

// port = *5DIGIT, at most 65535; -2 otherwise, -1 when empty.
int portOf(QStringView text)
{
    if (text.isEmpty())
        return -1;
    // The length limit also keeps the sum below from overflowing, as it can reach 99999 at most.
    if (text.size() > 5)
        return -2;
    int port = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return -2;
        port = port * 10 + (c.unicode() - u'0');
    }
    return port <= 65535 ? port : -2;
}

} // namespace

QString hostPortErrorText(HostPortError error)
{
    switch (error) {
    case HostPortError::None: return QString();
    case HostPortError::Empty: return QStringLiteral("no host");
    case HostPortError::NoHost: return QStringLiteral("no host before the port");
    case HostPortError::NoCloseBracket: return QStringLiteral("no \"]\" after an IPv6 address");
    case HostPortError::AfterBracket: return QStringLiteral("text after the IPv6 address");
    case HostPortError::BareIPv6: return QStringLiteral("an IPv6 address without brackets");
    case HostPortError::BadPort: return QStringLiteral("the port is not a number from 0 to 65535");
    }
    return QString();
}

HostPort parseHostPort(QStringView text)
{
    if (text.isEmpty())
        return failed(HostPortError::Empty);
    QStringView host, port;
    bool hasPort = false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return failed(HostPortError::NoCloseBracket);
        // For "[::1]:80" close is 4, so three characters from index 1 give "::1" and the rest is
        // ":80".
        host = text.mid(1, close - 1);
        const QStringView rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return failed(HostPortError::AfterBracket);
            hasPort = true;
            port = rest.mid(1);
        }
    } else {
        const qsizetype colon = text.indexOf(u':');
        // With two colons, as in "::1", the port could not be told from the address.
        if (colon >= 0 && text.indexOf(u':', colon + 1) >= 0)
            return failed(HostPortError::BareIPv6);
        host = colon < 0 ? text : text.left(colon);
        if (colon >= 0) {
            hasPort = true;
            port = text.mid(colon + 1);
        }
    }
    if (host.isEmpty())
        return failed(HostPortError::NoHost);
    HostPort out;
    if (hasPort) {
        out.port = portOf(port);
        // An empty port, as in "host:", gives -1 and passes as no port; only -2 is an error.
        if (out.port < -1)
            return failed(HostPortError::BadPort);
    }
    out.host = host.toString();
    return out;
}

} // namespace vorn
