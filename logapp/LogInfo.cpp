/*
 * Describes the machine and the running application, and keeps that description as JSON and as
 * text lines. GetInfo drives the flow: it refreshes the three sources, serializes the object
 * itself, then reads the resulting JSON back member by member into SL. The getters draw on the
 * refreshed sources, the display callback, the executable path and the version fields. The address
 * getters turn an exception into their return text, so a missing address shows up as a message in
 * the value.
 */
#include "LogInfo.h"

#include "json/VornJSONReader.h"
#include "logging/LogVar.h"
#include "logging/NetUtils.h"
#include "persistence/VornJson.h"

#include "core/ExePath.h"
#include "core/FloatText.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

#ifndef VORN_VERSION_MAJOR
// Each version part falls back to 0 on its own when the build defines none; with all four missing,
// GetAppVer gives "0 - 0.0.0".
#define VORN_VERSION_MAJOR 0
#endif
#ifndef VORN_VERSION_MINOR
#define VORN_VERSION_MINOR 0
#endif
#ifndef VORN_VERSION_PATCH
#define VORN_VERSION_PATCH 0
#endif
#ifndef VORN_VERSION_TWEAK
#define VORN_VERSION_TWEAK 0
#endif

namespace vorn {

namespace {

// The entry of a list, or the list's own index error.
QString entryOf(const QStringList& list, qsizetype index)
{
    // With an empty list and index 0 the test 0 >= 0 holds, so GetDeviceIP and GetDeviceMAC return
    // "List index out of bounds (0)".
    if (index < 0 || index >= list.size())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return list.at(index);
}

// Truncated toward zero; a value outside 32 bits is a range error.
int truncated(float value)
{
    const double t = std::trunc(double(value));
    // The comparison is done in double, which holds both int limits exactly, and is negated so
    // that NaN, which fails every comparison, also throws. 1536.75 passes as 1536.
    if (!(t >= double(std::numeric_limits<int>::min()) && t <= double(std::numeric_limits<int>::max())))
        throw ERangeError(QStringLiteral("Range check error"));
    return int(t);
}

} // namespace

QString displayNumberText(float value)
{
    // Widening is exact, so a float's own rounding can show: 1.1f becomes 1.10000002384186 at 15
    // digits.
    return floatToText(double(value));
}

tLogInfo::tLogInfo(QObject* parent)
    : QObject(parent)
    , MitecNetwork(new TNetworkInfo)
    , MitecOS(new TOperatingSystemInfo)
    , MitecBios(new TSMBIOSInfo)
    , displaySource(&displays)
    , versionMajor(VORN_VERSION_MAJOR)
    , versionMinor(VORN_VERSION_MINOR)
    , versionRelease(VORN_VERSION_PATCH)
    , versionBuild(VORN_VERSION_TWEAK)
{
}

tLogInfo::~tLogInfo()
{
    // SL is still null if GetInfo never ran, which delete accepts. Lists handed out by IPsAsList
    // belong to their callers and are not touched here.
    delete SL;
    delete MitecBios;
    delete MitecOS;
    delete MitecNetwork;
}

void tLogInfo::GetInfo()
{
    // Made once and refilled later, so a pointer to the list stays valid across refreshes.
    if (!SL)
        SL = new TStringList;
    ParseError.clear();
    try {
        MitecBios->RefreshData();
        MitecNetwork->RefreshData();
        MitecOS->RefreshData();
        // Must follow the refreshes, or the snapshot would hold the previous values. SL is cleared
        // only after this succeeds, so an earlier failure leaves the old lines in place.
        Json = vornj(this);
        SL->clear();
        VornJSONReader reader(Json.toUtf8());
        reader.ReadBeginObject();
        while (reader.HasNext()) {
            QString line = reader.ReadName() + u'=';
            switch (reader.Peek()) {
            case jstoBoolean:
                line += reader.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false");
                break;
            case jstoNull:
                // The null must still be consumed for the reader to reach the next name; the line
                // stays "name=".
                reader.ReadNull();
                break;
            case jstoText:
            case jstoNumber:
                line += reader.ReadString();
                break;
            default:
                // A nested object or array is passed over whole, also leaving "name=".
                reader.SkipValue();
                break;
            }
            line.remove(u'"');
            SL->add(line);
        }
        reader.ReadEndObject();
        // Reached only after a complete read. A failure leaves the flag as it was, so GetInfoIf
        // tries again until a first success.
        Fgotinfo = true;
    } catch (const std::exception& e) {
        ParseError = exceptionMessage(e);
    }
}

void tLogInfo::GetInfoIf()
{
    if (!Fgotinfo)
        GetInfo();
}

TDisplayInfo tLogInfo::GetPrimaryDisplay() const
{
    TDisplayInfo primary;
    // Calling an empty std::function would throw, hence the fallback to an empty list.
    for (const TDisplayInfo& d : displaySource ? displaySource() : QList<TDisplayInfo>())
        if (d.Primary)
            primary = d;
    return primary;
}

TStringList* tLogInfo::IPsAsList() const
{
    auto* list = new TStringList;
    try {
        for (const QString& ip : MitecNetwork->IPAddresses)
            list->add(ip);
    } catch (...) {
    }
    // If copying fails, the caller still gets the addresses added so far.
    return list;
}

QString tLogInfo::GetDeviceID() const
{
    return {};
}

QString tLogInfo::GetDeviceName() const
{
    return computerName(16);
}

QString tLogInfo::GetDeviceOS() const
{
#if defined(Q_OS_ANDROID)
    return QStringLiteral("Android");
#elif defined(Q_OS_IOS)
    return QStringLiteral("iOS");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("MacOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return {};
#endif
}

QString tLogInfo::GetDeviceOSVersion() const
{
    return MitecOS->OSName + QLatin1String(" - ") + MitecOS->OSEdition + QLatin1String(" - ") + MitecOS->OSVersion;
}

QString tLogInfo::GetDevPlatform() const
{
    return QStringLiteral("VCL");
}

QString tLogInfo::GetDeviceIP() const
{
    try {
        return entryOf(MitecNetwork->IPAddresses, 0);
    } catch (const std::exception& e) {
        return exceptionMessage(e);
    }
}

QString tLogInfo::GetDeviceIPs() const
{
    try {
        TStringList list;
        list.setItems(MitecNetwork->IPAddresses);
        return list.commaText();
    } catch (const std::exception& e) {
        return exceptionMessage(e);
    }
}

QString tLogInfo::GetDeviceBattery() const
{
    return {};
}

QString tLogInfo::GetDeviceModel() const
{
    return MitecBios->SystemModel + QLatin1String(" - ") + MitecBios->MainboardModel;
}

QString tLogInfo::GetDeviceVendor() const
{
    return MitecBios->SystemManufacturer;
}

QString tLogInfo::GetDeviceUser() const
{
    return MitecNetwork->UserName;
}

QString tLogInfo::GetAppName() const
{
    // Only the last suffix is dropped: "tool.v2.exe" gives "tool.v2".
    return QFileInfo(exeFilePath()).completeBaseName();
}

QString tLogInfo::GetAppEXE() const
{
    return QFileInfo(exeFilePath()).fileName();
}

QString tLogInfo::GetAppVer() const
{
    // The build number leads: version 2.5.1 with build 40 reads "40 - 2.5.1".
    return QStringLiteral("%1 - %2.%3.%4").arg(versionBuild).arg(versionMajor).arg(versionMinor).arg(versionRelease);
}

int tLogInfo::GetDeviceScreenCount() const
{
    return displaySource ? int(displaySource().size()) : 0;
}

QString tLogInfo::GetDeviceScreenSize() const
{
    // One record supplies both numbers, so width and height belong to the same display even if the
    // source changes between calls.
    const TDisplayInfo d = GetPrimaryDisplay();
    return displayNumberText(d.Width) + u'x' + displayNumberText(d.Height);
}

QString tLogInfo::GetDeviceScale() const
{
    return displayNumberText(GetPrimaryDisplay().Scale);
}

int tLogInfo::GetDeviceWidth() const
{
    // An out-of-range width throws ERangeError to the caller, unlike the address getters, which
    // return the message.
    return truncated(GetPrimaryDisplay().Width);
}

int tLogInfo::GetDeviceHeight() const
{
    return truncated(GetPrimaryDisplay().Height);
}

QString tLogInfo::GetDeviceMAC() const
{
    try {
        return entryOf(MitecNetwork->MACAddresses, 0);
    } catch (const std::exception& e) {
        return exceptionMessage(e);
    }
}

QString tLogInfo::GetDeviceHostName() const
{
    return tnw::GetHostName();
}

tLogInfo* logInfo()
{
    // The language runs this initialization once even when threads race for it; the object then
    // has the thread affinity of the first caller.
    static tLogInfo* const info = new tLogInfo;
    return info;
}

} // namespace vorn
