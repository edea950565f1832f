#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace vorn::rest {

// The names a server answers to in the Host header: a page on a foreign domain that resolves to
// this machine (DNS rebinding) names that domain, which is not among them.
class HostAllowlist {
public:
    HostAllowlist() = default;

    // The server's own host (ignored when "+" or "*"), localhost and the loopback addresses, this
    // machine's host name and interface addresses, and the extra names given.
    static HostAllowlist forServer(const QString& serverHost, const QStringList& extraNames);

    void add(QStringView name);
    // A Host header value, "name[:port]" or "[v6]:port"; the port is not compared.
    bool allows(QStringView hostHeader) const;

    // "name[:port]" to the lower-case name without brackets, port, IPv6 zone or trailing dot, an IP
    // address in its canonical form; empty when malformed (a port that is no number included).
    static QString hostName(QStringView hostHeader);

private:
    QSet<QString> m_names;
};

} // namespace vorn::rest
