/*
 * Checks the JSON document classes: parsing, the two text forms, number handling, editing and the
 * indenter. Most tests parse a short text or build a value, then compare what ToJSON() writes, so
 * parser and writer are checked against each other. Values are owned through unique_ptr, and a
 * null pointer stands for text that holds no value. JsonFormat() is apart from this: it lays out
 * text and also takes text that would not parse.
 */
#include "json/JSONDocument.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// The result is null when the text is no JSON value, so callers check it before use.
std::unique_ptr<TJSONValue> parse(const char* text)
{
    return TJSONValue::ParseJSONValue(QString::fromUtf8(text));
}

TEST(JSONDocument, DuplicateMembersKeptInOrder)
{
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v && v->isObject());
    const TJSONObject* o = v->asObject();
    ASSERT_EQ(o->Count(), 3);
    EXPECT_EQ(o->Pairs(0).JsonString(), "b");
    EXPECT_EQ(o->Pairs(1).JsonString(), "a");
    EXPECT_EQ(o->Pairs(2).JsonString(), "b");
    // Lookup by name stops at the first match, so the second "b" is reached only by its index.
    EXPECT_EQ(o->GetValue(u"b")->Value(), "1"); // the first of the two
    EXPECT_EQ(v->ToJSON(), R"({"b":1,"a":2,"b":3})");
}

TEST(JSONDocument, NumbersKeepTheirText)
{
    // The texts must come back character for character, so 1.50 keeps its zero and 1E2 its capital
    // letter. 184467440737095516160 is ten times 2 to the 64th and fits no 64-bit integer.
    const char* const numbers[] = {"1.50", "1E2", "2e+2", "-0.0e-0", "0.1", "184467440737095516160",
                                   "-9223372036854775808", "123"};
    for (const char* n : numbers) {
        const QString text = QStringLiteral("[%1]").arg(QLatin1String(n));
        auto v = TJSONValue::ParseJSONValue(text);
        ASSERT_TRUE(v) << n;
        EXPECT_EQ(v->asArray()->Items(0)->Value(), QLatin1String(n));
        EXPECT_EQ(v->ToJSON(), text);
    }
}

TEST(JSONDocument, NumbersMadeFromValues)
{
    // This is 2 to the 53rd plus 1, which a double cannot hold: passing through one would change
    // the last digit.
    EXPECT_EQ(TJSONNumber(std::int64_t(9007199254740993)).Value(), "9007199254740993");
    EXPECT_EQ(TJSONNumber(1.5).Value(), "1.5");
    EXPECT_EQ(TJSONNumber(0.1).Value(), "0.1");
    EXPECT_EQ(TJSONNumber(-2).Value(), "-2");
    std::int64_t i = 0;
    EXPECT_TRUE(TJSONNumber::fromText("-9223372036854775808")->toInt64(i));
    EXPECT_EQ(i, INT64_MIN);
    // A number with a fraction is refused, not cut to 1.
    EXPECT_FALSE(TJSONNumber::fromText("1.5")->toInt64(i));
    double d = 0;
    EXPECT_TRUE(TJSONNumber::fromText("1.5e3")->toDouble(d));
    EXPECT_EQ(d, 1500.0);
}

// One string with the two texts it is written as: escaped by ToJSON(), plain by ToString(). Both
// expected texts are UTF-8.
struct TextFormCase {
    QString content;
    const char* escaped;
    const char* plain;
};

TEST(JSONDocument, EscapedAndPlainTextForms)
{
    const TextFormCase cases[] = {
        {QStringLiteral("a/b"), R"("a\/b")", R"("a\/b")"},
        {QStringLiteral("q\"b\\"), R"("q\"b\\")", R"("q\"b\\")"},
        {QStringLiteral("\b\t\n\f\r"), R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        {QString(QChar(1)) + QChar(31), R"("\u0001\u001F")", "\"\x01\x1F\""},
        {QStringLiteral("caf\u00e9 \u20ac"), R"("caf\u00E9 \u20AC")", "\"caf\u00e9 \u20ac\""},
        {QString(QChar(127)), "\"\x7F\"", "\"\x7F\""},
        {QString(QChar(0x80)) + QChar(0xFFFF), R"("\u0080\uFFFF")", "\"\xC2\x80\xEF\xBF\xBF\""},
        {QString(QChar(31)) + QChar(32), R"("\u001F ")", "\"\x1F \""},
        {QString(), R"("")", R"("")"},
    };
    for (const auto& c : cases) {
        TJSONString s(c.content);
        EXPECT_EQ(s.ToJSON(), QString::fromUtf8(c.escaped)) << c.escaped;
        EXPECT_EQ(s.ToString(), QString::fromUtf8(c.plain)) << c.plain;
        // Both forms parse back to the same content.
        EXPECT_EQ(TJSONValue::ParseJSONValue(s.ToJSON())->Value(), c.content);
        EXPECT_EQ(TJSONValue::ParseJSONValue(s.ToString())->Value(), c.content);
    }
    // Member names follow the same rules as string values.
    TJSONObject o;
    o.AddPair(QStringLiteral("n\u00e4me"), QStringLiteral("v"));
    EXPECT_EQ(o.ToJSON(), R"({"n\u00E4me":"v"})");
    EXPECT_EQ(o.ToString(), QStringLiteral("{\"n\u00e4me\":\"v\"}"));
}

struct ParseCase {
    const char* text;
    const char* compact; // nullptr: no value
};

TEST(JSONDocument, LenientParse)
{
    // White space around a value is accepted, and so is a bare number, string or word. A trailing
    // comma, a name without quotes, an unknown escape and anything after the first value make the
    // whole text fail.
    const ParseCase cases[] = {
        {"  {\r\n \"a\" : [ 1 , true , null ] }  ", R"({"a":[1,true,null]})"},
        {"123", "123"},
        {"\"x\"", "\"x\""},
        {"true", "true"},
        {"null", "null"},
        {R"({"n\u0041\"":"\u00e9"})", R"({"nA\"":"\u00E9"})"},
        {"", nullptr},
        {"   ", nullptr},
        {"{", nullptr},
        {R"({"a":1,})", nullptr},
        {R"({"a":1}x)", nullptr},
        {"1 2", nullptr},
        {"1,2", nullptr},
        {"[1][2]", nullptr},
        {"{a:1}", nullptr},
        {"nope", nullptr},
        {R"(["\q"])", nullptr},
        // A value other than an object or array is read inside brackets: text that closes them early is no value.
        {"1],[2", nullptr},
        {"1]", nullptr},
        {"\t\r\n 5 ", "5"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        if (!c.compact) {
            EXPECT_FALSE(v) << c.text;
        } else {
            ASSERT_TRUE(v) << c.text;
            // Compared in the written form, so white space is gone and characters such as the
            // accented letter appear escaped.
            EXPECT_EQ(v->ToJSON(), QString::fromUtf8(c.compact)) << c.text;
        }
    }
}

TEST(JSONDocument, ValueText)
{
    auto v = parse(R"(["s\"t",1.25,true,false,null,{},[]])");
    ASSERT_TRUE(v);
    const TJSONArray* a = v->asArray();
    // Strings come without quotes and with escapes resolved; objects and arrays have no text of
    // their own and give an empty string.
    const char* const expected[] = {"s\"t", "1.25", "true", "false", "null", "", ""};
    ASSERT_EQ(a->Count(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(a->Items(i)->Value(), QString::fromUtf8(expected[i])) << i;
}

TEST(JSONDocument, EveryValueAnswersToItsOwnKindOnly)
{
    auto v = parse(R"([null,false,true,1.5,"x",{},[]])");
    ASSERT_TRUE(v);
    const TJSONArray* a = v->asArray();
    // null bool true number string object array, for each element in order
    const char* const expected[] = {"1000000", "0100000", "0110000", "0001000", "0000100", "0000010", "0000001"};
    ASSERT_EQ(a->Count(), 7);
    for (int i = 0; i < 7; ++i) {
        const TJSONValue* x = a->Items(i);
        QString kinds;
        for (bool k : {x->isNull(), x->isBool(), x->isTrue(), x->isNumber(), x->isString(), x->isObject(), x->isArray()})
            kinds += k ? u'1' : u'0';
        EXPECT_EQ(kinds, QLatin1String(expected[i])) << i;
    }
}

TEST(JSONDocument, EditingAndCloning)
{
    TJSONObject o;
    o.AddPair("a", std::make_unique<TJSONNumber>(1));
    o.AddPair("b", std::make_unique<TJSONArray>());
    // Add() returns the array, so calls can be chained.
    o.GetValue(u"b")->asArray()->Add("x").Add(std::make_unique<TJSONBool>(false));
    // A null pointer as the value is stored as JSON null.
    o.AddPair("c", std::unique_ptr<TJSONValue>());
    EXPECT_EQ(o.ToJSON(), R"({"a":1,"b":["x",false],"c":null})");

    // The clone shares nothing with the original: it still writes "a":1 and "c":null after both
    // are changed below.
    auto copy = o.CloneObject();
    o.Get(u"a")->setJsonValue(std::make_unique<TJSONString>("one"));
    o.Get(u"a")->setJsonValue(nullptr); // changes nothing
    // The removed value passes to the caller; a name that is not there gives a null pointer.
    auto removed = o.RemovePair(u"c");
    ASSERT_TRUE(removed && removed->isNull());
    EXPECT_FALSE(o.RemovePair(u"zz"));
    EXPECT_EQ(o.ToJSON(), R"({"a":"one","b":["x",false]})");
    EXPECT_EQ(copy->ToJSON(), R"({"a":1,"b":["x",false],"c":null})");

    // takePairs() moves the pairs out and leaves the object empty. setPairs() puts them back in
    // their new order, so members are reordered without copying values.
    std::vector<TJSONPair> pairs = o.takePairs();
    EXPECT_EQ(o.Count(), 0);
    std::swap(pairs[0], pairs[1]);
    o.setPairs(std::move(pairs));
    EXPECT_EQ(o.ToJSON(), R"({"b":["x",false],"a":"one"})");

    // Removing by index also hands the element over, so it can still be read after it has left the
    // array.
    auto item = o.GetValue(u"b")->asArray()->Remove(0);
    EXPECT_EQ(item->Value(), "x");
    EXPECT_EQ(o.ToJSON(), R"({"b":[false],"a":"one"})");
}

struct FormatCase {
    const char* compact;
    const char* indented;
};

TEST(JSONDocument, Indenter)
{
    // By default each level is four spaces and lines end in \r\n. White space outside strings is
    // dropped first, so brackets with only blanks between them close up to {} or []. Brackets,
    // commas and colons inside a string are plain text.
    const FormatCase cases[] = {
        {R"({"a":1,"b":[1,2],"c":{}})",
         "{\r\n    \"a\": 1,\r\n    \"b\": [\r\n        1,\r\n        2\r\n    ],\r\n    \"c\": {}\r\n}"},
        {R"([])", "[]"},
        {R"({"s":"x, {y}: \"z\""})", "{\r\n    \"s\": \"x, {y}: \\\"z\\\"\"\r\n}"},
        {"[ {} , [ ] ]", "[\r\n    {},\r\n    []\r\n]"},
        // An escaped quote does not end a string, whatever follows it.
        {R"(["a\",b","c\"{d"])", "[\r\n    \"a\\\",b\",\r\n    \"c\\\"{d\"\r\n]"},
        {R"(["a\\",{"b":1}])", "[\r\n    \"a\\\\\",\r\n    {\r\n        \"b\": 1\r\n    }\r\n]"},
        {"[[[1]]]", "[\r\n    [\r\n        [\r\n            1\r\n        ]\r\n    ]\r\n]"},
        {"{\t\r\n}", "{}"},
        // Unbalanced or cut text is laid out as far as it goes.
        {"]}", "\r\n]\r\n}"},
        {R"(["ab)", "[\r\n    \"ab"},
        {R"(["ab\)", "[\r\n    \"ab\\"},
        {"{", "{\r\n    "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonFormat(QString::fromUtf8(c.compact)), QString::fromUtf8(c.indented)) << c.compact;
    // Here the width is 2 and the line break a single \n.
    EXPECT_EQ(JsonFormat(u"{\"a\":[1]}", 2, u"\n"), "{\n  \"a\": [\n    1\n  ]\n}");
    // A view of part of a text ends where the view ends, whatever the text holds after it.
    EXPECT_EQ(JsonFormat(QStringView(u"[ ]").left(2)), "[\r\n    ");
}

} // namespace
