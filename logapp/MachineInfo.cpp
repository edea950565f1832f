/*
 * Collects facts about the machine: user, host name, network addresses, operating system, hardware
 * model and screens. The classes keep what their last RefreshData found in public fields, while
 * the free functions ask the system at the call. A source that cannot be read gives an empty
 * string or, for the system's name, a fallback, rather than an error. Apart from the user name,
 * which TNetworkInfo takes at construction, the result fields stay empty until RefreshData has
 * run.
 */
#include "MachineInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QScreen>

#include <limits.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

namespace vorn {

namespace {

// The first line of a small text file, trimmed; empty when it cannot be read.
QString firstLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes are read, and trimming drops the line end.
    return QString::fromUtf8(f.readLine(4096)).trimmed();
}

// A value of os-release: the text after "=", without its quotes.
QString unquoted(QString v)
{
    v = v.trimmed();
    // The length test keeps a lone quote character, which would otherwise count as both the
    // opening and the closing one.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    v.replace(QLatin1String("\\\""), QLatin1String("\""));
    v.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return v;
}

} // namespace

QString logonUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no limit, hence the fixed size to fall back on.
    std::vector<char> buf(size > 0 ? std::size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // The lookup goes by the effective user id. A return of 0 with a null result means that the
    // user has no entry. The name points into buf, so it is converted before buf goes.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_name)
        return {};
    return QString::fromLocal8Bit(result->pw_name);
}

QString computerName(const QString& name, int bufferChars)
{
    // One place is kept for the terminator: with 16, a name of 15 characters passes and one of 16
    // gives an empty string, not a shortened name.
    if (name.isEmpty() || name.size() + 1 > bufferChars)
        return {};
    return name;
}

QString computerName(int bufferChars)
{
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte is withheld from the call and stays zero, so the text is terminated even if
    // the system cuts it.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return computerName(QString::fromLocal8Bit(buf), bufferChars);
}

TNetworkInfo::TNetworkInfo() : UserName(logonUserName()) {}

void TNetworkInfo::RefreshData()
{
    QList<TInterfaceInfo> interfaces;
    for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
        TInterfaceInfo i;
        i.Loopback = nif.flags().testFlag(QNetworkInterface::IsLoopBack);
        i.Up = nif.flags().testFlag(QNetworkInterface::IsUp);
        i.MAC = nif.hardwareAddress();
        for (const QNetworkAddressEntry& e : nif.addressEntries())
            i.Addresses.append(e.ip());
        interfaces.append(i);
    }
    RefreshData(interfaces);
}

void TNetworkInfo::RefreshData(const QList<TInterfaceInfo>& interfaces)
{
    QStringList ips, macs;
    for (const TInterfaceInfo& nif : interfaces) {
        if (nif.Loopback)
            continue;
        // Taken before the check for Up, so an adapter that is down still gives its MAC address
        // but no IP addresses.
        if (!nif.MAC.isEmpty() && nif.MAC != QLatin1String("00:00:00:00:00:00"))
            macs.append(nif.MAC);
        if (!nif.Up)
            continue;
        for (const QHostAddress& ip : nif.Addresses)
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                ips.append(ip.toString());
    }
    // Both lists are replaced as a whole, so a repeated refresh never adds to older results.
    IPAddresses = ips;
    MACAddresses = macs;
}

void TOperatingSystemInfo::RefreshData()
{
    utsname u{};
    QString kernel;
    if (uname(&u) == 0)
        kernel = QString::fromLocal8Bit(u.release);
    QString file = OSReleaseFile;
    if (file.isEmpty()) {
        file = QStringLiteral("/etc/os-release");
        if (!QFile::exists(file))
            file = QStringLiteral("/usr/lib/os-release");
    }
    QString name, variant, codename, versionId;
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const qsizetype eq = line.indexOf(u'=');
            // Skips comments, lines without "=" and lines with nothing before it.
            if (line.startsWith(u'#') || eq <= 0)
                continue;
            const QString key = line.left(eq);
            const QString value = unquoted(line.mid(eq + 1));
            if (key == QLatin1String("NAME"))
                name = value;
            else if (key == QLatin1String("VARIANT"))
                variant = value;
            else if (key == QLatin1String("VERSION_CODENAME"))
                codename = value;
            else if (key == QLatin1String("VERSION_ID"))
                versionId = value;
        }
    }
    OSName = name.isEmpty() ? QStringLiteral("Linux") : name;
    // The edition falls back to the codename where the file has no VARIANT.
    OSEdition = variant.isEmpty() ? codename : variant;
    OSVersion = versionId;
    // VERSION_ID 12 and release 6.1.0 give "12 (kernel 6.1.0)"; without a VERSION_ID only the part
    // in brackets remains.
    if (!kernel.isEmpty())
        OSVersion += (OSVersion.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(kernel %1)").arg(kernel);
}

void TSMBIOSInfo::RefreshData()
{
    // The three files are read separately, so an unreadable one empties only its own field.
    SystemManufacturer = firstLine(Folder + QLatin1String("/sys_vendor"));
    SystemModel = firstLine(Folder + QLatin1String("/product_name"));
    MainboardModel = firstLine(Folder + QLatin1String("/board_name"));
}

QList<TDisplayInfo> displays()
{
    QList<TDisplayInfo> out;
    // The cast fails both without an application object and with a console one; screens exist only
    // under a QGuiApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) {
        TDisplayInfo d;
        d.Primary = s == primary;
        // Qt gives the geometry in device-independent pixels: a panel 3840 pixels wide at scale 2
        // has a Width of 1920.
        const QRect g = s->geometry();
        d.Width = float(g.width());
        d.Height = float(g.height());
        d.Scale = float(s->devicePixelRatio());
        out.append(d);
    }
    return out;
}

} // namespace vorn
