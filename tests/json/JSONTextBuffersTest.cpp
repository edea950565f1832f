// The writer's block chain, escape fast path and kept names, against plain reference code.
#include "JSONTestScript.h"

#include "json/VornJSONPath.h"
#include "json/VornJSONWriter.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// \u and four upper-case digits for everything but plain 7-bit units.
QByteArray referenceEscape(QStringView text)
{
    QByteArray out;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool plain = c < 0x80 && c != u'"' && c != u'\\' && c != 8 && c != 9 && c != 10 && c != 12 && c != 13;
        out += plain ? QByteArray(1, char(c)) : "\\u" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
    }
    return out;
}

QByteArray quoted(QStringView text)
{
    return '"' + referenceEscape(text) + '"';
}

} // namespace

TEST(JSONTextBuffers, EscapesEveryKindOfUnitAtEveryOffsetOfABlock)
{
    // Units that the byte packing could mistake for plain ones (0x100 saturates, 0x8000 and up are
    // negative as 16-bit numbers), next to plain text on both sides of a 16-unit block.
    const char16_t units[] = {0x00, 0x01, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x1F, 0x22, 0x2F,
                              0x5C, 0x7F, 0x80, 0xFF, 0x100, 0x122, 0x15C, 0x7FFF, 0x8000, 0x8022, 0xD83D,
                              0xFFFF};
    int mismatches = 0;
    for (char16_t u : units) {
        for (int length = 1; length <= 34; ++length) {
            for (int at = 0; at < length; ++at) {
                QString text(length, u'b');
                text[at] = QChar(u);
                if (at + 17 < length)
                    text[at + 17] = QChar(u'"');
                QByteArray out;
                {
                    VornJSONWriter w(&out);
                    w.WriteBeginArray().WriteString(text).WriteEndArray();
                }
                const QByteArray expected = '[' + quoted(text) + ']';
                if (out != expected && ++mismatches < 5)
                    ADD_FAILURE() << "unit " << int(u) << " at " << at << " of " << length << ": "
                                  << out.constData();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(JSONTextBuffers, TextAcrossBlockBoundariesArrivesWhole)
{
    // Strings of many lengths, some escaped, so that tokens end at and straddle the 1 MiB block
    // boundaries; the same text reaches an empty array, a non-empty array and a device.
    QByteArray expected = "[";
    QStringList texts;
    for (int i = 0; expected.size() < 3 * 1024 * 1024 + 1000; ++i) {
        QString t(1 + (i * 7919) % 1500, QChar(u'a' + i % 26));
        if (i % 3 == 0)
            t[i % t.size()] = QChar(u'\u00e9');
        texts.append(t);
        if (i > 0)
            expected += ',';
        expected += quoted(t);
    }
    expected += ']';
    const auto write = [&texts](VornJSONWriter& w) {
        w.WriteBeginArray();
        for (const QString& t : texts)
            w.WriteString(t);
        w.WriteEndArray();
    };

    QByteArray empty;
    {
        VornJSONWriter w(&empty);
        write(w);
        EXPECT_EQ(w.Text(), expected);
    }
    EXPECT_EQ(empty, expected);

    QByteArray appended("head:");
    {
        VornJSONWriter w(&appended);
        write(w);
    }
    EXPECT_EQ(appended, "head:" + expected);

    QByteArray target("0123456789");
    QBuffer device(&target);
    device.open(QIODevice::ReadWrite);
    device.seek(4);
    {
        VornJSONWriter w(&device);
        write(w);
    }
    EXPECT_EQ(target, "0123" + expected);

    // A name larger than a block needs one larger block of its own.
    const QString longName(400000, QChar(u'\u00e9'));
    QByteArray big;
    {
        VornJSONWriter w(&big);
        w.WriteBeginObject().WriteName(QStringLiteral("a")).WriteString(QString(1024 * 1024 - 12, u'x'));
        w.WriteName(longName).WriteInteger(1).WriteEndObject();
    }
    EXPECT_EQ(big, "{\"a\":\"" + QByteArray(1024 * 1024 - 12, 'x') + "\"," + quoted(longName) + ":1}");
}

TEST(JSONTextBuffers, AnEmptyByteArrayGetsTheTextAtItsSize)
{
    // Texts on both sides of one block's size: the array holds exactly the text, without the
    // blocks' spare room.
    constexpr qsizetype kBlock = 1024 * 1024;
    for (qsizetype length : {qsizetype(0), qsizetype(1), qsizetype(1000), kBlock - 7, kBlock - 6, kBlock - 5, kBlock,
                             kBlock + 1, 3 * kBlock}) {
        const QString text(length, u'y');
        const QByteArray expected = "[\"" + QByteArray(length, 'y') + "\"]";
        QByteArray out;
        {
            VornJSONWriter w(&out);
            w.WriteBeginArray().WriteString(text).WriteEndArray();
        }
        EXPECT_EQ(out.size(), expected.size()) << length;
        EXPECT_TRUE(out == expected) << length;
        EXPECT_LE(out.capacity(), out.size() + 64) << length;
    }
    // The array filled by someone else while the text was written: the text is appended.
    QByteArray target;
    {
        VornJSONWriter w(&target);
        w.WriteBeginArray().WriteInteger(1).WriteEndArray();
        target = "other:";
    }
    EXPECT_EQ(target, "other:[1]");
    // A writer that wrote nothing leaves the array alone.
    QByteArray untouched;
    {
        VornJSONWriter w(&untouched);
    }
    EXPECT_TRUE(untouched.isNull());
}

TEST(JSONTextBuffers, KeptNamesFollowTheirText)
{
    // Names of 1 to 20 units, each given several times, from different strings of the same text,
    // and a name whose characters change in place between two uses.
    QByteArray out;
    QByteArray expected = "{";
    char16_t raw[] = u"abcdefgh";
    {
        VornJSONWriter w(&out);
        w.WriteBeginObject();
        bool first = true;
        const auto member = [&](const QString& name, int value) {
            w.WriteName(name);
            EXPECT_EQ(w.DeferredName(), name);
            w.WriteInteger(value);
            expected += (first ? "" : ",") + quoted(name) + ':' + QByteArray::number(value);
            first = false;
        };
        for (int round = 0; round < 3; ++round) {
            for (int n = 1; n <= 20; ++n) {
                QString name(n, QChar(u'a' + n));
                name[n - 1] = QChar(n % 2 ? u'\u00e9' : u'"');
                member(name, n);
                member(QString(name), n); // another string, same text
            }
        }
        // More names than places, so that they evict each other.
        for (int i = 0; i < 300; ++i)
            member(QStringLiteral("n%1").arg(i), i);
        const QString changing = QString::fromRawData(reinterpret_cast<const QChar*>(raw), 8);
        member(changing, 1);
        raw[3] = u'X';
        member(changing, 2);
        raw[0] = u'\\';
        member(changing, 3);
        w.WriteEndObject();
    }
    EXPECT_EQ(out, expected + '}');
}

TEST(JSONTextBuffers, IndentedNamesKeepTheirBlank)
{
    EXPECT_EQ(vorn::test::runWriter(QStringLiteral("{ n:a i:1 n:a i:2 n:abcdefghijklmnopq i:3 }"), 2),
              QStringLiteral("{\r\n  \"a\": 1,\r\n  \"a\": 2,\r\n  \"abcdefghijklmnopq\": 3\r\n}"));
}

TEST(JSONTextBuffers, NamesByReferenceAndByValueAgree)
{
    // Names of 1 to 70 bytes, each several times and differing from each other in one byte only,
    // at the front, in the middle or at the back; escapes and high bytes kept as they stand.
    QByteArray json = "{";
    QList<QByteArray> names;
    for (int n = 1; n <= 70; ++n) {
        for (int at : {0, n / 2, n - 1}) {
            QByteArray name(n, 'k');
            name[at] = char('a' + n % 26);
            names << name << name;
        }
    }
    names << "caf\xE9" << "a\\u00E9b" << "q\\\"x";
    for (qsizetype i = 0; i < names.size(); ++i)
        json += (i ? ",\"" : "\"") + names[i] + "\":" + QByteArray::number(i);
    json += ",\"sub\":{\"inner\":1}}";
    VornJSONReader byValue(json), byRef(json);
    byValue.ReadBeginObject();
    byRef.ReadBeginObject();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString expected = names[i] == "caf\xE9" ? QStringLiteral("caf\u00e9") : QString::fromLatin1(names[i]);
        const QString kept = byValue.ReadName();
        EXPECT_EQ(kept, expected) << i;
        EXPECT_EQ(byValue.fDeferredName, expected) << i;
        EXPECT_EQ(byRef.ReadNameRef(), expected) << i;
        EXPECT_EQ(kept, expected) << "a name handed out stays as it was";
        EXPECT_EQ(byValue.ReadInteger(), i);
        EXPECT_EQ(byRef.ReadInteger(), i);
    }
    EXPECT_EQ(byRef.ReadNameRef(), QStringLiteral("sub"));
    byRef.ReadBeginObject();
    EXPECT_EQ(byRef.fFullName, QStringLiteral("root.sub"));
    const QString& inner = byRef.ReadNameRef();
    EXPECT_EQ(inner, QStringLiteral("inner"));
    byRef.SkipValue();
    byRef.ReadEndObject();
    EXPECT_TRUE(byRef.fDeferredName.isEmpty());
    EXPECT_EQ(byRef.fFullName, QStringLiteral("root"));
}

TEST(JSONTextBuffers, ReadingIntoABufferGivesWhatReadStringGives)
{
    struct Case {
        const char* json;
        const char* text; // UTF-8, or "E:" and the message
    };
    const Case cases[] = {
        {R"(["plain"])", "plain"},
        {R"([""])", ""},
        {R"(["a\u00E9b"])", "a\xC3\xA9" "b"},
        {R"(["tab\tquote\"slash\/back\\"])", "tab\tquote\"slash/back\\"},
        {"[\"caf\xE9 \\u0041\"]", "caf\xC3\xA9 A"},
        {R"(["a longer text that takes more than one block of sixteen bytes\n"])",
         "a longer text that takes more than one block of sixteen bytes\n"},
        {R"([12])", "12"},
        {R"([1.5e3])", "1.5e3"},
        // blanks after the text: room for a block past its closing quote
        {"[\"short\"                ]", "short"},
        {"[\"a\\tb\"                ]", "a\tb"},
        {R"(["bad\q"])", "E:Invalid code at position 4"},
        {R"(["end\)", "E:Unexpected end of string"},
    };
    for (const Case& c : cases) {
        const char* const starts[] = {"", "a text much longer than any of the results above, so that it has room",
                                      nullptr};
        for (int k = 0; k < 6; ++k) { // each start; shared, or its own and the value peeked before
            const char* const start = starts[k / 2];
            QString buffer = start ? QString::fromLatin1(start) : QString();
            const QString shared = buffer; // the buffer's storage must not change under this copy
            VornJSONReader a(QByteArray(c.json)), b(QByteArray(c.json));
            a.ReadBeginArray();
            b.ReadBeginArray();
            QString expected, got;
            try {
                expected = a.ReadString();
            } catch (const std::exception&) {
                expected = QStringLiteral("E:") + vorn::test::describeCurrentException().section(QStringLiteral(": "), 1);
            }
            try {
                if (k % 2) {
                    buffer.detach();
                    b.Peek();
                }
                b.ReadString(buffer);
                got = buffer;
            } catch (const std::exception&) {
                got = QStringLiteral("E:") + vorn::test::describeCurrentException().section(QStringLiteral(": "), 1);
            }
            EXPECT_EQ(expected, QString::fromUtf8(c.text)) << c.json;
            EXPECT_EQ(got, expected) << c.json;
            EXPECT_EQ(shared, start ? QString::fromLatin1(start) : QString());
            if (!got.startsWith(u"E:")) {
                EXPECT_EQ(buffer.constData()[buffer.size()], QChar(u'\0'));
                a.ReadEndArray();
                b.ReadEndArray();
            } else {
                // A text that fails stays pending as a buffered value, in both.
                EXPECT_EQ(a.Peek(), jstoText);
                EXPECT_EQ(b.Peek(), jstoText);
                b.SkipValue();
            }
        }
    }
}

TEST(JSONTextBuffers, ReadingIntoABufferFailsWhereReadStringFails)
{
    // A value that is no text, and a text that failed once and is asked for again.
    for (const char* json : {"[true]", "[null]", "[{}]", R"(["bad\q",1])"}) {
        VornJSONReader a{QByteArray(json)}, b{QByteArray(json)};
        a.ReadBeginArray();
        b.ReadBeginArray();
        QString buffer(40, u'x');
        for (int attempt = 0; attempt < 2; ++attempt) {
            QString expected, got;
            try {
                expected = a.ReadString();
            } catch (const std::exception&) {
                expected = vorn::test::describeCurrentException();
            }
            try {
                b.ReadString(buffer);
                got = buffer;
            } catch (const std::exception&) {
                got = vorn::test::describeCurrentException();
            }
            EXPECT_TRUE(expected.startsWith(u'E')) << json << " " << expected.toStdString();
            EXPECT_EQ(got, expected) << json << " attempt " << attempt;
        }
    }
}

TEST(JSONTextBuffers, EscapesDenseAndSparseMixes)
{
    // Texts of 1 to 100 units where one unit in 1, 2, 3, 5 or 9 needs escaping, in many mixes.
    const char16_t special[] = {u'"', u'\\', u'\n', u'\t', 0x80, 0xE9, 0x100, 0x20AC, 0x8000, 0xFFFF, 0xD83D};
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    int mismatches = 0;
    for (int every : {1, 2, 3, 5, 9}) {
        for (int length = 1; length <= 100; ++length) {
            QString text(length, u'p');
            for (int k = 0; k < length; ++k) {
                if (next() % std::uint32_t(every) == 0)
                    text[k] = QChar(special[next() % std::size(special)]);
                else
                    text[k] = QChar(char16_t(0x20 + next() % 0x5F));
            }
            QByteArray out;
            {
                VornJSONWriter w(&out);
                w.WriteBeginArray().WriteString(text).WriteEndArray();
            }
            if (out != '[' + quoted(text) + ']' && ++mismatches < 5)
                ADD_FAILURE() << out.constData();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(JSONTextBuffers, EscapesBlocksOfEveryDensity)
{
    // Texts of 1 to 70 units with 0 to 16 units to escape among the first, the last or spread
    // over the text, of every kind: block after block and the tails take both ways (the escaped
    // units one by one, or the plain runs between them copied whole); surrogate pairs straddle
    // the 16-unit boundaries.
    const char16_t kinds[] = {u'"', 0xE9, 0xD83D, 0xDE00, u'\n', 0x20AC, u'\\', 0xFFFF};
    int mismatches = 0;
    for (int length = 1; length <= 70; ++length) {
        for (int count = 0; count <= 16 && count <= length; ++count) {
            for (int layout = 0; layout < 3; ++layout) {
                QString text(length, u'q');
                for (int k = 0; k < length; ++k)
                    text[k] = QChar(char16_t(u'a' + (k * 7) % 26));
                for (int j = 0; j < count; ++j) {
                    const int at = layout == 0 ? j : layout == 1 ? length - 1 - j : j * length / count;
                    text[at] = QChar(kinds[(at + count) % std::size(kinds)]);
                }
                QByteArray out;
                {
                    VornJSONWriter w(&out);
                    w.WriteBeginArray().WriteString(text).WriteEndArray();
                }
                if (out != '[' + quoted(text) + ']' && ++mismatches < 5)
                    ADD_FAILURE() << length << " units, " << count << " escaped: " << out.constData();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(JSONTextBuffers, PathChopFindsTheLastDots)
{
    // Paths of 0 to 40 units with no, one, two or three dots anywhere, against the plain rule:
    // fewer than two dots give "root", else the path up to its last dot.
    const auto reference = [](const QString& path) {
        return path.count(u'.') < 2 ? QStringLiteral("root") : path.left(path.lastIndexOf(u'.'));
    };
    int mismatches = 0;
    const auto check = [&](const QString& path) {
        QString chopped = path;
        jsonpath::chop(chopped);
        if (chopped != reference(path) && ++mismatches < 5)
            ADD_FAILURE() << path.toStdString() << " -> " << chopped.toStdString();
    };
    for (int length = 0; length <= 40; ++length) {
        QString plain(length, u'x');
        for (int k = 0; k < length; ++k)
            plain[k] = QChar(char16_t(u'a' + k % 26));
        check(plain);
        for (int a = 0; a < length; ++a) {
            QString one = plain;
            one[a] = u'.';
            check(one);
            if (length >= 4 && a == 4)
                check(QStringLiteral("root") + one.mid(4));
            for (int b = a + 1; b < length; ++b) {
                QString two = one;
                two[b] = u'.';
                check(two);
                if (b + 3 < length) {
                    QString three = two;
                    three[b + 3] = u'.';
                    check(three);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}
