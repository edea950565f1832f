#include "core/ExePath.h"
#include "rtl/TStringList.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using vorn::TStringList;

TEST(Strings, CommaTextQuotesWhatNeedsIt)
{
    TStringList l;
    l.setItems({"a", "b c", "d,e", "say \"hi\"", ""});
    EXPECT_EQ(l.commaText(), QStringLiteral("a,\"b c\",\"d,e\",\"say \"\"hi\"\"\","));
    TStringList back;
    back.setCommaText(l.commaText());
    EXPECT_EQ(back.items(), l.items());

    back.setCommaText(QStringLiteral("one two, three"));
    EXPECT_EQ(back.items(), (QStringList{"one", "two", "three"}));
}

TEST(Strings, TextAndValues)
{
    TStringList l;
    l.setText(QStringLiteral("a=1\r\nb=2\nc"));
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(l.value(QStringLiteral("B")), QStringLiteral("2"));
    l.setValue(QStringLiteral("c"), QStringLiteral("3"));
    EXPECT_EQ(l.text(), QStringLiteral("a=1\r\nb=2\r\nc\r\nc=3\r\n"));
}

TEST(ExePath, FolderOfTheRunningExecutable)
{
    const QString dir = vorn::exeDir();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(QFileInfo(vorn::exeFilePath()).isExecutable());
    EXPECT_EQ(vorn::joinPath(QStringLiteral("/a/b/"), QStringLiteral("\\c\\d.json")), QStringLiteral("/a/b/c/d.json"));
}
