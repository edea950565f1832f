/*
 * Runs VornJSONReader over small documents and compares what comes out, or how it fails, with
 * exact expected text. Two tables feed this: one walks whole documents through walkReader, the
 * other asks a single array element for one conversion. In both, a caught exception becomes text,
 * so a value and an error are compared the same way. The remaining tests call the reader step by
 * step, where the order matters: begin, names and values, end, with Peek between them. Some
 * documents come from VornJSONWriter, which ties the two classes together: a change to either
 * one's escapes, layout or paths can fail here.
 */
#include "JSONTestScript.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "json/VornJSONReader.h"
#include "json/VornJSONWriter.h"

#include <QBuffer>

#include <charconv>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

using namespace vorn;
using vorn::test::describeCurrentException;
using vorn::test::walkReader;

namespace {

// Error texts are matched in full: the class name, a colon and the message. Rewording a message or
// renaming an exception class in the reader breaks the rows that use it.
const char* const kNoRoot = "EObjectOrArrayExpected: Object or array expected as top-level value";
const char* const kBadValue = "EExpectedValue: Value expected but invalid character found";
const char* const kEndOfInput = "EEndOfInputReached: End of JSON input reached.";

// expected is read as UTF-8. A null pointer stands for the walk of the 254-character number, which
// the test builds itself.
struct WalkCase {
    QByteArray json;
    const char* expected;
};

// The expected text lists the tokens with one space between them: N: a name, S: a text after
// unescaping, #: a number, and brackets and keywords bare. Numbers keep their spelling, as 1E5
// does, but -0 comes out as 0. An error replaces the whole walk, so [1/2] shows nothing of the 1
// read before it. "Invalid code at position" counts characters of the raw text from 1 and points
// at the backslash: in é\n\q the é is 1, \n is 2 and 3, and the bad escape starts at 4.
const WalkCase kWalkCases[] = {
    {"{}", "{ }"},
    {"[]", "[ ]"},
    {" \t\r\n\f[ 1 , 2 ]\f\r\n ", "[ #:1 #:2 ]"},
    {"{\r\n  \"a\": [],\r\n  \"b\": {\r\n    \"c\" : \"x\"\r\n  }\r\n}", "{ N:a [ ] N:b { N:c S:x } }"},
    {"[True,FALSE,Null,nULL,false]", "[ true false null null false ]"},
    {"[true,1]", "[ true #:1 ]"},
    {"[-0,1E5,0.5,-1.25e-3,9223372036854775807,-9223372036854775808,9223372036854775808]",
     "[ #:0 #:1E5 #:0.5 #:-1.25e-3 #:9223372036854775807 #:-9223372036854775808 #:9223372036854775808 ]"},
    {"[184467440737095516160]", "[ #:184467440737095516160 ]"},
    {"[123456789012345678,-1234567890123456789,-0.0e-0,0e1,2E+2]",
     "[ #:123456789012345678 #:-1234567890123456789 #:-0.0e-0 #:0e1 #:2E+2 ]"},
    {"[1/2]", "EUnterminatedArray: Unterminated array"}, // "/" ends a number
    // texts
    {"[\"a\\u00E9b\",\"a\\\"b\",\"C:\\\\\",\"\\/\\b\\f\\n\\r\\t\"]", "[ S:a\u00e9b S:a\"b S:C:\\ S:/\b\f\n\r\t ]"},
    {"[\"\\q\"]", "Exception: Invalid code at position 1"},
    {"[\"\xC3\xA9\\n\\q\"]", "Exception: Invalid code at position 4"}, // counted in characters
    {"[\"ab\\u00\"]", "Exception: Invalid code at position 3"},
    {"[\"ab\\", "Exception: Unexpected end of string"},
    {"[\"abc", "EUnterminatedArray: Unterminated array"}, // the text ends with the input
    {"{\"caf\\u00E9\":1}", "{ N:caf\\u00E9 #:1 }"},  // names keep their escapes
    {"[\"\xE9\"]", "[ S:\u00e9 ]"},                     // not UTF-8: Windows-1252
    {"[\"\xC3\xA9\x80\"]", "[ S:\u00e9\u20ac ]"},       // UTF-8, then a lone byte
    {"[\"\xE2\x82\xAC\\n\xC4\x80\"]", "[ S:\u20ac\n\u0100 ]"}, // units from U+0100 up beside an escape
    {"[\"\\u\xC4\x80" "000\"]", "Exception: Invalid code at position 1"}, // U+0100 is no digit
    {R"(["\u00E9xu0041\u00E9\u0041"])", "[ S:\u00e9xu0041\u00e9A ]"}, // an escape needs its backslash
    // long texts: escapes and non-ASCII bytes on both sides of 16-byte blocks
    {"[\"" + QByteArray(14, 'a') + "\\\"" + QByteArray(20, 'b') + "\xC3\xA9\",\"" + QByteArray(15, 'c') + "\\\\\"]",
     "[ S:aaaaaaaaaaaaaa\"bbbbbbbbbbbbbbbbbbbb\u00e9 S:ccccccccccccccc\\ ]"},
    {"[\"\\n" + QByteArray(16, 'a') + "\",\"" + QByteArray(32, 'b') + "\\t\"]",
     "[ S:\naaaaaaaaaaaaaaaa S:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\t ]"},
    {"{\"" + QByteArray(40, 'n') + "\xE9\":\"" + QByteArray(31, 'x') + "\\u0041\"}",
     "{ N:nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\u00e9 S:xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxA }"},
    // roots
    {"", kNoRoot},
    {"  \r\n", kNoRoot},
    {"\"a\"", kNoRoot},
    {"1", kNoRoot},
    {"true", kNoRoot},
    {"]", kBadValue},
    {"{}{}", "EMultipleRootNotAllowed: Multiple root values not allowed"},
    {"[] x", "EMultipleRootNotAllowed: Multiple root values not allowed"},
    // structure
    {"[1,]", kBadValue},
    {"[,1]", kBadValue},
    {"[", kBadValue},
    {"{\"a\":1,}", "ENameExpected: Name expected"},
    {"{,}", "ENameExpected: Name expected"},
    {"{a:1}", "ENameExpected: Name expected"},
    {"[1 2]", "EUnterminatedArray: Unterminated array"},
    {"[1;2]", "EUnterminatedArray: Unterminated array"},
    {"{\"a\" 1}", "EColonExpected: Colon expected"},
    {"{\"a\"", "EColonExpected: Colon expected"},
    {"{\"a\":1 \"b\":2}", "EUnterminatedObject: Unterminated object"},
    {"{\"a\":1", kEndOfInput},
    // keywords and numbers
    {"[truex]", kBadValue},
    {"[true\"]", kBadValue},
    {"[nil]", kBadValue},
    {"[tru", kEndOfInput},
    {"[1", kEndOfInput},
    {"[01]", kBadValue},
    {"[-01]", kBadValue},
    {"[1.]", kBadValue},
    {"[1e]", kBadValue},
    {"[1e+]", kBadValue},
    {"[1.e5]", kBadValue},
    {"[+1]", kBadValue},
    {"[-]", kBadValue},
    {"[--1]", kBadValue},
    {"[1x]", kBadValue},
    {"[1e5x]", kBadValue},
    {"[1.5.3]", kBadValue},
    {"[1.5", kEndOfInput},
    {"[.5]", kBadValue},
    {"[1" + QByteArray(253, '0') + "]", nullptr}, // 254 characters: accepted
    {"[1" + QByteArray(254, '0') + "]", kBadValue},
};

} // namespace

TEST(JSONReader, WalksDocumentsOrFails)
{
    // Each row gets a reader of its own inside walkReader, so a failed document cannot affect the
    // next one.
    for (const WalkCase& c : kWalkCases) {
        // A row without expected text is the longest accepted number: "1" and 253 zeros, 254
        // characters. The row after it in the table has one zero more and must fail, which fixes
        // the limit from both sides.
        const QString expected = c.expected ? QString::fromUtf8(c.expected)
                                            : QStringLiteral("[ #:1") + QString(253, u'0') + QStringLiteral(" ]");
        // Only the first 80 bytes go into the failure message, since some rows hold numbers of
        // more than 250 digits.
        EXPECT_EQ(walkReader(c.json), expected) << c.json.left(80).constData();
    }
}

// The same element may convert or fail depending on the call: 2147483648 is too large for
// ReadInteger, 1.5 is no integer but a fine double, and a quoted "42" is taken as a number.
TEST(JSONReader, NumbersAndTextsConvertOnRequest)
{
    enum Op { Str, I64, I32, Dbl, Flt, Bool, Null, Name, BeginObj }; // Flt: ReadFloat, float words on
    struct Case {
        QByteArray json; // one array element
        Op op;
        const char* expected;
    };
    // Shared by the rows where an integer was asked for and the value is of another kind, has a
    // fraction, or does not fit 32 bits.
    const char* const state11 = "EInvalidStateException: Invalid Json parser state. Expected state: 11";
    // Integer limits are tested on both sides. 9223372036854775808 is one past the largest 64-bit
    // integer and gives EInvalidOp, not the state error. 4294967297.0 is 2^32 + 1, which would
    // turn into 1 if it were cut to 32 bits, so the range must be checked before narrowing. For
    // doubles, 1e-400 quietly becomes 0 while 1e400 is an error.
    const Case cases[] = {
        {"9223372036854775807", I64, "9223372036854775807"},
        {"-9223372036854775808", I64, "-9223372036854775808"},
        {"9223372036854775808", I64, "EInvalidOp: Invalid floating point operation"},
        {"-0", I64, "0"},
        {"1e3", I64, "1000"},
        {"1.0", I64, "1"},
        {"\"42\"", I64, "42"},
        {"\"-7\"", I32, "-7"},
        {"\"abc\"", I64, "EConvertError: 'abc' is not a valid floating point value"},
        {"1.5", I64, state11},
        {"true", I64, state11},
        {"2147483647", I32, "2147483647"},
        {"2147483648", I32, state11},
        {"-2147483648", I32, "-2147483648"},
        {"-2147483649", I32, state11},
        {"9223372036854775807", I32, state11},
        {"\"\"", I64, "EConvertError: '' is not a valid floating point value"},
        {"\"-\"", I32, "EConvertError: '-' is not a valid floating point value"},
        {"\"12\"", I32, "12"},
        {"3.0", I32, "3"},
        {"3.5", I32, state11},
        {"4294967297.0", I32, state11},
        {"1E5", Dbl, "100000"},
        {"1.5", Dbl, "1.5"},
        {"\"1.5\"", Dbl, "1.5"},
        {"7", Dbl, "7"},
        {"1e-400", Dbl, "0"},
        {"1e400", Dbl, "EConvertError: '1e400' is not a valid floating point value"},
        {"null", Dbl, "EInvalidStateException: Invalid Json parser state. Expected state: 12"},
        {"1.79769313486232E308", Flt, "1.79769313486232E308"}, // the largest double as the writer writes it
        {"-1.79769313486232E308", Flt, "-1.79769313486232E308"},
        {"1.79769313486233E308", Flt, "EConvertError: '1.79769313486233E308' is not a valid floating point value"},
        {"0.5", Flt, "0.5"},
        {"NaN", Flt, "NAN"},
        {"inf", Flt, "INF"},
        {"-INF", Flt, "-INF"},
        {"nanx", Flt, "EExpectedValue: Value expected but invalid character found"},
        {"-in", Flt, "EExpectedValue: Value expected but invalid character found"},
        {"NAN", Dbl, "EExpectedValue: Value expected but invalid character found"}, // words off
        {"12", Str, "12"},
        {"null", Str, "EInvalidStateException: Invalid Json parser state. Expected state: 8"},
        {"\"x\"", Bool, "EInvalidStateException: Invalid Json parser state. Expected state: 5"},
        {"1", Null, "EInvalidStateException: Invalid Json parser state. Expected state: 7"},
        {"1", Name, "EInvalidStateException: Invalid Json parser state. Expected state: 10"},
        {"[]", BeginObj, "EInvalidStateException: Invalid Json parser state. Expected state: 1"},
    };
    for (const Case& c : cases) {
        // The brackets are needed because a bare number or text is not accepted as a root.
        VornJSONReader r("[" + c.json + "]");
        // Set before the first read, so that the element is scanned with the right setting: NaN is
        // a value in the Flt rows and an invalid character in the Dbl row.
        r.SetFloatWords(c.op == Flt);
        r.ReadBeginArray();
        QString got;
        try {
            // Every result is turned into text so that one comparison serves all types. ReadNull
            // and ReadBeginObject give nothing to show, so a fixed word marks that they returned;
            // their rows expect an error, and the word would make them fail.
            switch (c.op) {
            case Str: got = r.ReadString(); break;
            case I64: got = QString::number(r.ReadInt64()); break;
            case I32: got = QString::number(r.ReadInteger()); break;
            case Dbl: got = floatToText(r.ReadDouble()); break;
            case Flt: got = floatToText(r.ReadFloat()); break;
            case Bool: got = r.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false"); break;
            case Null: r.ReadNull(); got = QStringLiteral("null"); break;
            case Name: got = r.ReadName(); break;
            case BeginObj: r.ReadBeginObject(); got = QStringLiteral("{"); break;
            }
        } catch (...) {
            got = describeCurrentException();
        }
        EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.json.constData() << " op " << c.op;
    }
}

TEST(JSONReader, DecimalSeparatorComesFromTheThreadSettings)
{
    // The override covers the rest of the test. The scan still accepts 1.5, because JSON numbers
    // use a dot whatever the settings; it is the conversion to double that looks for a comma and
    // fails.
    FormatOverride comma(u',', u'.');
    VornJSONReader r(QByteArray("[1.5,\"2,5\"]"));
    r.ReadBeginArray();
    try {
        r.ReadDouble();
        FAIL() << "no conversion error";
    } catch (...) {
        EXPECT_EQ(describeCurrentException(), QStringLiteral("EConvertError: '1.5' is not a valid floating point value"));
    }
    EXPECT_EQ(r.ReadString(), QStringLiteral("1.5")); // the value stays buffered
    // The opposite case: the quoted text "2,5" is no JSON number, but it converts because its
    // comma matches the thread's separator.
    EXPECT_EQ(r.ReadDouble(), 2.5);
    r.ReadEndArray();
    EXPECT_TRUE(r.Eof());
}

TEST(JSONReader, NestingIsCappedAt255Levels)
{
    // The deepest nesting allowed: 255 open brackets and their ends walk through. The last "] "
    // leaves a trailing space, which trimmed() takes off.
    EXPECT_EQ(walkReader(QByteArray(255, '[') + QByteArray(255, ']')),
              (QStringLiteral("[ ").repeated(255) + QStringLiteral("] ").repeated(255)).trimmed());
    // One level more fails, and the input is well formed, so depth alone is the reason.
    EXPECT_EQ(walkReader(QByteArray(256, '[') + QByteArray(256, ']')),
              QStringLiteral("ETooManyDepthLevels: Maximum level of nested structured reached."));
    EXPECT_EQ(walkReader(QByteArray(100000, '[')), // hostile input: no recursion, no overflow
              QStringLiteral("ETooManyDepthLevels: Maximum level of nested structured reached."));
}

TEST(JSONReader, EndOfDocument)
{
    VornJSONReader r(QByteArray(" {} \r\n"));
    r.ReadBeginObject();
    // Inside the empty object nothing is left before the closing bracket, so a loop on HasNext
    // would stop here.
    EXPECT_FALSE(r.HasNext());
    r.ReadEndObject();
    EXPECT_TRUE(r.Eof());
    // HasNext is true again once the root is closed, although Eof is true as well. A loop over the
    // top level therefore has to test Eof or Peek, not HasNext.
    EXPECT_TRUE(r.HasNext());
    EXPECT_EQ(r.Peek(), jstoEOF);

    VornJSONReader two(QByteArray("{}{}"));
    two.ReadBeginObject();
    two.ReadEndObject();
    // Closing the first root does not report the second one; the error comes with the next Peek.
    EXPECT_THROW(two.Peek(), VornJSONReader::EMultipleRootNotAllowed);
}

TEST(JSONReader, TracksThePathOfTheObjectBeingRead)
{
    // Reads a document and records fFullName after every object begin and end.
    auto paths = [](const QByteArray& json) {
        VornJSONReader r(json);
        QStringList out;
        // Peek picks the call that fits the next token, since a read of the wrong kind throws.
        // Arrays and names are read without recording, so the list holds paths from object begins
        // and ends alone.
        for (VornJSONToken t = r.Peek(); t != jstoEOF; t = r.Peek()) {
            if (t == jstoBeginObject) {
                r.ReadBeginObject();
                out << r.fFullName;
            } else if (t == jstoEndObject) {
                r.ReadEndObject();
                out << r.fFullName;
            } else if (t == jstoBeginArray) {
                r.ReadBeginArray();
            } else if (t == jstoEndArray) {
                r.ReadEndArray();
            } else if (t == jstoName) {
                r.ReadName();
            } else {
                // Texts, numbers and keywords are passed over; they have no part in the path.
                r.SkipValue();
            }
        }
        return out.join(u' ');
    };
    // Four entries for two objects: root opens, Font opens as root.Font, closing Font goes back to
    // root, and closing the root leaves root standing.
    EXPECT_EQ(paths(R"({"Font":{"Size":1}})"), QStringLiteral("root root.Font root root"));
    EXPECT_EQ(paths(R"({"A":{"B":{"C":{}}}})"), QStringLiteral("root root.A root.A.B root.A.B.C root.A.B root.A root root"));
    // The first object of an array takes the array's name, the later ones do not.
    EXPECT_EQ(paths(R"({"Items":[{},{}]})"), QStringLiteral("root root.Items root root root root"));

    // A caller names the list elements with fObjName; the array's own name still wins for the first.
    VornJSONReader r(QByteArray(R"({"Items":[{},{}]})"));
    QStringList seen;
    r.ReadBeginObject();
    r.ReadName();
    r.ReadBeginArray();
    for (int i = 0; i < 2; ++i) {
        // The name has to be set before ReadBeginObject, which builds the path from it. In the
        // first round it has no effect, because the array's name is used.
        r.fObjName = QStringLiteral("Items.Item%1").arg(i);
        r.ReadBeginObject();
        seen << r.fFullName;
        r.ReadEndObject();
        seen << r.fFullName;
    }
    // Closing an object cuts the path at its last dot only. The second element's name has a dot of
    // its own, so root.Items.Item1 goes back to root.Items and not to root.
    EXPECT_EQ(seen.join(u' '), QStringLiteral("root.Items root root.Items.Item1 root.Items"));

    // ChopName drops the last part of a path. With a single dot or none the answer is root,
    // whatever stood before the dot: Items.Item0 gives root, not Items.
    EXPECT_EQ(r.ChopName(QStringLiteral("root.Font.Inner")), QStringLiteral("root.Font"));
    EXPECT_EQ(r.ChopName(QStringLiteral("root.Font")), QStringLiteral("root"));
    EXPECT_EQ(r.ChopName(QStringLiteral("Items.Item0")), QStringLiteral("root"));
    EXPECT_EQ(r.ChopName(QString()), QStringLiteral("root"));
}

TEST(JSONReader, SkipsValuesAndPeeksNames)
{
    // The inner text "]" checks that a skip does not take a bracket inside quotes for the end of
    // the array.
    VornJSONReader r(QByteArray(R"({"a":[1,{"b":[2,"]"]}],"IsFMX":true,"c":{"d":1},"e":3})"));
    r.ReadBeginObject();
    EXPECT_EQ(r.ReadName(), QStringLiteral("a"));
    // Takes the whole array with the object and array nested in it, so the next token is the name
    // that follows.
    r.SkipValue();
    EXPECT_EQ(r.Peek(), jstoName);
    EXPECT_EQ(r.PeekName(), QStringLiteral("IsFMX"));
    EXPECT_EQ(r.PeekName(), QStringLiteral("IsFMX")); // nothing taken
    EXPECT_EQ(r.ReadName(), QStringLiteral("IsFMX"));
    EXPECT_TRUE(r.ReadBoolean());
    r.SkipValue(); // a name alone
    r.SkipValue(); // the object {"d":1}
    EXPECT_EQ(r.ReadName(), QStringLiteral("e"));
    EXPECT_EQ(r.ReadInteger(), 3);
    r.SkipValue(); // at the end of the level: the closing bracket
    // The stack does not run empty: one level remains after the root object has been closed.
    EXPECT_EQ(r.StackSize(), 1);
    EXPECT_TRUE(r.Eof());
}

TEST(JSONReader, ATextThatFailsToUnescapeStaysPending)
{
    // Plain and non-ASCII texts: a skip after the failure takes the text, not what follows it.
    for (const QByteArray& json : {QByteArray(R"(["a\qb",1])"), QByteArray("[\"\xC3\xA9\\q\",1]")}) {
        VornJSONReader r(json);
        r.ReadBeginArray();
        EXPECT_THROW(r.ReadString(), vorn::Exception) << json.constData();
        // The failed read has not used up the text, so a caller can still decide what to do with
        // it.
        EXPECT_EQ(r.Peek(), jstoText);
        // Skipping does not unescape, so the bad escape that stopped ReadString does not stop
        // this.
        r.SkipValue();
        EXPECT_EQ(r.ReadInteger(), 1) << json.constData();
        r.ReadEndArray();
    }
}

TEST(JSONReader, RepeatedAndManyNamesReadBackExactly)
{
    // Each list of names in three objects, walked: every name read back as it stands.
    const auto check = [](const std::function<QByteArray(int round, int i)>& nameOf, int count) {
        // json and expected are built side by side, so each name and its number appear in both in
        // the same order.
        QByteArray json("[");
        QStringList expected(QStringLiteral("["));
        for (int round = 0; round < 3; ++round) {
            json += round ? ",{" : "{";
            expected << QStringLiteral("{");
            for (int i = 0; i < count; ++i) {
                // Names go into the JSON as they are, so nameOf must not return quotes or
                // backslashes. In the first list 7 and 300 share no factor, so each round has 300
                // different names, shifted by one: i = 0 gives n0, n1, n2 in the three rounds. In
                // the second, i = 0 is 64 times "a", i = 63 a single "a", and i = 64 starts again
                // with 64 times "b".
                const QByteArray name = nameOf(round, i);
                json += (i ? ",\"" : "\"") + name + "\":" + QByteArray::number(i);
                expected << QStringLiteral("N:") + QString::fromLatin1(name) << QStringLiteral("#:%1").arg(i);
            }
            json += "}";
            expected << QStringLiteral("}");
        }
        json += "]";
        expected << QStringLiteral("]");
        EXPECT_EQ(walkReader(json), expected.join(u' '));
    };
    // More distinct names than the reader keeps at hand.
    check([](int round, int i) { return "n" + QByteArray::number((i * 7 + round) % 300); }, 300);
    // Runs of one letter, longest first: names that begin and end with the bytes of other names.
    check([](int, int i) { return QByteArray(64 - i % 64, char('a' + i / 64)); }, 26 * 64);
}

TEST(JSONReader, ReadsWhatTheWriterWrites)
{
    // Mixes characters that need an escape, a control character without a short one, and text
    // outside ASCII, including a character that takes two UTF-16 units.
    const QString text = QStringLiteral("q\" b\\ c/ \t\n\r\b\f \u00e9\u20ac \U0001F600 \x01");
    // The layout must not matter: the same reads have to work with and without indentation.
    for (int indent : {0, 2}) {
        QByteArray json;
        {
            // The inner scope ends the writer before the reader is given json.
            VornJSONWriter w(&json);
            w.SetIndentLength(indent);
            w.WriteBeginObject()
                .WriteName(QStringLiteral("s")).WriteString(text)
                .WriteName(QStringLiteral("l")).WriteBeginArray().WriteInteger(-5).WriteDouble(0.25).WriteNull()
                .WriteBoolean(true).WriteBeginObject().WriteEndObject().WriteEndArray()
                .WriteName(QStringLiteral("e")).WriteBeginArray().WriteEndArray()
                .WriteEndObject();
        }
        VornJSONReader r(json);
        r.ReadBeginObject();
        EXPECT_EQ(r.ReadName(), QStringLiteral("s"));
        EXPECT_EQ(r.ReadString(), text);
        EXPECT_EQ(r.ReadName(), QStringLiteral("l"));
        r.ReadBeginArray();
        EXPECT_EQ(r.ReadInt64(), -5);
        EXPECT_EQ(r.ReadDouble(), 0.25);
        // IsNull only looks at the value; ReadNull is still needed to move past it.
        EXPECT_TRUE(r.IsNull());
        r.ReadNull();
        EXPECT_TRUE(r.ReadBoolean());
        r.ReadBeginObject();
        r.ReadEndObject();
        r.ReadEndArray();
        // walkReader goes on from where the reads above stopped, so its text starts at the name e
        // and has a closing brace without an opening one.
        EXPECT_EQ(walkReader(r), QStringLiteral("N:e [ ] }")) << indent;
    }
}

TEST(JSONReader, PathsGrowPastTheirRoomForLongNames)
{
    // Writer and reader both: the path of an object under a name of any length, and back.
    for (qsizetype length : {1, 27, 28, 100, 100000}) {
        // With "root." in front, lengths 27 and 28 give paths of 32 and 33 characters, on both
        // sides of a power of two; the nested object then roughly doubles the path.
        const QString name(length, u'n');
        const QString inner = QStringLiteral("root.") + name;
        QByteArray json;
        {
            VornJSONWriter w(&json);
            w.WriteBeginObject().WriteName(name).WriteBeginObject();
            EXPECT_EQ(w.fFullName, inner) << length;
            w.WriteName(name).WriteBeginObject();
            EXPECT_EQ(w.fFullName, inner + u'.' + name) << length;
            w.WriteEndObject().WriteEndObject();
            // Two ends must remove exactly the two long names, however far the path has grown.
            EXPECT_EQ(w.fFullName, QStringLiteral("root")) << length;
            w.WriteEndObject();
        }
        VornJSONReader r(json);
        r.ReadBeginObject();
        r.ReadName();
        r.ReadBeginObject();
        EXPECT_EQ(r.fFullName, inner) << length;
        r.ReadName();
        r.ReadBeginObject();
        EXPECT_EQ(r.fFullName, inner + u'.' + name) << length;
        r.ReadEndObject();
        r.ReadEndObject();
        EXPECT_EQ(r.fFullName, QStringLiteral("root")) << length;
        r.ReadEndObject();
        EXPECT_TRUE(r.Eof());
    }
}

TEST(JSONReader, ReadsFromADeviceAtItsStart)
{
    QByteArray data(R"({"a":"x"})");
    // QBuffer works on data itself and does not copy it, so data has to outlive the buffer, and a
    // write through it would show in the comparison below.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    {
        VornJSONReader r(&buffer);
        EXPECT_EQ(walkReader(r), QStringLiteral("{ N:a S:x }"));
    }
    EXPECT_EQ(data, QByteArray(R"({"a":"x"})")); // untouched
    // Away from its start the device is refused by the constructor itself, so no reader exists
    // after the error.
    buffer.seek(2);
    try {
        VornJSONReader late(&buffer);
        FAIL() << "read past the end";
    } catch (...) {
        EXPECT_EQ(describeCurrentException(), QStringLiteral("EReadError: Stream read error"));
    }
}

// Numbers read as doubles are the correctly rounded values, as from_chars gives them, on the quick
// path (few digits, small powers of ten) and off it.
TEST(JSONReader, DoublesAreCorrectlyRounded)
{
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(29);
    // Chosen for rounding and range: 9007199254740993 is 2^53 + 1, halfway between two doubles,
    // and must round to the even one, 9007199254740992. 1e22 is the largest power of ten a double
    // holds exactly, 1e23 the first it does not. The others include signed zeros and both ends of
    // the double range.
    std::vector<std::string> numbers = {"0.0", "-0.0", "1.5", "0.1", "9007199254740993.0", "9007199254740992.5",
                                        "123456789012345678.5", "1e22", "1e23", "1.7976931348623157E308",
                                        "4.9406564584124654E-324", "2.2250738585072014e-308", "-1E-22", "1.0E+22"};
    for (int i = 0; i < 200000; ++i) {
        std::string n = random() % 2 ? "-" : "";
        // Every third number has an integer part of up to 19 digits, the others of up to 8, so
        // long and short digit runs both occur. The fraction adds up to 9 more.
        n += std::to_string(random() % (i % 3 == 0 ? 10000000000000000000ull : 100000000ull));
        n += "." + std::to_string(random() % 1000000000);
        // Every fourth number gets an exponent from -30 to 29, which goes beyond the powers of ten
        // that are exact in a double.
        if (i % 4 == 0)
            n += "E" + std::to_string(int(random() % 60) - 30);
        numbers.push_back(n);
    }
    QByteArray text = "[";
    for (size_t i = 0; i < numbers.size(); ++i)
        text += QByteArray(i ? "," : "") + QByteArray::fromStdString(numbers[i]);
    text += "]";
    // One reader takes all the numbers in turn, so a number that is read too far or not far enough
    // also spoils those after it.
    VornJSONReader r(text);
    r.ReadBeginArray();
    int mismatches = 0;
    for (const std::string& n : numbers) {
        double want = 0;
        std::from_chars(n.data(), n.data() + n.size(), want);
        const double got = r.ReadDouble();
        // Comparing bytes tells -0.0 from 0.0, which == would not. Only the first four mismatches
        // are printed, but all are counted, and the count fails the test.
        if (std::memcmp(&got, &want, sizeof got) != 0 && ++mismatches < 5)
            ADD_FAILURE() << n;
    }
    EXPECT_EQ(mismatches, 0);
    // Succeeds only if the array held exactly as many numbers as were read.
    r.ReadEndArray();
}
