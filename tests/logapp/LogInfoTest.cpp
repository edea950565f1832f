/*
 * Checks the description of machine and program that tLogInfo gathers, mostly by putting fixed
 * data in place of its sources: a function for the displays, address lists, a folder and a file
 * for the hardware and system data. The getters answer from the sources, while GetInfo builds a
 * snapshot, kept as JSON text in Json and as name=value lines in SL. A source therefore has to be
 * set before GetInfo for the snapshot to show it. ParseError and gotinfo tell how the last attempt
 * went, and GetInfoIf gathers only while no attempt has succeeded.
 */
#include "TestSupport.h"

#include "logging/LogVar.h"
#include "logapp/LogInfo.h"

#include "core/FormatSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <limits.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorn;

namespace {

// The published names in the order of the object JSON.
const QStringList kMembers = {
    QStringLiteral("AppEXE"), QStringLiteral("AppName"), QStringLiteral("AppVer"), QStringLiteral("DeviceBattery"),
    QStringLiteral("DeviceHeight"), QStringLiteral("DeviceHostName"), QStringLiteral("DeviceID"), QStringLiteral("DeviceIP"),
    QStringLiteral("DeviceIPs"), QStringLiteral("DeviceMAC"), QStringLiteral("DeviceModel"), QStringLiteral("DeviceName"),
    QStringLiteral("DeviceOS"), QStringLiteral("DeviceOSVersion"), QStringLiteral("DeviceScale"),
    QStringLiteral("DeviceScreenCount"), QStringLiteral("DeviceScreenSize"), QStringLiteral("DeviceUser"),
    QStringLiteral("DeviceVendor"), QStringLiteral("DeviceWidth"), QStringLiteral("DevPlatform")};

// Returns void because the fatal assertion requires it. A failed open ends this helper but not the
// test that called it. The file is closed when f goes out of scope, so the content can be read as
// soon as the call returns.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Needs a snapshot: SL is null until GetInfo has built one.
QString line(const tLogInfo& info, const QString& name)
{
    return info.SL->value(name);
}

} // namespace

TEST(LogInfo, ThisMachineGivesTheShapeOfTheDescription)
{
    tLogInfo info;
    // A new object has gathered nothing yet; GetInfo does the work, not the constructor.
    EXPECT_FALSE(info.gotinfo());
    EXPECT_EQ(info.SL, nullptr);
    info.GetInfo();
    ASSERT_TRUE(info.ParseError.isEmpty()) << info.ParseError.toStdString();
    EXPECT_TRUE(info.gotinfo());
    ASSERT_NE(info.SL, nullptr);
    // The 22 lines are the type line and the 21 names of kMembers, which is why member i stands on
    // line i + 1 below.
    ASSERT_EQ(info.SL->count(), 22);
    EXPECT_EQ(info.SL->at(0), QStringLiteral("$type=tLogInfo"));
    for (int i = 0; i < kMembers.size(); ++i)
        EXPECT_EQ(info.SL->name(i + 1), kMembers[i]);
    EXPECT_EQ(line(info, QStringLiteral("DevPlatform")), QStringLiteral("VCL"));
    EXPECT_EQ(line(info, QStringLiteral("DeviceOS")), QStringLiteral("Linux"));
    // The whole line is compared, which shows that an empty value still keeps its line and its
    // place in the order.
    EXPECT_EQ(info.SL->at(7), QStringLiteral("DeviceID="));
    EXPECT_EQ(info.SL->at(4), QStringLiteral("DeviceBattery="));
    // No GUI application in this test: no displays.
    EXPECT_EQ(line(info, QStringLiteral("DeviceScreenCount")), QStringLiteral("0"));
    EXPECT_EQ(line(info, QStringLiteral("DeviceScreenSize")), QStringLiteral("0x0"));
    EXPECT_TRUE(info.Json.startsWith(QStringLiteral("{\"$type\":\"tLogInfo\",\"AppEXE\":\"test_loginfo\"")));
    EXPECT_EQ(line(info, QStringLiteral("AppName")), QStringLiteral("test_loginfo"));
    EXPECT_FALSE(info.GetDeviceUser().isEmpty());
    EXPECT_FALSE(info.GetDeviceHostName().isEmpty());
    // Two separators join three parts: name, edition and version. They stay even where a part is
    // empty.
    EXPECT_EQ(info.GetDeviceOSVersion().count(QStringLiteral(" - ")), 2);
}

TEST(LogInfo, DisplaysGiveSizeScaleAndBounds)
{
    // The size text keeps fractions while width and height are cut to whole numbers: 1536.5 gives
    // "1536.5x864" but a width of 1536. The count covers the whole list, primary or not.
    struct Case {
        QList<TDisplayInfo> displays;
        const char* size;
        const char* scale;
        int width, height, count;
    };
    // The scale is a float printed with up to 15 significant digits, so 1.1f shows its rounding
    // error as 1.10000002384186, while 1.25 is exact in binary and stays short.
    const Case cases[] = {
        {{{true, 1920, 1080, 1}}, "1920x1080", "1", 1920, 1080, 1},
        {{{true, 1536.5f, 864, 1.25f}}, "1536.5x864", "1.25", 1536, 864, 1},
        {{{true, 800, 600, 1.1f}}, "800x600", "1.10000002384186", 800, 600, 1},
        // The last primary display counts; a list without one gives an empty record.
        {{{true, 100, 100, 1}, {false, 640, 480, 2}, {true, 1280, 1024, 2}}, "1280x1024", "2", 1280, 1024, 3},
        {{{false, 640, 480, 2}}, "0x0", "0", 0, 0, 1},
        {{}, "0x0", "0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        tLogInfo info;
        // The function refers to c instead of copying it. That holds because info ends with the
        // same pass of the loop.
        info.displaySource = [&] { return c.displays; };
        EXPECT_EQ(info.GetDeviceScreenSize(), QLatin1String(c.size));
        EXPECT_EQ(info.GetDeviceScale(), QLatin1String(c.scale));
        EXPECT_EQ(info.GetDeviceWidth(), c.width);
        EXPECT_EQ(info.GetDeviceHeight(), c.height);
        EXPECT_EQ(info.GetDeviceScreenCount(), c.count);
        // The empty record returned when no display is primary has Primary unset, so the flag
        // tells a real primary display from a missing one.
        const bool anyPrimary = std::any_of(c.displays.begin(), c.displays.end(), [](const TDisplayInfo& d) { return d.Primary; });
        EXPECT_EQ(info.GetPrimaryDisplay().Primary, anyPrimary);
        info.GetInfo();
        ASSERT_TRUE(info.ParseError.isEmpty());
        EXPECT_TRUE(info.Json.contains(QStringLiteral("\"DeviceScreenSize\":\"%1\"").arg(QLatin1String(c.size))));
        EXPECT_EQ(line(info, QStringLiteral("DeviceWidth")), QString::number(c.width));
    }
}

TEST(LogInfo, DisplayBoundsTruncateWithin32Bits)
{
    // value is compared only where fits is true; the other rows must raise a range error.
    struct Case {
        float width;
        bool fits;
        int value;
    };
    // Floats just below 2^31 lie 128 apart, so 2147483520 is the last one that fits. Beyond -2^31
    // they lie 256 apart, so -2147483904 is the first one too low, while -2^31 itself still fits.
    // That value is written as -2147483647 - 1 because 2147483648 is no int literal.
    const Case cases[] = {
        {1.9f, true, 1},
        {-1.9f, true, -1},
        {2147483520.f, true, 2147483520}, // the largest float below 2^31
        {2147483648.f, false, 0},
        {-2147483648.f, true, -2147483647 - 1},
        {-2147483904.f, false, 0},
    };
    for (const Case& c : cases) {
        tLogInfo info;
        info.displaySource = [&] { return QList<TDisplayInfo>{{true, c.width, c.width, 1}}; };
        if (c.fits) {
            EXPECT_EQ(info.GetDeviceWidth(), c.value) << c.width;
            EXPECT_EQ(info.GetDeviceHeight(), c.value) << c.width;
        } else {
            // Width and height each convert their own float, so both getters have to make the
            // check.
            EXPECT_THROW(info.GetDeviceWidth(), ERangeError) << c.width;
            EXPECT_THROW(info.GetDeviceHeight(), ERangeError) << c.width;
        }
    }
}

TEST(LogInfo, LiveReadsFollowTheDecimalSeparatorAndSnapshotsKeepThePoint)
{
    tLogInfo info;
    info.displaySource = [] { return QList<TDisplayInfo>{{true, 1536.5f, 864, 1.25f}}; };
    {
        // The snapshot is taken while the comma is still in force. Taken after this block, it
        // would show the point whatever GetInfo did.
        FormatOverride comma(u',', u'.');
        EXPECT_EQ(info.GetDeviceScale(), QStringLiteral("1,25"));
        info.GetInfo();
    }
    EXPECT_EQ(line(info, QStringLiteral("DeviceScale")), QStringLiteral("1.25"));
    EXPECT_EQ(line(info, QStringLiteral("DeviceScreenSize")), QStringLiteral("1536.5x864"));
}

TEST(LogInfo, AFailedGetInfoKeepsTheSnapshotsAndIsTriedAgain)
{
    tLogInfo info;
    // The display source reads this flag by reference, so flipping it changes the next reading
    // without setting a new source. 3e9 lies above 2^31 - 1 and so cannot become a width.
    bool huge = false;
    info.displaySource = [&] { return QList<TDisplayInfo>{{true, huge ? 3e9f : 1024.f, 768, 1}}; };
    info.GetInfo();
    ASSERT_TRUE(info.gotinfo());
    const QString json = info.Json;
    const QStringList lines = info.SL->items();

    // A second GetInfoIf after a success refreshes nothing.
    info.MitecNetwork->IPAddresses = {QStringLiteral("203.0.113.9")};
    info.GetInfoIf();
    EXPECT_EQ(info.Json, json);
    EXPECT_EQ(info.GetDeviceIP(), QStringLiteral("203.0.113.9")); // live read of the source

    huge = true;
    // The getter lets the range error through, whereas GetInfo below catches it and leaves its
    // text in ParseError.
    EXPECT_THROW(info.GetDeviceWidth(), ERangeError);
    // Cleared by hand, so that the check after GetInfo shows that a failed attempt does not set it
    // again.
    info.setGotinfo(false);
    info.GetInfo();
    EXPECT_EQ(info.ParseError, QStringLiteral("Range check error"));
    EXPECT_FALSE(info.gotinfo());
    // The failed attempt must leave both forms of the last good snapshot as they were, so a reader
    // never meets a half-built one.
    EXPECT_EQ(info.Json, json);
    EXPECT_EQ(info.SL->items(), lines);

    huge = false;
    // The flag is still unset after the failure, so GetInfoIf gathers again, and the success
    // clears the old error text.
    info.GetInfoIf();
    EXPECT_TRUE(info.ParseError.isEmpty());
    EXPECT_TRUE(info.gotinfo());
}

TEST(LogInfo, AddressListsAndTheirFailures)
{
    tLogInfo info;
    struct Case {
        QStringList ips;
        QStringList macs;
        const char* ip;
        const char* ips_text;
        const char* mac;
    };
    // The single-address getters give the first entry. With an empty list they return the text of
    // the index error as their value and do not throw. The joined form puts quotes around an entry
    // with a space: "a b" and c become "a b",c with the quotes kept.
    const Case cases[] = {
        {{}, {}, "List index out of bounds (0)", "", "List index out of bounds (0)"},
        {{"10.0.0.2"}, {"52:54:00:12:34:56"}, "10.0.0.2", "10.0.0.2", "52:54:00:12:34:56"},
        {{"10.0.0.2", "192.168.1.7"}, {"aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66"}, "10.0.0.2", "10.0.0.2,192.168.1.7",
         "aa:bb:cc:dd:ee:ff"},
        {{"a b", "c"}, {}, "a b", "\"a b\",c", "List index out of bounds (0)"},
    };
    for (const Case& c : cases) {
        info.MitecNetwork->IPAddresses = c.ips;
        info.MitecNetwork->MACAddresses = c.macs;
        EXPECT_EQ(info.GetDeviceIP(), QLatin1String(c.ip));
        EXPECT_EQ(info.GetDeviceIPs(), QLatin1String(c.ips_text));
        EXPECT_EQ(info.GetDeviceMAC(), QLatin1String(c.mac));
        // The caller owns the returned list, hence the unique_ptr.
        std::unique_ptr<TStringList> list(info.IPsAsList());
        EXPECT_EQ(list->items(), c.ips);
    }
}

TEST(LogInfo, AddressesOfInterfacesThatAreUpAndMacsOfEveryAdapter)
{
    const QHostAddress ipv6(QStringLiteral("fe80::1"));
    const QList<TInterfaceInfo> interfaces = {
        {true, true, QStringLiteral("00:00:00:00:00:00"), {QHostAddress(QHostAddress::LocalHost)}}, // loopback
        {false, true, QStringLiteral("52:54:00:12:34:56"), {QHostAddress(QStringLiteral("10.0.0.2")), ipv6}},
        {false, false, QStringLiteral("aa:bb:cc:dd:ee:ff"), {QHostAddress(QStringLiteral("192.168.1.7"))}}, // down
        {false, true, QString(), {QHostAddress(QStringLiteral("10.8.0.1"))}}, // a tunnel: no adapter address
        {false, true, QStringLiteral("00:00:00:00:00:00"), {QHostAddress(QStringLiteral("127.0.0.2"))}},
        {true, true, QStringLiteral("11:22:33:44:55:66"), {QHostAddress(QStringLiteral("10.9.9.9"))}},
    };
    TNetworkInfo network;
    // An entry from before must be gone afterwards: RefreshData replaces the lists and does not
    // append to them.
    network.IPAddresses = QStringList{"stale"};
    network.RefreshData(interfaces);
    EXPECT_EQ(network.IPAddresses, (QStringList{"10.0.0.2", "10.8.0.1"}));
    EXPECT_EQ(network.MACAddresses, (QStringList{"52:54:00:12:34:56", "aa:bb:cc:dd:ee:ff"}));
    network.RefreshData(QList<TInterfaceInfo>());
    EXPECT_TRUE(network.IPAddresses.isEmpty());
    EXPECT_TRUE(network.MACAddresses.isEmpty());
}

TEST(LogInfo, SourcesFillTheirPropertiesAndQuotesLeaveTheLines)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("sys_vendor"), "Acme \"Q\" Ltd\n");
    writeFile(dir.filePath("product_name"), "Box 9\n");
    // board_name missing: empty
    writeFile(dir.filePath("os-release"), "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n");

    tLogInfo info;
    // Both sources are pointed at the test's files before GetInfo, so that nothing of the real
    // machine's vendor or system gets into the compared texts.
    info.MitecBios->Folder = dir.path();
    info.MitecOS->OSReleaseFile = dir.filePath("os-release");
    info.GetInfo();
    ASSERT_TRUE(info.ParseError.isEmpty());
    EXPECT_EQ(info.GetDeviceVendor(), QStringLiteral("Acme \"Q\" Ltd"));
    // The model is product name and board name around a separator, which stays when the board name
    // is missing.
    EXPECT_EQ(info.GetDeviceModel(), QStringLiteral("Box 9 - "));
    // The kernel release is part of the version text and differs between machines, so the expected
    // text takes it from the running system.
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(info.GetDeviceOSVersion(),
              QStringLiteral("Debian GNU/Linux - bookworm - 12 (kernel %1)").arg(QString::fromLocal8Bit(u.release)));
    // JSON can carry the quotes as escapes, so they survive there, but the name=value lines drop
    // them. Acme "Q" Ltd is therefore Acme Q Ltd in SL.
    EXPECT_TRUE(info.Json.contains(QStringLiteral("\"DeviceVendor\":\"Acme \\u0022Q\\u0022 Ltd\""))) << info.Json.toStdString();
    EXPECT_EQ(line(info, QStringLiteral("DeviceVendor")), QStringLiteral("Acme Q Ltd"));

    // A folder that does not exist counts like one with empty files: no error, just empty parts.
    info.MitecBios->Folder = dir.filePath("missing");
    info.GetInfo();
    EXPECT_EQ(info.GetDeviceVendor(), QString());
    EXPECT_EQ(info.GetDeviceModel(), QStringLiteral(" - "));
}

TEST(LogInfo, OsReleaseValuesAndTheirFallbacks)
{
    QTemporaryDir dir;
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    const QString kernel = QStringLiteral("(kernel %1)").arg(QString::fromLocal8Bit(u.release));
    struct Case {
        const char* content;
        const char* name;
        const char* edition;
        const char* version; // before the kernel
    };
    // VARIANT gives the edition, and VERSION_CODENAME steps in when it is empty or absent. A
    // version id is followed by a space before the kernel; without an id nothing stands there.
    // Matching quotes are removed and backslash escapes resolved, so x\"y\\z reads x"y\z. Blanks
    // and a carriage return around a line are trimmed, and keys must match in full, so NAME2 does
    // not replace NAME. Without a NAME the system is called Linux.
    const Case cases[] = {
        {"NAME=Debian\nVARIANT=\"\"\nVERSION_CODENAME=bookworm\nVERSION_ID=12\n", "Debian", "bookworm", "12 "},
        {"NAME=Fedora\nVARIANT=\"Server Edition\"\nVERSION_CODENAME=\"\"\n", "Fedora", "Server Edition", ""},
        {"NAME='Arch'\nVARIANT=\"x\\\"y\\\\z\"\n", "Arch", "x\"y\\z", ""},
        // A lone or unmatched quote is part of the value.
        {"NAME=\"\nVARIANT='a\"\n", "\"", "'a\"", ""},
        {"  NAME=Spaced  \r\n# NAME=Comment\n=Nameless\nNAME2=Other\n", "Spaced", "", ""},
        {"VERSION_ID=\n", "Linux", "", ""},
        {"", "Linux", "", ""},
    };
    const QString file = dir.filePath("os-release");
    for (const Case& c : cases) {
        writeFile(file, c.content);
        // A new object for each case, so no value of the previous file can hide a missing one.
        TOperatingSystemInfo os;
        os.OSReleaseFile = file;
        os.RefreshData();
        EXPECT_EQ(os.OSName, QString::fromUtf8(c.name)) << c.content;
        EXPECT_EQ(os.OSEdition, QString::fromUtf8(c.edition)) << c.content;
        EXPECT_EQ(os.OSVersion, QString::fromUtf8(c.version) + kernel) << c.content;
    }
    // A missing file gives the same fallbacks as an empty one.
    TOperatingSystemInfo missing;
    missing.OSReleaseFile = dir.filePath("none");
    missing.RefreshData();
    EXPECT_EQ(missing.OSName, QStringLiteral("Linux"));
    EXPECT_EQ(missing.OSEdition, QString());
}

TEST(LogInfo, SettersStoreWithoutChangingWhatIsRead)
{
    tLogInfo info;
    // The write goes through Qt's property system by name, and the reads below still give the
    // gathered values. Code that stores a description can thus set each property without changing
    // what this machine reports.
    info.setProperty("DeviceID", QStringLiteral("x"));
    info.setProperty("DevPlatform", QStringLiteral("FMX"));
    EXPECT_EQ(info.property("DeviceID").toString(), QString());
    EXPECT_EQ(info.property("DevPlatform").toString(), QStringLiteral("VCL"));
    EXPECT_EQ(info.GetDeviceBattery(), QString());
}

TEST(LogInfo, VersionAndComputerNameRules)
{
    tLogInfo info;
    info.versionMajor = 1;
    info.versionMinor = 2;
    info.versionRelease = 3;
    info.versionBuild = 4;
    // The build number comes first, then major, minor and release.
    EXPECT_EQ(info.GetAppVer(), QStringLiteral("4 - 1.2.3"));
    // The second argument is a buffer size that includes the terminating zero: with 16, a name of
    // 15 characters fits and one of 16 does not. A name that is too long gives an empty text, not
    // a shortened one.
    EXPECT_EQ(computerName(QStringLiteral("fifteen-chars-x"), 16), QStringLiteral("fifteen-chars-x"));
    EXPECT_EQ(computerName(QStringLiteral("sixteen-chars-xy"), 16), QString());
    EXPECT_EQ(computerName(QString(), 16), QString());
    // The machine's own name, given room enough.
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and the name is
    // terminated even if it fills the rest.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(computerName(HOST_NAME_MAX + 1), QString::fromLocal8Bit(host));
}

// Under a user id that no user entry names (a container started with an arbitrary user, say), the
// user's name is empty.
TEST(LogInfo, AUserWithoutAnEntryHasNoName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may take another user id";
    constexpr uid_t kNobodyKnown = 3999999;
    // Giving up root cannot be undone within the process, so a child does it and the test program
    // keeps its rights for the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent waits without a time limit. Should the name lookup hang, this signal ends the
        // child after 20 seconds and the parent reports it.
        alarm(20);
        // The group has to change first: once the user id is given up, the process may no longer
        // change its group. Exit code 3 keeps a failure here apart from a wrong name, which gives
        // 1.
        if (setgid(kNobodyKnown) != 0 || setuid(kNobodyKnown) != 0)
            _exit(3);
        // _exit leaves out the exit handlers and static destructors, which belong to the parent's
        // copy of the test program.
        _exit(logonUserName().isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LogInfo, TheProcessDescriptionIsOne)
{
    // Both calls must return the same pointer, since callers share one snapshot for the whole
    // process.
    EXPECT_EQ(logInfo(), logInfo());
}
