#pragma once

#include "MachineInfo.h"

#include "rtl/TStringList.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vorn {

// The description of the machine and the running application. Every published property is
// computed on each read (address, system and firmware values from the sources' last refresh);
// the setters only store into fields that no getter reads. GetInfo refreshes the sources and
// records the snapshots Json and SL. No lock: refresh it before other threads read it.
class tLogInfo : public QObject {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "gotinfo")
    Q_PROPERTY(QString DeviceID READ GetDeviceID WRITE SetDeviceID)
    Q_PROPERTY(QString DeviceName READ GetDeviceName WRITE SetDeviceName)
    Q_PROPERTY(QString DeviceOS READ GetDeviceOS WRITE SetDeviceOS)
    Q_PROPERTY(QString DeviceOSVersion READ GetDeviceOSVersion WRITE SetDeviceOSVersion)
    Q_PROPERTY(QString DevPlatform READ GetDevPlatform WRITE SetDevPlatform)
    Q_PROPERTY(QString DeviceIP READ GetDeviceIP WRITE SetDeviceIP)
    Q_PROPERTY(QString DeviceIPs READ GetDeviceIPs WRITE SetDeviceIPs)
    Q_PROPERTY(QString DeviceBattery READ GetDeviceBattery WRITE SetDeviceBattery)
    Q_PROPERTY(QString DeviceModel READ GetDeviceModel WRITE SetDeviceModel)
    Q_PROPERTY(QString DeviceVendor READ GetDeviceVendor WRITE SetDeviceVendor)
    Q_PROPERTY(QString DeviceUser READ GetDeviceUser WRITE SetDeviceUser)
    Q_PROPERTY(QString AppName READ GetAppName WRITE SetAppName)
    Q_PROPERTY(QString AppEXE READ GetAppEXE WRITE SetAppEXE)
    Q_PROPERTY(QString AppVer READ GetAppVer WRITE SetAppVer)
    Q_PROPERTY(int DeviceScreenCount READ GetDeviceScreenCount WRITE SetDeviceScreenCount)
    Q_PROPERTY(QString DeviceScreenSize READ GetDeviceScreenSize WRITE SetDeviceScreenSize)
    Q_PROPERTY(QString DeviceScale READ GetDeviceScale WRITE SetDeviceScale)
    Q_PROPERTY(int DeviceWidth READ GetDeviceWidth WRITE SetDeviceWidth)
    Q_PROPERTY(int DeviceHeight READ GetDeviceHeight WRITE SetDeviceHeight)
    Q_PROPERTY(QString DeviceMAC READ GetDeviceMAC WRITE SetDeviceMAC)
    Q_PROPERTY(QString DeviceHostName READ GetDeviceHostName WRITE SetDeviceHostName)
    Q_PROPERTY(bool gotinfo READ gotinfo WRITE setGotinfo)

public:
    Q_INVOKABLE explicit tLogInfo(QObject* parent = nullptr);
    ~tLogInfo() override;

    // Refreshes the sources and rebuilds Json and SL; a failure only sets ParseError.
    void GetInfo();
    // GetInfo while gotinfo is false.
    void GetInfoIf();
    // The last primary display; an empty record when none is primary.
    TDisplayInfo GetPrimaryDisplay() const;
    // A new list (the caller's) with a copy of the IP address list.
    TStringList* IPsAsList() const;

    QString GetDeviceID() const;
    QString GetDeviceName() const;
    QString GetDeviceOS() const;
    QString GetDeviceOSVersion() const;
    QString GetDevPlatform() const;
    QString GetDeviceIP() const;
    QString GetDeviceIPs() const;
    QString GetDeviceBattery() const;
    QString GetDeviceModel() const;
    QString GetDeviceVendor() const;
    QString GetDeviceUser() const;
    QString GetAppName() const;
    QString GetAppEXE() const;
    QString GetAppVer() const;
    int GetDeviceScreenCount() const;
    QString GetDeviceScreenSize() const;
    QString GetDeviceScale() const;
    int GetDeviceWidth() const;
    int GetDeviceHeight() const;
    QString GetDeviceMAC() const;
    QString GetDeviceHostName() const;

    void SetDeviceID(const QString& v) { FDeviceID = v; }
    void SetDeviceName(const QString& v) { FDeviceName = v; }
    void SetDeviceOS(const QString& v) { FDeviceOS = v; }
    void SetDeviceOSVersion(const QString& v) { FDeviceOSVersion = v; }
    void SetDevPlatform(const QString& v) { FDevPlatform = v; }
    void SetDeviceIP(const QString& v) { FDeviceIP = v; }
    void SetDeviceIPs(const QString& v) { FDeviceIPs = v; }
    void SetDeviceBattery(const QString& v) { FDeviceBattery = v; }
    void SetDeviceModel(const QString& v) { FDeviceModel = v; }
    void SetDeviceVendor(const QString& v) { FDeviceVendor = v; }
    void SetDeviceUser(const QString& v) { FDeviceUser = v; }
    void SetAppName(const QString& v) { FAppName = v; }
    void SetAppEXE(const QString& v) { FAppEXE = v; }
    void SetAppVer(const QString& v) { FAppVer = v; }
    void SetDeviceScreenCount(int v) { FDeviceScreenCount = v; }
    void SetDeviceScreenSize(const QString& v) { FDeviceScreenSize = v; }
    void SetDeviceScale(const QString& v) { FDeviceScale = v; }
    void SetDeviceWidth(int v) { FDeviceWidth = v; }
    void SetDeviceHeight(int v) { FDeviceHeight = v; }
    void SetDeviceMAC(const QString& v) { FDeviceMAC = v; }
    void SetDeviceHostName(const QString& v) { FDeviceHostName = v; }

    bool gotinfo() const { return Fgotinfo; }
    void setGotinfo(bool v) { Fgotinfo = v; }

    // The sources.
    TNetworkInfo* MitecNetwork;
    TOperatingSystemInfo* MitecOS;
    TSMBIOSInfo* MitecBios;
    // Object JSON of the description from the last GetInfo.
    QString Json;
    // Its members as "name=value" lines; made by the first GetInfo.
    TStringList* SL = nullptr;
    // The message of the last GetInfo's failure; empty after a success.
    QString ParseError;

    // Where the display list comes from (the GUI application's screens unless replaced).
    std::function<QList<TDisplayInfo>()> displaySource;
    // The executable's file version: major, minor, release, build.
    int versionMajor, versionMinor, versionRelease, versionBuild;

private:
    QString FDeviceID, FDeviceName, FDeviceOS, FDeviceOSVersion, FDevPlatform, FDeviceIP, FDeviceIPs,
        FDeviceBattery, FDeviceModel, FDeviceVendor, FDeviceUser, FAppName, FAppEXE, FAppVer;
    int FDeviceScreenCount = 0;
    QString FDeviceScreenSize, FDeviceScale;
    bool Fgotinfo = false;
    int FDeviceWidth = 0, FDeviceHeight = 0;
    QString FDeviceMAC, FDeviceHostName;
};

// The process's machine description, made on first use and never freed.
tLogInfo* logInfo();

// A display size or scale in the general decimal form: the single-precision value widened and
// written with up to 15 significant digits, with the thread's decimal separator.
QString displayNumberText(float value);

} // namespace vorn
