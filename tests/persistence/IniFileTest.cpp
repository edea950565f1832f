// The INI reader and writer on files of its own.
#include "persistence/IniFile.h"

#include "core/VornException.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("t.ini")); }
    void write(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(IniFileTest, ReadingATable)
{
    write("; comment=not a key\r\n"
          "top=before any section\r\n"
          "[First]\r\n"
          "a=1\r\n"
          "  B  =  two words  \r\n"
          "c=x=y\r\n"
          "empty=\r\n"
          "no equals sign\r\n"
          "; d=commented\r\n"
          "a=second a\r\n"
          "[ second ]\n"                       // a lone LF ends a line too
          "A=S1\r"                             // and a lone CR
          "[first]\r\n"                        // the same section again: the first one counts
          "e=later\r\n"
          "[unclosed\r\n"
          "f=in first still\r\n"
          "[Third] trailing\r\n"
          "g=3");                              // the last line needs no line end
    const IniFile ini(path());
    struct Case {
        const char* section;
        const char* key;
        const char* value; // nullptr: missing, the default comes back
    };
    const Case cases[] = {
        {"First", "a", "1"},                   // the first of repeated keys
        {"FIRST", "A", "1"},                   // names without letter case
        {"First", "b", "two words"},           // blanks around names and values dropped
        {"First", "c", "x=y"},                 // the value runs to the end of the line
        {"First", "empty", ""},
        {"First", "no equals sign", nullptr},
        {"First", "; d", nullptr},
        {"First", "d", nullptr},
        {"First", "e", nullptr},               // in the second "[first]"
        {"First", "f", nullptr},
        {"second", "a", "S1"},
        {" Second ", "a", "S1"},
        {"Third", "g", "3"},
        {"", "top", nullptr},                  // keys before any section are in none
        {"Missing", "a", nullptr},
        {"unclosed", "f", nullptr},
    };
    for (const Case& c : cases) {
        const QString got = ini.readString(QLatin1String(c.section), QLatin1String(c.key), QStringLiteral("<def>"));
        EXPECT_EQ(got, c.value ? QLatin1String(c.value) : QLatin1String("<def>")) << c.section << " / " << c.key;
    }
    EXPECT_EQ(ini.sectionNames(), QStringList({"First", "second", "Third"}));
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("THIRD")));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("unclosed")));
}

TEST_F(IniFileTest, EncodingsOfTheFile)
{
    struct Case {
        QByteArray bytes;
        const char16_t* value;
    };
    const Case cases[] = {
        {QByteArray("[s]\nk=caf\xc3\xa9"), u"caf\u00e9"},                         // UTF-8
        {QByteArray("\xef\xbb\xbf[s]\nk=caf\xc3\xa9"), u"caf\u00e9"},             // UTF-8 with its mark
        {QByteArray("[s]\nk=caf\xe9"), u"caf\u00e9"},                             // no UTF-8: Windows-1252
        {QByteArray("\xff\xfe[\0s\0]\0\n\0k\0=\0\xe9\0", 16), u"\u00e9"},         // UTF-16 LE with its mark
    };
    for (const Case& c : cases) {
        write(c.bytes);
        EXPECT_EQ(IniFile(path()).readString(QStringLiteral("s"), QStringLiteral("k")), QString::fromUtf16(c.value))
            << c.bytes.toHex().toStdString();
    }
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLine)
{
    write("; c\n[A]\nx = 1 \n\n[B]\ny=2\n");
    IniFile ini(path());
    ini.writeString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("new"));   // changes only the value
    ini.writeString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("3"));     // before the blank line
    ini.writeString(QStringLiteral("C"), QStringLiteral("k"), QStringLiteral(" v "));
    ini.save();
    EXPECT_EQ(read(), QByteArray("; c\n[A]\nx =new\nz=3\n\n[B]\ny=2\n[C]\nk= v \n"));
    EXPECT_EQ(IniFile(path()).readString(QStringLiteral("C"), QStringLiteral("k")), QStringLiteral("v"));

    struct Bad {
        const char* section;
        const char* key;
        const char* value;
    };
    const Bad bad[] = {
        {"a]b", "k", "v"}, {"a\nb", "k", "v"}, {"s", "", "v"}, {"s", "  ", "v"}, {"s", "a=b", "v"},
        {"s", "a\rb", "v"}, {"s", "k", "line\nbreak"}, {"s", "k", "cr\r"},
    };
    for (const Bad& b : bad)
        EXPECT_THROW(ini.writeString(QLatin1String(b.section), QLatin1String(b.key), QLatin1String(b.value)), Exception)
            << b.section << " / " << b.key;
}
