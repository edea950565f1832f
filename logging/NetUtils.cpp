/*
 * Lists the machine's addresses through Qt's network classes and treats IPv4 addresses as dotted
 * text. A fourth part of "0" marks a range, which GetAll expands into host addresses.
 */
#include "NetUtils.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <memory>

namespace vorn {

namespace {

QStringList parts(const QString& aip)
{
    // Only the number of parts is checked, not that they are numeric. The check lets callers use
    // index 3 directly.
    QStringList p = aip.split(u'.');
    if (p.size() < 4)
        throw EStringListError(QStringLiteral("List index out of bounds (3)"));
    return p;
}

} // namespace

QString tnw::GetHostName()
{
    return QHostInfo::localHostName();
}

TStringList* tnw::getips(bool adot0)
{
    // The smart pointer frees the list if dot0 throws; release then hands it to the caller.
    auto list = std::make_unique<TStringList>();
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString ip = a.toString();
        if (ip.isEmpty() || ip == QLatin1String("127.0.0.1") || ip == QLatin1String("0.0.0.0"))
            continue;
        list->add(adot0 ? dot0(ip) : ip);
    }
    return list.release();
}

void tnw::GetAll(bool adot0, TStringList*& alist)
{
    std::unique_ptr<TStringList> ips(getips(adot0));
    for (const QString& ip : ips->items()) {
        if (IsRange(ip)) {
            std::unique_ptr<TStringList> range(GetRange(ip));
            for (const QString& host : range->items())
                alist->add(host);
        } else {
            alist->add(ip);
        }
    }
}

TStringList* tnw::GetIPNew()
{
    auto list = std::make_unique<TStringList>();
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol || a.protocol() == QAbstractSocket::IPv6Protocol)
            list->add(a.toString());
    return list.release();
}

TStringList* tnw::GetRange(const QString& arange)
{
    const QString base = ChopLast(arange);
    auto list = std::make_unique<TStringList>();
    // Leaves out 0 and 255, by convention the network and broadcast addresses of such a range.
    for (int n = 1; n <= 254; ++n)
        list->add(base + u'.' + QString::number(n));
    return list.release();
}

bool tnw::IsRange(const QString& aip)
{
    return aip.endsWith(QLatin1String(".0"));
}

QString tnw::ChopLast(const QString& aip)
{
    QStringList p = parts(aip);
    p.removeAt(3);
    return p.join(u'.');
}

QString tnw::dot0(const QString& aip)
{
    QStringList p = parts(aip);
    p[3] = QStringLiteral("0");
    return p.join(u'.');
}

} // namespace vorn
