// Lines packed in one block: what a block holds and the bytes it takes, which the departed
// clients' budget counts.

#include "server/ws/PackedLines.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

using namespace vorn;

TEST(PackedLines, HoldsItsLinesInWholeWordsAndNothingForNoLine)
{
    const struct {
        const char* name;
        QList<QByteArray> lines;
        qsizetype heldBytes; // count word, one word per line end, the text rounded up to words
    } cases[] = {
        {"no line", {}, 0},
        {"one empty line", {""}, 8},
        {"1 byte", {"a"}, 12},
        {"3 bytes", {"abc"}, 12},
        {"4 bytes", {"abcd"}, 12},
        {"5 bytes", {"abcde"}, 16},
        {"8 bytes in two", {"abc", "defgh"}, 20},
        {"9 bytes in two", {"abcd", "\xc3\xa9\xc3\xa9x"}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text;
        QList<quint32> ends;
        for (const QByteArray& line : c.lines) {
            text += line;
            ends.append(quint32(text.size()));
        }
        const PackedLines packed(text, ends.constData(), ends.size());
        EXPECT_EQ(packed.isEmpty(), c.lines.isEmpty());
        EXPECT_EQ(packed.count(), c.lines.size());
        EXPECT_EQ(packed.textBytes(), text.size());
        EXPECT_EQ(packed.heldBytes(), c.heldBytes);
        for (qsizetype i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(packed.line(i), QString::fromUtf8(c.lines[i]));
            EXPECT_EQ(packed.ends()[i], ends[i]);
        }
        EXPECT_EQ(packed.line(c.lines.size()), QString());
        EXPECT_EQ(packed.line(-1), QString());
    }
}
