/*
 * Compares the writer's output with literal text, and for escaping with a simple reference
 * escaper. Most tests go through runWriter, where a thrown exception comes back as text and can
 * stand in a table beside normal results. Tests about streams and byte arrays use the writer
 * directly and put it in an inner scope, since the target is filled only when the writer is
 * destroyed.
 */
#include "JSONTestScript.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "json/VornJSONWriter.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace vorn;
using vorn::test::runWriter;

namespace {

// One script in runWriter's token form, run with the given indent; expected holds either the whole
// output or "EClass: message". Both strings are UTF-8.
struct WriterCase {
    const char* script;
    int indent;
    const char* expected;
};

// Scripts split at blanks only, so tabs, line feeds and control characters inside a token belong
// to its text. A negative indent gives the same compact layout as 0. Doubles come out with up to
// 15 significant digits: 123456789012345678 becomes 1.23456789012346E17. A script may stop before
// its brackets are closed; if nothing threw, the partial text is the result, so "[ n:a" leaves
// just "[".
const WriterCase kWriterCases[] = {
    // layout
    {"{ }", 0, "{}"},
    {"[ ]", 0, "[]"},
    {"{ n:a [ ] n:b { } }", 0, R"({"a":[],"b":{}})"},
    {"{ n:a [ ] n:b { } }", 2, "{\r\n  \"a\": [],\r\n  \"b\": {}\r\n}"},
    {"{ n:l [ i:1 i:2 ] }", 2, "{\r\n  \"l\": [\r\n    1,\r\n    2\r\n  ]\r\n}"},
    {"{ n:a i:1 }", 4, "{\r\n    \"a\": 1\r\n}"},
    {"{ n:a i:1 }", -3, R"({"a":1})"},
    {"{ n:abcdefghijklmnopq i:1 n:b i:2 }", 0, R"({"abcdefghijklmnopq":1,"b":2})"}, // a name longer than 16
    {"{ n:abcdefghijklmnopq i:1 }", -1, R"({"abcdefghijklmnopq":1})"},
    {"[ { n:x i:1 n:abc i:2 } { n:x i:1 n:ab i:2 } ]", 0, R"([{"x":1,"abc":2},{"x":1,"ab":2}])"}, // a shorter name in its place
    {"{ n:abcdefghijklmnopq i:1 }", 1, "{\r\n \"abcdefghijklmnopq\": 1\r\n}"},
    {"[ { } [ ] ]", 1, "[\r\n {},\r\n []\r\n]"},
    // scalars
    {"[ true false null i:0 i:-9223372036854775808 i:9223372036854775807 ]", 0,
     "[true,false,null,0,-9223372036854775808,9223372036854775807]"},
    {"[ d:0 d:0.5 d:100 d:0.0001 d:0.00001 d:1e15 d:1.5e-7 d:123456789012345678 d:-2.5 ]", 0,
     "[0,0.5,100,0.0001,1E-5,1E15,1.5E-7,1.23456789012346E17,-2.5]"},
    {"[ d:nan d:inf d:-inf ]", 0, "[NAN,INF,-INF]"},
    // escaping: only " \ and five controls below 0x80, everything from 0x80 up
    {"[ s: s:a/b s:say\"hi\" s:back\\path ]", 0, R"(["","a/b","say\u0022hi\u0022","back\u005Cpath"])"},
    {"{ n:caf\u00e9 s:\u00e9\u20ac }", 0, R"({"caf\u00E9":"\u00E9\u20AC"})"},
    {"[ s:\U0001F600 ]", 0, R"(["\uD83D\uDE00"])"},
    {"[ s:a\tb\nc\rd\be\ff\x01g ]", 0, "[\"a\\u0009b\\u000Ac\\u000Dd\\u0008e\\u000Cf\x01g\"]"},
    {"[ r:a\"\u00e9 ]", 0, "[\"a\"\xC3\xA9\"]"},
    // errors
    {"s:x", 0, "EObjectOrArrayExpected: Object or array expected as top-level value"},
    {"i:1", 0, "EObjectOrArrayExpected: Object or array expected as top-level value"},
    {"d:1", 0, "EObjectOrArrayExpected: Object or array expected as top-level value"},
    {"{ } {", 0, "EMultipleRootNotAllowed: Multiple root values not allowed"},
    {"[ ] null", 0, "EMultipleRootNotAllowed: Multiple root values not allowed"},
    {"{ n:a n:b", 0, "EMissingValue: Json value missing"},
    {"{ n:", 0, "EEmptyName: Cannot write empty name"},
    {"{ n:a }", 0, "EMissingValue: Json value missing"},
    {"[ n:a", 0, "["}, // a name alone is only pending
    {"[ n:a i:1", 0, "ECannotWriteName: Cannot write name in current Json scope"},
    {"{ i:1", 0, "EInvalidNesting: Invalid nesting. Not all arrays/objects were properly closed."},
    {"{ ]", 0, "EInvalidNesting: Invalid nesting. Not all arrays/objects were properly closed."},
    {"[ }", 0, "EInvalidNesting: Invalid nesting. Not all arrays/objects were properly closed."},
    {"}", 0, "EInvalidNesting: Invalid nesting. Not all arrays/objects were properly closed."},
    {"close", 0, "EInvalidNesting: Invalid nesting. Not all arrays/objects were properly closed."},
    {"{ close", 0, "EInvalidNesting: Invalid nesting. Not all arrays/objects were properly closed."},
    {"{ } close", 0, "{}"},
};

} // namespace

TEST(JSONWriter, WritesTokensOrFails)
{
    for (const WriterCase& c : kWriterCases) {
        EXPECT_EQ(runWriter(QString::fromUtf8(c.script), c.indent), QString::fromUtf8(c.expected))
            << c.script << " indent " << c.indent;
    }
}

TEST(JSONWriter, NestingIsCappedAt255Levels)
{
    const QString open255 = QStringLiteral("[ ").repeated(255);
    const QString close255 = QStringLiteral("] ").repeated(255);
    // Every array is the only element of the one around it, so 255 levels give 255 opening and 255
    // closing brackets with no comma. One more opening bracket must fail, and the error replaces
    // the text written so far.
    EXPECT_EQ(runWriter(open255 + close255), QString(255, u'[') + QString(255, u']'));
    EXPECT_EQ(runWriter(open255 + QStringLiteral("[")),
              QStringLiteral("ETooManyDepthLevels: Maximum level of nested structured reached."));
}

TEST(JSONWriter, TracksThePathOfTheObjectBeingWritten)
{
    struct PathCase {
        const char* script;
        const char* paths; // fFullName after each token
    };
    // A name leaves the path alone until an object begins under it: n:Font keeps "root", the next
    // brace makes "root.Font". An object in an array adds nothing unless fObjName is set, so Sub
    // inside List is "root.Sub". Closing an object cuts the path at its last dot and does not
    // restore the earlier one: Item0 starts from "root" but ends at "root.Items".
    const PathCase cases[] = {
        {"{ n:Font { n:Inner { } } }", "root root root.Font root.Font root.Font.Inner root.Font root root"},
        {"{ n:Items [ o:Items.Item0 { } o:Items.Item1 { } ] }",
         "root root root root root.Items.Item0 root.Items root.Items root.Items.Item1 root.Items root.Items root"},
        {"{ n:List [ { n:Sub { } } { } ] }", "root root root root root root.Sub root root root root root root"},
        // the path is shortened before the pending name is found missing
        {"{ n:Font { n:Size }", "root root root.Font root.Font root"},
    };
    for (const PathCase& c : cases) {
        QStringList paths;
        // The returned text is ignored; the last case throws on its closing brace, and its final
        // "root" is the path recorded after that failure.
        runWriter(QString::fromUtf8(c.script), 0, &paths);
        EXPECT_EQ(paths.join(u' '), QString::fromUtf8(c.paths)) << c.script;
    }
}

TEST(JSONWriter, DecimalSeparatorComesFromTheThreadSettings)
{
    EXPECT_EQ(runWriter(QStringLiteral("[ d:0.1 ]")), QStringLiteral("[0.1]"));
    FormatOverride comma(u',', u'.');
    EXPECT_EQ(runWriter(QStringLiteral("[ d:0.1 ]")), QStringLiteral("[0,1]"));
}

TEST(JSONWriter, TextReachesTheStreamOnlyWhenDestroyed)
{
    QByteArray target("head:");
    QBuffer buffer(&target);
    buffer.open(QIODevice::ReadWrite);
    // Moves past the five bytes of "head:", as a buffer opened for reading and writing starts at 0
    // and the text would overwrite them.
    buffer.seek(5);
    {
        VornJSONWriter w(&buffer);
        w.WriteBeginObject().WriteName(QStringLiteral("a")).WriteInteger(1);
        EXPECT_EQ(buffer.size(), 5); // nothing yet
        // The object's one name already has its value, so a second value is refused and adds
        // nothing to the text. The writer still delivers {"a":1 when the scope ends.
        EXPECT_THROW(w.WriteInteger(2), VornJSONWriter::EInvalidNesting);
    }
    EXPECT_EQ(target, QByteArray(R"(head:{"a":1)")); // partial text after the failure
    {
        // Without any write call, destruction must leave the device as it is.
        VornJSONWriter untouched(&buffer);
    }
    EXPECT_EQ(target, QByteArray(R"(head:{"a":1)"));

    QByteArray bytes("[1]");
    {
        VornJSONWriter w(&bytes);
        w.WriteBeginObject().WriteEndObject();
    }
    EXPECT_EQ(bytes, QByteArray("[1]{}")); // a byte array is appended to
}

TEST(JSONWriter, LargeDocumentIsCopiedWhole)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const QString big(3 * 1024 * 1024, u'x');
    {
        VornJSONWriter w(&buffer);
        w.WriteBeginArray().WriteString(big).WriteString(QStringLiteral("\u00e9")).WriteEndArray();
    }
    const QByteArray& data = buffer.data();
    ASSERT_EQ(data.size(), big.size() + 13);
    EXPECT_TRUE(data.startsWith("[\"xxx"));
    EXPECT_TRUE(data.endsWith("\",\"\\u00E9\"]"));
}

TEST(JSONWriter, EscapesUnitsAtEveryPosition)
{
    // Runs of one to three units of each kind at every position of texts of 1 to 40 units,
    // against a plain escaper.
    const auto reference = [](const QString& text) {
        QByteArray out("[\"");
        for (QChar ch : text) {
            const char16_t c = ch.unicode();
            // Of the control characters only 8, 9, 10, 12 and 13 are escaped; others, such as
            // U+0001, stay single raw bytes, as does U+007F.
            const bool plain = c < 0x80 && c != u'"' && c != u'\\' && c != 8 && c != 9 && c != 10 && c != 12 && c != 13;
            out += plain ? QByteArray(1, char(c)) : "\\u" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
        }
        return out + "\"]";
    };
    const auto written = [](const QString& text) {
        QByteArray out;
        {
            // The writer must be gone before out is returned, or the array would still be empty.
            VornJSONWriter w(&out);
            w.WriteBeginArray().WriteString(text).WriteEndArray();
        }
        return out;
    };
    int mismatches = 0;
    // Mixes units that need escaping with U+0001, U+000B and U+007F, which must pass unchanged,
    // and includes a surrogate without its partner.
    for (char16_t special : {u'"', u'\\', u'\n', u'\x01', u'\x0B', u'\u00e9', u'\u20ac', char16_t(0xD83D), u'\x7F'}) {
        for (int length = 1; length <= 40; ++length) {
            for (int at = 0; at < length; ++at) {
                // Runs stop at the end of the text: with length 3 and at 1, only runs of one and
                // two units are tried.
                for (int run = 1; run <= 3 && at + run <= length; ++run) {
                    QString text(length, u'a');
                    for (int k = at; k < at + run; ++k)
                        text[k] = QChar(special);
                    // The counter rises only on a mismatch, and just the first four are printed;
                    // the check at the end still reports the full number.
                    if (written(text) != reference(text) && ++mismatches < 5)
                        ADD_FAILURE() << written(text).constData() << " != " << reference(text).constData();
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}
