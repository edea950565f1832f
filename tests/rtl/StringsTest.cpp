/*
 * Checks how a string list turns its lines into text and back, and how lines, name and value pairs
 * and attached objects stay together. The comma form is tested in both directions, since an item
 * must come back unchanged after being quoted and read, while hand-written text may be looser than
 * what the list writes. The line form accepts several kinds of line break but writes one. Edits
 * then show that an attached object follows its line. One separate test covers the folder and path
 * helpers of the running program.
 */
#include "core/ExePath.h"
#include "rtl/TStringList.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using vorn::TStringList;

TEST(Strings, CommaTextQuotesWhatNeedsIt)
{
    TStringList l;
    l.setItems({"a", "b c", "d,e", "say \"hi\"", ""});
    // An item with a blank, a comma or a quote is put in quotes and its inner quotes are doubled.
    // The empty last item needs none: the comma before it is enough to show it.
    EXPECT_EQ(l.commaText(), QStringLiteral("a,\"b c\",\"d,e\",\"say \"\"hi\"\"\","));
    TStringList back;
    back.setCommaText(l.commaText());
    EXPECT_EQ(back.items(), l.items());

    // Blanks part items just as commas do, and a comma with a blank after it counts as one
    // separator, so no empty item appears before "three".
    back.setCommaText(QStringLiteral("one two, three"));
    EXPECT_EQ(back.items(), (QStringList{"one", "two", "three"}));
}

TEST(Strings, TextAndValues)
{
    TStringList l;
    l.setText(QStringLiteral("a=1\r\nb=2\nc"));
    EXPECT_EQ(l.count(), 3);
    // Names are found whatever their letter case.
    EXPECT_EQ(l.value(QStringLiteral("B")), QStringLiteral("2"));
    // The line "c" has no equals sign and so does not count as a pair named c. A new line "c=3" is
    // added at the end instead of changing it.
    l.setValue(QStringLiteral("c"), QStringLiteral("3"));
    EXPECT_EQ(l.text(), QStringLiteral("a=1\r\nb=2\r\nc\r\nc=3\r\n"));
}

TEST(ExePath, FolderOfTheRunningExecutable)
{
    const QString dir = vorn::exeDir();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(QFileInfo(vorn::exeFilePath()).isExecutable());
    // Backslashes become slashes, and the two separators where the parts meet become one.
    EXPECT_EQ(vorn::joinPath(QStringLiteral("/a/b/"), QStringLiteral("\\c\\d.json")), QStringLiteral("/a/b/c/d.json"));
}

TEST(Strings, LinesSplitOnEveryLineBreak)
{
    struct Case {
        const char* text;
        QStringList lines;
    };
    // A break ends a line and does not start another, so "a\r\n" is one line. CR LF counts as one
    // break but LF CR as two: "\r\r\n" is CR and then CR LF, giving two empty lines.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\r\r\n", {"", ""}},
        {"\n\r", {"", ""}},
        {"a\rb\nc", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.setText(QString::fromLatin1(c.text));
        EXPECT_EQ(l.items(), c.lines) << c.text;
    }
}

TEST(Strings, CommaTextAtItsEdges)
{
    struct Case {
        QStringList items;
        const char* text;
    };
    // Items to text and back.
    const Case written[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", ""}, "a,"},
        {{"", "a"}, ",a"},
        {{"\t", "\u00e9"}, "\"\t\",\u00e9"},
        {{"\"", "!"}, "\"\"\"\",!"},
    };
    for (const Case& c : written) {
        TStringList l;
        l.setItems(c.items);
        EXPECT_EQ(l.commaText(), QString::fromUtf8(c.text)) << c.text;
        TStringList back;
        back.setCommaText(l.commaText());
        EXPECT_EQ(back.items(), c.items) << c.text;
    }
    // Texts only read.
    const Case read[] = {
        {{"a", ""}, "a, "},
        {{"a", "b"}, " a ,\tb "},
        {{"a b"}, "\"a b"}, // an open quote runs to the end
        {{"x"}, "\"x\""},
    };
    // After a comma an item is always due, so "a, " ends with an empty one, whereas blanks after
    // the last item add nothing.
    for (const Case& c : read) {
        TStringList l;
        l.setCommaText(QString::fromUtf8(c.text));
        EXPECT_EQ(l.items(), c.items) << c.text;
    }
    // Control characters outside quotes part items like blanks; inside quotes they are kept.
    const QChar nul(0);
    TStringList l;
    // The literal is split before the c because \x01c would be read as one longer escape.
    l.setCommaText(nul + QStringLiteral("a") + nul + QStringLiteral("b,\x01" "c") + nul);
    EXPECT_EQ(l.items(), (QStringList{"a", "b", "c"}));
    l.setItems({QStringLiteral("x") + nul + QStringLiteral("y"), QStringLiteral("\x01")});
    TStringList back;
    back.setCommaText(l.commaText());
    EXPECT_EQ(back.items(), l.items());
}

TEST(Strings, NamesValuesAndAttachedObjects)
{
    TStringList l;
    // A name ends at the first equals sign, so the value of a is "1=2". The line "plain" has no
    // name at all, and looking for the empty name therefore finds "=empty" at 2 and not "plain" at
    // 1.
    l.setItems({"a=1=2", "plain", "=empty", "B="});
    EXPECT_EQ(l.value(QStringLiteral("A")), QStringLiteral("1=2"));
    EXPECT_EQ(l.name(1), QString());
    EXPECT_EQ(l.value(QStringLiteral("plain")), QString());
    EXPECT_EQ(l.indexOfName(QString()), 2);
    EXPECT_EQ(l.indexOfName(QStringLiteral("b")), 3);
    EXPECT_EQ(l.indexOf(QStringLiteral("PLAIN")), 1);
    EXPECT_EQ(l.indexOf(QStringLiteral("plai")), -1);

    QObject one, two;
    l.setObject(3, nullptr); // nothing attached: the list of objects stays short
    l.setObject(1, &one);
    // The insert moves the object from 1 to 2 with its line. The list then has five lines, so the
    // added one lands at 5 and the unset place 4 reads as null; removing the first line moves both
    // objects down by one.
    l.insert(0, QStringLiteral("first"));
    EXPECT_EQ(l.objectAt(2), &one);
    EXPECT_EQ(l.objectAt(1), nullptr);
    l.addObject(QStringLiteral("last"), &two);
    EXPECT_EQ(l.objectAt(5), &two);
    EXPECT_EQ(l.objectAt(4), nullptr);
    l.removeAt(0);
    EXPECT_EQ(l.objectAt(1), &one);
    EXPECT_EQ(l.objectAt(4), &two);
    EXPECT_EQ(l.objectAt(99), nullptr);
}

TEST(Strings, AssignTakesTheLinesAndTheirObjects)
{
    QObject one;
    TStringList source;
    source.setItems({"a", "b"});
    source.setObject(0, &one); // the first line of a list without objects
    EXPECT_EQ(source.objectAt(0), &one);
    TStringList target;
    target.setItems({"x"});
    ASSERT_TRUE(target.assign(&source));
    EXPECT_EQ(target.items(), source.items());
    // The target refers to the same object as the source; the object itself is not copied.
    EXPECT_EQ(target.objectAt(0), &one);
    EXPECT_EQ(target.objectAt(1), nullptr);
    target.removeAt(1); // the first line past the last with an object
    EXPECT_EQ(target.items(), QStringList{"a"});
    EXPECT_EQ(target.objectAt(0), &one);
    target.setItems(source.items());
    vorn::TPersistent other;
    EXPECT_FALSE(target.assign(&other));
    EXPECT_EQ(target.items(), source.items());
}
