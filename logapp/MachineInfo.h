#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace vorn {

// Sources of the machine description. Each holds what its last refresh found.

// One network interface as a refresh of the addresses reads it.
struct TInterfaceInfo {
    bool Loopback = false;
    bool Up = false;
    QString MAC;
    QList<QHostAddress> Addresses;
};

// Addresses and adapters: the machine's IPv4 addresses (loopback left out) and its adapters' MAC
// addresses, in the order the system lists the interfaces; the user is known from construction.
class TNetworkInfo {
public:
    TNetworkInfo();
    // Reads the system's interfaces.
    void RefreshData();
    // Keeps of these interfaces what a refresh keeps: the IPv4 addresses of those that are up and
    // not loopback, the MAC addresses (none empty or all zero) of those not loopback.
    void RefreshData(const QList<TInterfaceInfo>& interfaces);

    QString UserName;
    QStringList IPAddresses;
    QStringList MACAddresses;
};

// The operating system: name, edition and version from os-release and uname.
class TOperatingSystemInfo {
public:
    void RefreshData();

    // Where the refresh reads: the os-release file (the system's when empty).
    QString OSReleaseFile;
    QString OSName;
    QString OSEdition;
    QString OSVersion;
};

// Vendor and model from the firmware tables the kernel exposes; empty where unreadable.
class TSMBIOSInfo {
public:
    void RefreshData();

    // Where the refresh reads.
    QString Folder = QStringLiteral("/sys/class/dmi/id");
    QString SystemManufacturer;
    QString SystemModel;
    QString MainboardModel;
};

// One display: its primary flag, its bounds and its scale factor (single precision, as the display
// service gives them).
struct TDisplayInfo {
    bool Primary = false;
    float Width = 0;
    float Height = 0;
    float Scale = 0;
};

// The displays of the running GUI application; none without one.
QList<TDisplayInfo> displays();

// The logged-on user's name; empty when it cannot be read.
QString logonUserName();

// The computer's name as it fits a buffer of bufferChars characters (the terminator included);
// empty when it does not fit or cannot be read.
QString computerName(int bufferChars = 16);
// The same rule for a given name.
QString computerName(const QString& name, int bufferChars);

} // namespace vorn
