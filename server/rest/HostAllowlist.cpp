/*
 * Decides whether a Host header names this server by bringing both sides to one text form and
 * comparing strings. forServer fills the set through add; allows passes the header through
 * hostName and looks the result up. Both paths end in canonical, so a change to the normalising in
 * one needs its match in the other, or lookups miss.
 */
#include "HostAllowlist.h"

#include "core/HostPort.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>

namespace vorn::rest {

namespace {

// IP address text in one canonical form ("::1", "127.0.0.1"); the text itself when it is no address.
QString canonical(const QString& name)
{
    const QByteArray text = name.toLatin1();
    unsigned char raw[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN];
    // The buffer has the size of an IPv6 address, so it holds either family. "0:0:0:0:0:0:0:1"
    // fails as IPv4, then comes back as "::1".
    if (inet_pton(AF_INET, text.constData(), raw) == 1 && inet_ntop(AF_INET, raw, out, sizeof out))
        return QString::fromLatin1(out);
    if (inet_pton(AF_INET6, text.constData(), raw) == 1 && inet_ntop(AF_INET6, raw, out, sizeof out))
        return QString::fromLatin1(out);
    return name;
}

bool isLoopback(const QString& name)
{
    const QByteArray text = name.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

QString HostAllowlist::hostName(QStringView header)
{
    const QStringView text = header.trimmed();
    const HostPort hp = parseHostPort(text);
    if (!hp.ok())
        return {};
    QStringView host = hp.host;
    if (text.startsWith(u'[')) {
        // Interface addresses are listed without a zone, so "fe80::1%eth0" must become "fe80::1"
        // to match.
        const qsizetype zone = host.indexOf(u'%');
        if (zone >= 0)
            host = host.left(zone);
    } else if (host.endsWith(u'.')) {
        host.chop(1);
    }
    if (host.isEmpty())
        return {};
    return canonical(host.toString().toLower());
}

void HostAllowlist::add(QStringView name)
{
    QString n = name.trimmed().toString().toLower();
    if (n.startsWith(u'[') && n.endsWith(u']'))
        n = n.mid(1, n.size() - 2);
    // Cut before canonical runs, because inet_pton takes no zone.
    const qsizetype zone = n.indexOf(u'%');
    if (zone >= 0)
        n.truncate(zone);
    if (n.endsWith(u'.'))
        n.chop(1);
    if (!n.isEmpty())
        m_names.insert(canonical(n));
}

bool HostAllowlist::allows(QStringView header) const
{
    const QString name = hostName(header);
    if (name.isEmpty())
        return false;
    // Loopback addresses pass even when unlisted; the name "localhost" is no address and needs its
    // entry in the set.
    return m_names.contains(name) || isLoopback(name);
}

HostAllowlist HostAllowlist::forServer(const QString& serverHost, const QStringList& extraNames)
{
    HostAllowlist list;
    if (serverHost != u"+" && serverHost != u"*")
        list.add(serverHost);
    list.add(u"localhost");
    list.add(u"127.0.0.1");
    list.add(u"::1");
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a truncated name is still terminated.
    if (gethostname(host, sizeof host - 1) == 0)
        list.add(QString::fromLocal8Bit(host));
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) == 0) {
        for (const ifaddrs* a = addresses; a; a = a->ifa_next) {
            // An interface may have no address.
            if (!a->ifa_addr)
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ifa_addr->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            else if (a->ifa_addr->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
            // Other address families leave the text empty.
            if (text[0])
                list.add(QString::fromLatin1(text));
        }
        freeifaddrs(addresses);
    }
    for (const QString& name : extraNames)
        list.add(name);
    return list;
}

} // namespace vorn::rest
