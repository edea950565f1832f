// The writer's block chain, escape fast path and kept names, against plain reference code.
#include "JSONTestScript.h"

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
