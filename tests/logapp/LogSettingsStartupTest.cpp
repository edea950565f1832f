// The program's start-up reads its logging switches from "ostel/ostel.json" beside the executable.

#include "core/ExePath.h"
#include "logging/LogTest.h"
#include "logapp/LogSettingsFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vorn;

TEST(LogSettingsStartup, SwitchesComeFromTheFileBesideTheExecutable)
{
    const QString folder = joinPath(exeDir(), "ostel");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile f(joinPath(folder, "ostel.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\r\n  \"server\" : \"logs\",\r\n  \"classes\" : [\r\n"
                "    { \"enable\" : false, \"OwnerClass\" : \"TQuiet\" },\r\n"
                "    { \"enable\" : true, \"OwnerClass\" : \"TLoud\" }\r\n  ]\r\n}\r\n");
    }
    useLogSettingsFile(); // before any logger is asked for, as the start-up does

    EXPECT_TRUE(oLog()->loaded());
    EXPECT_EQ(oLog()->server(), "logs");
    EXPECT_FALSE(ostelCFG("TQuiet")->Enabled());
    EXPECT_TRUE(ostelCFG("TLoud")->Enabled());
    EXPECT_TRUE(ostelCFG("tquiet")->Enabled()); // letter case counts
    EXPECT_TRUE(ostelCFG("TOther")->Enabled());
    QDir(folder).removeRecursively();
}
