/*
 * Tests the path check and the reading and writing of whole text files. Path cases are judged on
 * the name alone, while encoding cases write raw bytes to a temporary folder and read them back as
 * text. The folder and all its files go when the test ends.
 */
#include "core/VornException.h"
#include "persistence/TextFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TextFiles, ANameLeavesItsFolderOnlyByClimbingAboveIt)
{
    struct Case {
        const char* name;
        bool leaves;
    };
    // What counts is the depth along the way: "a/b/../../c" goes 1, 2, 1, 0, 1 and stays inside,
    // while "a/../.." reaches -1 and leaves. A backslash separates like a slash, and "..." is an
    // ordinary name.
    const Case cases[] = {
        {"", false},
        {"a.json", false},
        {"./a", false},
        {"a//b", false},
        {"...", false},
        {"a/..", false},
        {"a/../b", false},
        {"a/b/../../c", false},
        {"/a", true},
        {"\\a", true},
        {"..", true},
        {"../a", true},
        {"a/../..", true},
        {"a/../../b", true},
        {"a\\..\\..\\b", true},
        {"a/b/../../../c", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vorn::nameLeavesFolder(QString::fromLatin1(c.name)), c.leaves) << c.name;
}

TEST(TextFiles, AByteOrderMarkChoosesTheEncoding)
{
    QTemporaryDir dir;
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // UTF-16 rows give an explicit length because their zero bytes would end a C string early.
    // Literals are split after a mark so that a following "c" or "a" is not read as part of the
    // hex escape.
    const Case cases[] = {
        {"", QString()},
        {"\xEF\xBB\xBF" "caf\xC3\xA9", QStringLiteral("caf\u00E9")},
        {"\xEF\xBB\xBF", QString()},
        {QByteArray("\xFF\xFE" "a\0\xE9\0", 6), QStringLiteral("a\u00E9")},
        {QByteArray("\xFE\xFF" "\0a\0\xE9", 6), QStringLiteral("a\u00E9")},
        {"caf\xE9 \xC3\xA9", QStringLiteral("caf\u00E9 \u00E9")}, // no mark: UTF-8, else Windows-1252 per byte
        {"\xEF\xBB", QStringLiteral("\u00EF\u00BB")},
    };
    const QString path = dir.filePath("t.txt");
    for (const Case& c : cases) {
        QFile f(path);
        // Truncating matters because every case reuses one path; leftover bytes of a longer case
        // would spoil a shorter one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        // Closing flushes the bytes, so that the read below sees them.
        f.close();
        EXPECT_EQ(vorn::readTextFile(path), c.text) << c.bytes.toHex().constData();
    }

    // Writing gives UTF-8 without a mark and keeps the line ending as it is; the file is reopened
    // without text mode so that no translation hides a change.
    vorn::writeTextFile(path, QStringLiteral("\u00E9\r\n"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xC3\xA9\r\n"));
    EXPECT_THROW(vorn::readTextFile(dir.filePath("none.txt")), vorn::Exception);
    EXPECT_THROW(vorn::writeTextFile(dir.filePath("none/t.txt"), QStringLiteral("x")), vorn::Exception);
}
