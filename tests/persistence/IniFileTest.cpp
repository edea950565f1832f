/*
 * Checks how INI text is read, changed line by line and written back. The tests put exact bytes
 * into a temporary folder, open them with IniFile, and compare either the values it answers or the
 * bytes on disk after save(). Changes made with writeString reach the compared file through
 * save(), so each comparison of bytes follows one.
 */
#include "core/VornException.h"
#include "persistence/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vorn::IniFile;

namespace {

// Opened without the Text flag, so line breaks reach the disk as given. The file is closed when f
// goes out of scope, before the caller opens the returned path.
QString written(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Section and key names are matched trimmed and without regard to case. Of two sections with one
// name the first answers, and the name is listed once. A line starting with a semicolon or lacking
// an equals sign gives no key. CR LF, LF and a lone CR all end a line, and the last line needs no
// break.
TEST(IniFile, ReadsSectionsKeysAndEveryLineBreak)
{
    QTemporaryDir dir;
    const IniFile ini(written(dir.filePath("a.ini"),
        "[One]\r\nkey = spaced value \r\n;hidden=1\n[ two ]\rK=2\rnot a key\r[one]\r\nkey=second\r\n[Empty]"));
    EXPECT_EQ(ini.sectionNames(), (QStringList{"One", "two", "Empty"}));
    struct Case {
        const char* section;
        const char* key;
        const char* value; // nullptr: the default
    };
    const Case cases[] = {
        {"one", "KEY", "spaced value"}, // the first of two sections of one name
        {" One ", "key", "spaced value"},
        {"One", ";hidden", nullptr},
        {"One", "K", nullptr}, // a key of the next section
        {"TWO", "k", "2"},
        {"two", "not a key", nullptr},
        {"Empty", "key", nullptr},
        {"none", "key", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.readString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QStringLiteral("def")),
                  c.value ? QString::fromLatin1(c.value) : QStringLiteral("def"))
            << c.section << "/" << c.key;
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("EMPTY")));
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("one"))); // the first line of the file
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("Emp")));

    // The file's own line break is kept, CR LF counting once.
    const QString crlf = written(dir.filePath("crlf.ini"), "[S]\r\nk=1\r\n\r\n");
    IniFile again(crlf);
    again.writeString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));
    again.save();
    EXPECT_EQ(bytesOf(crlf), QByteArray("[S]\r\nk=2\r\n\r\n"));
}

TEST(IniFile, WritesOnlyTheLineOfTheKey)
{
    QTemporaryDir dir;
    const QString path = written(dir.filePath("w.ini"), "; head\n[A]\nx = 1\n\n\n[B]\ny=2\n");
    IniFile ini(path);
    // The text up to the equals sign is kept and what follows is replaced, so "x = 1" turns into
    // "x =one".
    ini.writeString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("one"));
    ini.writeString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("3"));   // after the last line that is not blank
    ini.writeString(QStringLiteral("C"), QStringLiteral("w"), QStringLiteral(" "));   // a new section at the end
    ini.writeString(QStringLiteral("B"), QStringLiteral("v"), QString());
    ini.save();
    EXPECT_EQ(bytesOf(path), QByteArray("; head\n[A]\nx =one\nz=3\n\n\n[B]\ny=2\nv=\n[C]\nw= \n"));
    // The blank value is trimmed to nothing on reading, yet the key exists, so the answer is empty
    // and not the default.
    EXPECT_EQ(IniFile(path).readString(QStringLiteral("c"), QStringLiteral("w"), QStringLiteral("def")), QString());

    struct Bad {
        const char* section;
        const char* key;
        const char* value;
        const char* message;
    };
    // Names and values that would read back differently are refused: "k=1" as a key, for instance,
    // would be split at its own equals sign.
    const Bad bad[] = {
        {"a]", "k", "v", "Invalid section name \"a]\""},
        {"a\nb", "k", "v", "Invalid section name \"a\nb\""},
        {"a", " ", "v", "Invalid key name \" \""},
        {"a", "k=1", "v", "Invalid key name \"k=1\""},
        {"a", "k\r", "v", "Invalid key name \"k\r\""},
        {"a", "k", "v\r\n", "A value of key \"k\" cannot hold a line break"},
    };
    for (const Bad& b : bad) {
        try {
            ini.writeString(QString::fromLatin1(b.section), QString::fromLatin1(b.key), QString::fromLatin1(b.value));
            ADD_FAILURE() << b.message;
        } catch (const vorn::Exception& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(b.message));
        }
    }
    // Saving again shows that no refused write left a partial change behind.
    ini.save();
    EXPECT_EQ(bytesOf(path), QByteArray("; head\n[A]\nx =one\nz=3\n\n\n[B]\ny=2\nv=\n[C]\nw= \n"));

    // A key for a section that has none yet goes right under its header.
    const QString bare = written(dir.filePath("bare.ini"), "[A]\n\n[B]\nx=1\n");
    IniFile keyless(bare);
    keyless.writeString(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("v"));
    keyless.save();
    EXPECT_EQ(bytesOf(bare), QByteArray("[A]\nk=v\n\n[B]\nx=1\n"));

    // A path in a folder that does not exist reads as an empty file and accepts writes in memory;
    // the error comes at save().
    IniFile nowhere(dir.filePath("missing/x.ini"));
    EXPECT_TRUE(nowhere.sectionNames().isEmpty());
    nowhere.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    try {
        nowhere.save();
        ADD_FAILURE();
    } catch (const vorn::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unable to write to %1").arg(dir.filePath("missing/x.ini")));
    }
}
