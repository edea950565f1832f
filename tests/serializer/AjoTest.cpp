// Annotated JSON.

#include "core/ClassRegistry.h"
#include "core/Properties.h"
#include "core/RtlErrors.h"
#include "serializer/VornAjo.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Turns a text into a number of cents.
class TMoney : public tAJC {
    Q_OBJECT
public:
    // The name under which tAJO::GetAJC finds the converter and which a dtype annotation has to
    // give.
    void init() override { setName(QStringLiteral("money")); }
    std::unique_ptr<TJSONValue> Convert(const TJSONValue* jv) override
    {
        // "3" becomes 300. Text that is no number reads as 0. The input is left alone and the
        // caller owns the new value.
        return std::make_unique<TJSONNumber>(std::int64_t(jv->Value().toInt() * 100));
    }
};

std::unique_ptr<TJSONValue> parseText(const char* text)
{
    auto v = TJSONValue::ParseJSONValue(QString::fromUtf8(text));
    // A text that cannot be parsed is reported here, but the test goes on with a null pointer, so
    // the literals passed in must be valid JSON.
    EXPECT_TRUE(v) << text;
    return v;
}

TEST(Ajo, AnnotationNames)
{
    // A kind needs a leading $ and starts after the first dash, so "$a-b-order" has the kind
    // "b-order". The field of "$dtyped-dtype" is "ddtype", which is what remains when the first
    // "dtype" in the name is dropped and not the last. A name in quotes yields its field but no
    // kind.
    const struct {
        const char* name;
        const char* kind;
        const char* field;
    } cases[] = {
        {"$price-dtype", "dtype", "price"}, {"$price", "", ""},           {"price-dtype", "", ""},
        {"$a-b-order", "b-order", "a"},     {"$dtyped-dtype", "dtype", "ddtype"}, {"", "", ""},
        {"$Price-hl", "hl", "Price"},       {"\"$q\"-order", "", "q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tAJO::isProp(c.name), QLatin1String(c.kind)) << c.name;
        EXPECT_EQ(tAJO::propField(c.name), QLatin1String(c.field)) << c.name;
    }
}

TEST(Ajo, ParseOrderAndRecord)
{
    tAJO ajo;
    // The order annotation moves a to place 1, behind b, and the annotations themselves disappear
    // from the value; from then on they are found only in its record.
    auto v = parseText(R"({"a":1,"b":2,"$a-order":"1","$b-hl":"3"})");
    ajo.parse(v.get(), false);
    EXPECT_EQ(v->ToJSON(), R"({"b":2,"a":1})");
    TAJInfo* info = ajo.joInfo(v.get());
    EXPECT_EQ(info->Props().value("$a-order"), "1");
    EXPECT_EQ(info->getHL("b"), 3);
    EXPECT_TRUE(info->isHL("b"));
    // -1 stands for no highlight, both for a field that has no such annotation and for an empty
    // name.
    EXPECT_EQ(info->getHL("a"), -1);
    EXPECT_EQ(info->getHL(""), -1);
    EXPECT_EQ(ajo.joInfo(v.get()), info); // one record per value
}

TEST(Ajo, ConvertersAndCaseOfTheField)
{
    // The converter can be found by name for as long as this object lives; freeing it further down
    // takes the name away again.
    std::unique_ptr<tAJC> money(vorn::create<TMoney>());
    EXPECT_EQ(tAJO::GetAJC("money"), money.get());
    // A lower-case annotation finds the pair "Price", but one written "$Price-dtype" does not. An
    // unknown converter leaves the value as it was. In an array each object is converted by its
    // own annotations and the bare 5 is passed over.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"Price":"3","$price-dtype":"money"})", R"({"Price":300})"},
        {R"({"Price":"3","$Price-dtype":"money"})", R"({"Price":"3"})"},
        {R"({"Price":"3","$price-dtype":"unknown"})", R"({"Price":"3"})"},
        {R"([{"p":"1","$p-dtype":"money"},5,{"p":"2","$p-dtype":"money"}])", R"([{"p":100},5,{"p":200}])"},
    };
    for (const auto& c : cases) {
        tAJO ajo;
        auto v = parseText(c.in);
        ajo.parse(v.get(), false);
        EXPECT_EQ(v->ToJSON(), QLatin1String(c.out)) << c.in;
        // The annotation is recorded even where nothing was converted.
        EXPECT_FALSE(ajo.joInfo(v.get())->Props().isEmpty()) << c.in;
    }
    money.reset();
    EXPECT_EQ(tAJO::GetAJC("money"), nullptr);
}

TEST(Ajo, OrderFailures)
{
    tAJO ajo;
    // No pair is named zz, so the annotation is removed without its "x" ever being read as a
    // number. In the next text the field exists, and the same "x" raises.
    auto absent = parseText(R"({"a":1,"$zz-order":"x","b":2})");
    ajo.parse(absent.get(), false);
    EXPECT_EQ(absent->ToJSON(), R"({"a":1,"b":2})");

    auto bad = parseText(R"({"a":1,"$a-order":"x"})");
    EXPECT_THROW(ajo.parse(bad.get(), false), EConvertError);
    auto far = parseText(R"({"a":1,"$a-order":"9"})");
    EXPECT_THROW(ajo.parse(far.get(), false), Exception);
    EXPECT_EQ(far->asObject()->Count(), 2); // nothing lost

    // The place counts the pairs of the object as it stands, annotations included.
    const struct {
        const char* in;
        const char* out; // nullptr: out of range
    } places[] = {
        {R"({"a":1,"b":2,"$a-order":"0"})", R"({"a":1,"b":2})"},
        {R"({"a":1,"b":2,"$a-order":"1"})", R"({"b":2,"a":1})"},
        {R"({"a":1,"b":2,"$a-order":"2"})", R"({"b":2,"a":1})"},
        {R"({"a":1,"b":2,"$b-order":"0"})", R"({"b":2,"a":1})"},
        {R"({"a":1,"b":2,"$a-order":"3"})", nullptr},
        {R"({"a":1,"b":2,"$a-order":"-1"})", nullptr},
    };
    for (const auto& c : places) {
        auto v = parseText(c.in);
        if (!c.out) {
            EXPECT_THROW(ajo.parse(v.get(), false), Exception) << c.in;
            // The object still has its three pairs: the place is checked before anything is lost.
            EXPECT_EQ(v->asObject()->Count(), 3) << c.in;
            continue;
        }
        ajo.parse(v.get(), false);
        EXPECT_EQ(v->ToJSON(), QLatin1String(c.out)) << c.in;
    }
}

TEST(Ajo, NoInfoAndNestedAnnotations)
{
    tAJO ajo;
    auto v = parseText(R"({"x":1,"$x-hl":"1","in":{"y":2,"$y-hl":"2"},"$o-dtype":{"n":1}})");
    // With true, the outer object's own "$x-hl" is removed but not recorded, while the nested
    // object's "$y-hl" goes into the outer value's record. With false, as in the other tests, the
    // outer ones are recorded.
    ajo.parse(v.get(), true);
    EXPECT_EQ(v->ToJSON(), R"({"x":1,"in":{"y":2}})");
    const auto& props = ajo.joInfo(v.get())->Props();
    EXPECT_EQ(props.size(), 1);
    EXPECT_EQ(props.value("$y-hl"), "2");

    auto a = parseText(R"([{"x":1,"$x-hl":"1"}])");
    ajo.parse(a.get(), true);
    // The array has no annotations of its own, so the one in its element is recorded under the
    // array.
    EXPECT_EQ(ajo.joInfo(a.get())->Props().value("$x-hl"), "1");

    // Annotations whose values are objects or arrays are removed, never recorded.
    auto shaped = parseText(R"({"x":1,"$x-hl":{"a":1},"$x-order":[0],"$y-hl":"2"})");
    ajo.parse(shaped.get(), false);
    EXPECT_EQ(shaped->ToJSON(), R"({"x":1})");
    EXPECT_EQ(ajo.joInfo(shaped.get())->Props(), (QMap<QString, QString>{{"$y-hl", "2"}}));
}

TEST(Ajo, JoInfoOfTexts)
{
    tAJO ajo;
    // Each call with a valid text makes its own record, even for equal texts, unlike a call with a
    // value, which returns the record that value already has.
    TAJInfo* one = ajo.joInfo(QStringLiteral("{\"a\":1}"));
    TAJInfo* two = ajo.joInfo(QStringLiteral("{\"a\":1}"));
    EXPECT_NE(one, two);
    ASSERT_TRUE(one->jv());
    TAJInfo* bad = ajo.joInfo(QStringLiteral("nope"));
    EXPECT_EQ(bad->jv(), nullptr);
    EXPECT_EQ(ajo.joInfo(QStringLiteral("{")), bad); // the shared record of no value
    // The two valid texts and the one record shared by both broken ones.
    EXPECT_EQ(ajo.infoCount(), 3);
    ajo.Remove(one);
    EXPECT_EQ(ajo.infoCount(), 2);
    // A record of another processor is not this one's to remove.
    tAJO other;
    TAJInfo* foreign = other.joInfo(QStringLiteral("{}"));
    ajo.Remove(foreign);
    EXPECT_EQ(other.infoCount(), 1);
    EXPECT_EQ(ajo.infoCount(), 2);
    // The refused removal left the record and its value in place in the other processor.
    ASSERT_TRUE(foreign->jv());
}

TEST(Ajo, JSONUnescape)
{
    // Handed in as the line break that an escaped n turns into; an escaped r turns into nothing,
    // so an escaped CR LF gives one break and not two.
    const QString crlf = QStringLiteral("\r\n");
    // Positions count from 1 and include an opening quote: in "abc\" the backslash is the fifth
    // character. The closing quote is not available to the escape, so the backslash has nothing
    // after it. Outer quotes stay in the result. An escaped b is not supported and raises like a
    // cut-off one.
    const struct {
        const char* in;
        const char* out; // nullptr: raises
        int position;
    } cases[] = {
        {"a\\nb", "a\r\nb", 0},  {"a\\rb", "ab", 0},   {"\\u0041", "A", 0},    {"", "", 0},
        {"plain", "plain", 0},   {"\"q\\\"\"", "\"q\"\"", 0}, {"\\/\\\\\\t", "/\\\t", 0},
        {"abc\\", nullptr, 4},   {"\"abc\\\"", nullptr, 5},   {"\\b", nullptr, 1}, {"\\u004", nullptr, 1},
    };
    for (const auto& c : cases) {
        if (c.out) {
            EXPECT_EQ(TAJInfo::JSONUnescape(QString::fromUtf8(c.in), crlf), QString::fromUtf8(c.out)) << c.in;
            continue;
        }
        try {
            TAJInfo::JSONUnescape(QString::fromUtf8(c.in), crlf);
            ADD_FAILURE() << c.in;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid escape at position %1").arg(c.position)) << c.in;
        }
    }
    // Four characters do follow, but they are no hexadecimal number, so the error is one of
    // conversion and not of position.
    EXPECT_THROW(TAJInfo::JSONUnescape("\\u00zz", crlf), EConvertError);
}

TEST(Ajo, PublishedPropertiesWithTheirTypesAndDefaults)
{
    // Lists what a class itself publishes, in declared order and with the type name as the meta
    // object has it, so renaming, reordering or retyping a property fails the test.
    const auto own = [](const QMetaObject* meta) {
        QStringList out;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            out.append(QString::fromLatin1(meta->property(i).name()) + u':' + QString::fromLatin1(meta->property(i).typeName()));
        return out;
    };
    EXPECT_EQ(own(&tAJO::staticMetaObject),
        (QStringList{"AutoDates:bool", "fmtDates:vorn::tAJO::tAJODateFormat", "timeAgoDates:bool", "infoList:QList<QObject*>"}));
    EXPECT_EQ(own(&TAJInfo::staticMetaObject),
        (QStringList{"jv:vorn::TJSONValue*", "Props:QMap<QString,QString>", "prepared:bool",
            "StringOptions:vorn::TAJStringOptions*"}));

    tAJO ajo;
    EXPECT_FALSE(ajo.property("AutoDates").toBool());
    EXPECT_FALSE(ajo.property("timeAgoDates").toBool());
    // The enumeration is read through its keys, which ties the names to their numbers: the default
    // is dfShort, and 1 is dfLong.
    const QMetaProperty fmt = findProperty(ajo.metaObject(), u"fmtDates");
    ASSERT_TRUE(fmt.isEnumType());
    EXPECT_STREQ(fmt.enumerator().valueToKey(ajo.property("fmtDates").toInt()), "dfShort");
    EXPECT_STREQ(fmt.enumerator().valueToKey(1), "dfLong");
    EXPECT_TRUE(ajo.property("infoList").value<QObjectList>().isEmpty());

    TAJInfo* info = ajo.joInfo(QStringLiteral("{\"$a-hl\":\"2\",\"a\":1}"));
    // The value parsed here is the record's own, so its annotations go into that same record and
    // the list below still holds just one.
    ajo.parse(info->jv(), false);
    EXPECT_EQ(ajo.property("infoList").value<QObjectList>(), QObjectList{info});
    EXPECT_EQ(info->property("jv").value<TJSONValue*>(), info->jv());
    using Props = QMap<QString, QString>;
    EXPECT_EQ(info->property("Props").value<Props>(), (Props{{"$a-hl", "2"}}));
    EXPECT_FALSE(info->property("prepared").toBool());
    auto* options = info->property("StringOptions").value<TAJStringOptions*>();
    // The property and the method return the same options object, so a change made through one is
    // seen through the other.
    ASSERT_EQ(options, info->StringOptions());
    EXPECT_TRUE(options->RemoveEsc);
    EXPECT_FALSE(options->RemoveCommas);
    EXPECT_FALSE(options->RemoveQuotes);
    EXPECT_EQ(options->indent, 2);
}

// General number readers such as QString::toInt with base 16 also accept a 0x prefix, a sign or
// blanks around the digits. The cases below fail if the four characters are simply handed to one.
TEST(Ajo, JSONUnescapeTakesExactlyFourHexDigits)
{
    const QString crlf = QStringLiteral("\r\n");
    // Escapes that make a character: four digits in either case, followed by anything.
    const struct {
        const char* in;
        const char16_t* out;
    } good[] = {
        {"\\u0041", u"A"}, {"\\u00e9", u"\u00e9"}, {"\\u00E9x", u"\u00e9x"}, {"\\uFFFF", u"\uffff"},
        {"\\u00411", u"A1"}, {"\"\\u0041\"", u"\"A\""},
    };
    for (const auto& c : good)
        EXPECT_EQ(TAJInfo::JSONUnescape(QString::fromUtf8(c.in), crlf), QString::fromUtf16(c.out)) << c.in;
    // Four characters that are not all hexadecimal digits: a prefix, a sign, a blank, a letter.
    for (const char* in : {"\\u0x41", "\\u0X41", "\\u+041", "\\u-041", "\\u 041", "\\u004 ", "\\u004G", "\\u\\u41"})
        EXPECT_THROW(TAJInfo::JSONUnescape(QString::fromUtf8(in), crlf), EConvertError) << in;
    // Too few characters left for four digits.
    for (const char* in : {"\\u41", "\\u041"}) {
        // Fewer than four characters are left after the u, so the error names the place of the
        // backslash, where four wrong characters would give a conversion error.
        try {
            TAJInfo::JSONUnescape(QString::fromUtf8(in), crlf);
            ADD_FAILURE() << in;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Invalid escape at position 1")) << in;
        }
    }
}

TEST(Ajo, ArraytoListAndPrepare)
{
    tAJO ajo;
    // Each row becomes a pair named by its "n", and "n" is taken out of the row. Every name also
    // gets a highlight of 1 and an order of 0 in the record. A row without "n", or a text that is
    // no array, raises.
    TAJInfo* info = ajo.ArraytoList(R"([{"n":"a","v":1},{"n":"b","v":2}])", "n");
    ASSERT_TRUE(info && info->jv());
    EXPECT_EQ(info->jv()->ToJSON(), R"({"a":{"v":1},"b":{"v":2}})");
    EXPECT_EQ(info->Props(), (QMap<QString, QString>{{"$a-hl", "1"}, {"$a-order", "0"}, {"$b-hl", "1"}, {"$b-order", "0"}}));
    EXPECT_THROW(ajo.ArraytoList(R"([{"v":1}])", "n"), Exception);
    EXPECT_THROW(ajo.ArraytoList("{}", "n"), Exception);

    auto v = parseText(R"({"$x-hl":"old","rows":[{"k":1}],"x":1})");
    TAJInfo* record = ajo.joInfo(v.get());
    // Sets the highlight of x to 2 in the record only; the value still has its old annotation
    // until prepare() runs.
    record->hl2("x");
    record->prepare();
    EXPECT_TRUE(record->prepared());
    // prepare() writes the record's annotations back into the value: the old "$x-hl" at the front
    // is gone and the new one stands at the end. The object inside the array gets it as well,
    // although it has no x.
    EXPECT_EQ(v->ToJSON(), R"({"rows":[{"k":1,"$x-hl":"2"}],"x":1,"$x-hl":"2"})");
    ajo.Remove(record);
}

TEST(Ajo, JvString)
{
    tAJO ajo;
    TAJInfo* info = ajo.joInfo(QStringLiteral("{\"t\":\"caf\u00e9 a/b\",\"n\":[1]}"));
    // By default escapes are undone, so the accented letter and the slash appear as they are, with
    // two blanks for each level and CR LF between lines.
    EXPECT_EQ(info->jvString(), QStringLiteral("{\r\n  \"t\": \"caf\u00e9 a/b\",\r\n  \"n\": [\r\n    1\r\n  ]\r\n}"));
    info->StringOptions()->RemoveEsc = false;
    info->StringOptions()->indent = 1;
    EXPECT_EQ(info->jvString(), QStringLiteral("{\r\n \"t\": \"caf\\u00E9 a\\/b\",\r\n \"n\": [\r\n  1\r\n ]\r\n}"));
}

} // namespace

#include "AjoTest.moc"
