/*
 * Checks that the program's own path is reported in canonical form, with symbolic links resolved,
 * and that joinPath puts a folder and a name together with forward slashes.
 */
#include "core/ExePath.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vorn;

TEST(ExePath, TheRunningProgramAndItsFolder)
{
    EXPECT_EQ(exeFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_EQ(exeDir(), QFileInfo(exeFilePath()).absolutePath());
    EXPECT_FALSE(exeDir().endsWith(u'/'));
}

TEST(ExePath, JoinsWithOneSlashWhicheverSeparatorsTheyCarry)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    };
    // Backslashes become slashes, and those at the seam shrink to one. An empty folder adds no
    // slash, so "file" stays relative, while an empty name still leaves the folder's slash at the
    // end.
    const Case cases[] = {
        {"/opt/vorn", "CFG", "/opt/vorn/CFG"},
        {"/opt/vorn/", "/CFG", "/opt/vorn/CFG"},
        {"/opt/vorn//", "//CFG", "/opt/vorn/CFG"},
        {"C:\\vorn\\", "\\sub\\file.ini", "C:/vorn/sub/file.ini"},
        {"rel", "file", "rel/file"},
        {"a", "b", "a/b"},
        {"/", "file", "/file"},
        {"/", "/file", "/file"},
        {"", "file", "file"},
        {"", "\\file", "/file"},
        {"/opt/vorn", "", "/opt/vorn/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joinPath(QLatin1String(c.folder), QLatin1String(c.name)), QLatin1String(c.path)) << c.folder << " + " << c.name;
}
