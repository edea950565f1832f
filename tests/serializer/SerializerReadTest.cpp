// Settings serializer, reading.

#include "SerialModel.h"

#include "core/ClassRegistry.h"
#include "logging/LogTest.h"
#include "persistence/TAO.h"
#include "persistence/taObjectList.h"
#include "serializer/JsonSerializer.h"
#include "serializer/LibVorn.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorn;
using namespace serialtest;

namespace {

// Shared by the reading tests: TItem is registered once before the first of them runs. The last
// test of all is outside this fixture and registers the class for itself.
class SerializerRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ClassRegistry::instance().registerClass<TItem>(); }

    void read(QObject* o, const QString& json)
    {
        // A new serializer for every call, so no setting or state passes from one read to the
        // next.
        TJsonSerializer sz(slPublishedProperty, true);
        sz.JsonToObject(o, json);
    }
    // Turns a failed read into its message and a good one into an empty string. Only the
    // deserialize error is caught; another exception type goes through and fails the test.
    QString readError(QObject* o, const QString& json)
    {
        try {
            read(o, json);
        } catch (const EJsonDeserializeError& e) {
            return e.message();
        }
        return QString();
    }
};

TEST_F(SerializerRead, LoggingSettingsNamesAndClasses)
{
    tLogCFG cfg;
    // Property names match in any case, so "ENABLED" is read, but "Classes" is not taken for
    // "classes".
    read(&cfg, R"({"ENABLED":true,"Server":"s","Classes":[{"enable":false,"OwnerClass":"X"}],"loaded":true})");
    EXPECT_TRUE(cfg.Enabled());
    EXPECT_EQ(cfg.server(), "s");
    EXPECT_EQ(cfg.classesList()->count(), 0); // the list property matches only its exact name
    EXPECT_FALSE(cfg.loaded());                // read-only

    read(&cfg, R"({"classes":[{"enable":false,"OwnerClass":"TFoo","OwnerClassLC":"zz","AutoCreated":true},)"
               R"({"OwnerClass":"TBar"}]})");
    ASSERT_EQ(cfg.classesList()->count(), 2);
    auto* foo = qobject_cast<tLogClassCFG*>(cfg.classesList()->at(0));
    auto* bar = qobject_cast<tLogClassCFG*>(cfg.classesList()->at(1));
    // The casts give null for an object of another class, and the test has to stop here before the
    // pointers are used.
    ASSERT_TRUE(foo && bar);
    EXPECT_FALSE(foo->enable());
    EXPECT_EQ(foo->OwnerClass(), "TFoo");
    // Worked out from the owner class, since the "zz" in the JSON has no effect. AutoCreated
    // likewise keeps its false although the JSON says true.
    EXPECT_EQ(foo->OwnerClassLC(), "tfoo");
    EXPECT_FALSE(foo->AutoCreated());
    // The second record has no "enable" pair, so this is the value a new record starts with.
    EXPECT_TRUE(bar->enable());

    // An empty array leaves the list as it was.
    read(&cfg, R"({"classes":[]})");
    EXPECT_EQ(cfg.classesList()->count(), 2);
    // The list does not own its records.
    delete foo;
    delete bar;
}

// The type of the expected value matters as well as its content: an int here makes the test
// convert what it reads before comparing.
struct ValueCase {
    const char* json;
    const char* property;
    QVariant expected;
};

TEST_F(SerializerRead, Values)
{
    // Numbers may come as text, with a plus sign or leading zeros, and a text property keeps a
    // number as it was written, so 12.50 stays "12.50". The lowest int is written as -2147483647 -
    // 1 because 2147483648 by itself does not fit in an int.
    const ValueCase cases[] = {
        {R"({"aText":null})", "aText", QStringLiteral("null")},
        {R"({"aText":12.50})", "aText", QStringLiteral("12.50")},
        {R"({"aText":true})", "aText", QStringLiteral("true")},
        {R"({"anInt":"7"})", "anInt", 7},
        {R"({"anInt":-7})", "anInt", -7},
        {R"({"aBig":9223372036854775807})", "aBig", qint64(9223372036854775807LL)},
        {R"({"anInt":2147483647})", "anInt", 2147483647},
        {R"({"anInt":-2147483648})", "anInt", int(-2147483647 - 1)},
        {R"({"anInt":"+7"})", "anInt", 7},
        {R"({"anInt":"000000000000000000000007"})", "anInt", 7}, // the longest number text read
        {R"({"aBig":-9223372036854775808})", "aBig", qint64(-9223372036854775807LL - 1)},
        {R"({"aFloat":1.5})", "aFloat", 1.5},
        {R"({"aFloat":"2.25"})", "aFloat", 2.25},
        {R"({"aBool":"TRUE"})", "aBool", true},
        {R"({"aColour":2})", "aColour", int(TAllKinds::clBlue)},
        {R"({"aColour":"clGreen"})", "aColour", int(TAllKinds::clGreen)},
        {R"({"aStyles":"[fsItalic,fsUnderline]"})", "aStyles", 6},
        {R"({"aChar":"Q"})", "aChar", QChar(u'Q')},
        {R"({"aBytes":"b\u00e9"})", "aBytes", QByteArray("b\xC3\xA9")},
        {R"({"unknown":1,"ANINT":3})", "anInt", 3},
    };
    for (const auto& c : cases) {
        // A new object for each case, so a value left by the case before cannot make a failed read
        // look good.
        TAllKinds o;
        read(&o, QString::fromUtf8(c.json));
        QVariant v = o.property(c.property);
        // Enumeration and flags properties come back as their own types and would not compare
        // equal to an int. Converting gives 2 for clBlue and 6 for the two styles.
        if (c.expected.metaType().id() == QMetaType::Int && v.metaType().id() != QMetaType::Int)
            v = QVariant(v.toInt());
        EXPECT_EQ(v, c.expected) << c.json;
    }
}

TEST_F(SerializerRead, DatesAndRecords)
{
    TAllKinds o;
    read(&o, R"({"aStamp":"2001-01-01T12:00:00.000Z","aDate":"2/3/2001","aTime":"1:30:00 PM",)"
             R"("aGuid":"{6868155C-D46E-444F-AE72-37AE0ADB74B7}","aPoint":{"x":5,"Y":6},"aColor":255})");
    // Days since 30 December 1899: the first of January 2001 is day 36892, and noon adds half a
    // day.
    EXPECT_DOUBLE_EQ(o.aStamp().value, 36892.5);
    // Month first: 2/3/2001 is the third of February.
    EXPECT_DOUBLE_EQ(o.aDate().value, double(QDate(1899, 12, 30).daysTo(QDate(2001, 2, 3))));
    // Half past one in the afternoon is 13.5 hours, held as a fraction of a 24-hour day.
    EXPECT_DOUBLE_EQ(o.aTime().value, 13.5 / 24);
    EXPECT_EQ(o.aGuid(), QUuid("{6868155c-d46e-444f-ae72-37ae0adb74b7}"));
    EXPECT_EQ(o.aPoint().x, 5);
    // The pair is named "Y", so names inside a record ignore case as well.
    EXPECT_EQ(o.aPoint().y, 6);
    EXPECT_EQ(o.aColor().value, 255);
    // A date-time held as null keeps its value.
    read(&o, R"({"aStamp":null})");
    EXPECT_DOUBLE_EQ(o.aStamp().value, 36892.5);
}

TEST_F(SerializerRead, DatesAndTimesAtTheirLimits)
{
    // Works out the expected date without the reader: whole days from 30 December 1899, negative
    // for earlier dates.
    const auto day = [](int y, int m, int d) { return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d))); };
    // The time as a part of the 86400000 milliseconds in a day; 12:00 gives 43200000 / 86400000 =
    // 0.5.
    const auto ms = [](int h, int m, int s, int milli) { return (((h * 60 + m) * 60 + s) * 1000 + milli) / 86400000.0; };
    struct Case {
        const char* property;
        const char* text;
        double value; // read back, unless an error is named
        const char* error = nullptr;
    };
    // The year cases show where two digits change century: 50 is read as 1950 and 49 as 2049,
    // while 100 is left as year 100. Before day zero the time counts away from zero, so six
    // o'clock on 29 December 1899 is -1 - 0.25 = -1.25. Fractions of a second are cut to three
    // digits.
    const Case cases[] = {
        {"aDate", "1/2/50", day(1950, 1, 2)},
        {"aDate", "1/2/49", day(2049, 1, 2)},
        {"aDate", "1/2/99", day(1999, 1, 2)},
        {"aDate", "1/2/0", day(2000, 1, 2)},
        {"aDate", "1/2/100", day(100, 1, 2)},
        {"aDate", "2/29/2024", day(2024, 2, 29)},
        {"aDate", "2-29-2023", 0, "'2-29-2023' is not a valid date"},
        {"aDate", "1-2", 0, "'1-2' is not a valid date"},
        {"aDate", "1-2-3-4", 0, "'1-2-3-4' is not a valid date"},
        {"aTime", "12:00:00 AM", 0},
        {"aTime", "12:00:00 PM", 0.5},
        {"aTime", "11:59:59.999 PM", ms(23, 59, 59, 999)},
        {"aTime", "23:59", ms(23, 59, 0, 0)},
        {"aTime", "24:00", 0, "'24:00' is not a valid time"},
        {"aTime", "13:00 PM", 0, "'13:00 PM' is not a valid time"},
        {"aTime", "0:00 AM", 0, "'0:00 AM' is not a valid time"},
        {"aTime", "1:2:3:4:5", 0, "'1:2:3:4:5' is not a valid time"},
        {"aStamp", "2001-01-01", day(2001, 1, 1)},
        {"aStamp", "2001-01-01T23:59:59.999Z", day(2001, 1, 1) + ms(23, 59, 59, 999)},
        {"aStamp", "2001-01-01T12:00:00.5Z", day(2001, 1, 1) + ms(12, 0, 0, 500)},
        {"aStamp", "2001-01-01T12:00:00.12345Z", day(2001, 1, 1) + ms(12, 0, 0, 123)},
        {"aStamp", "2001-01-01 12:30+05:00", day(2001, 1, 1) + ms(12, 30, 0, 0)}, // the offset is not applied
        {"aStamp", "1899-12-29T06:00:00.000Z", -1.25},
        {"aStamp", "2001-01-01T12:00:00.Z", 0, "'2001-01-01T12:00:00.Z' is not a valid ISO 8601 date and time"},
        {"aStamp", "2001-01-01T12:00+05:000", 0, "'2001-01-01T12:00+05:000' is not a valid ISO 8601 date and time"},
        {"aStamp", "2001-01-01T24:00", 0, "'2001-01-01T24:00' is not a valid ISO 8601 date and time"},
        {"aStamp", "2001-1-01", 0, "'2001-1-01' is not a valid ISO 8601 date and time"},
        {"aStamp", "2001-02-29", 0, "'2001-02-29' is not a valid ISO 8601 date and time"},
    };
    for (const Case& c : cases) {
        TAllKinds o;
        const QString json = QStringLiteral(R"({"%1":"%2"})").arg(QLatin1String(c.property), QLatin1String(c.text));
        const QString error = readError(&o, json);
        if (c.error) {
            // The message names the type of the property and not the property itself, so the
            // expected type is chosen from the property's name.
            const QString type = QLatin1String(c.property) == QLatin1String("aStamp") ? QStringLiteral("TDateTime")
                : QLatin1String(c.property) == QLatin1String("aDate")                ? QStringLiteral("TDate")
                                                                                      : QStringLiteral("TTime");
            EXPECT_EQ(error, QStringLiteral("Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.%1\" : %2")
                                 .arg(type, QLatin1String(c.error)))
                << error.toStdString();
            // A refused text has no value to compare.
            continue;
        }
        EXPECT_EQ(error, QString()) << c.text;
        const QVariant v = o.property(c.property);
        // The second letter tells the properties apart: S for aStamp, D for aDate, otherwise
        // aTime. Each is unpacked as its own type, since asking a QVariant for the wrong one would
        // give a default value.
        const double got = c.property[1] == 'S' ? v.value<TDateTime>().value
            : c.property[1] == 'D'              ? v.value<TDate>().value
                                                : v.value<TTime>().value;
        // The tolerance is in days and comes to under a tenth of a millisecond, so an error of one
        // millisecond, about 1.16e-8 of a day, still fails.
        EXPECT_NEAR(got, c.value, 1e-9) << c.text;
    }
}

TEST_F(SerializerRead, ArraysListsAndNestedObjects)
{
    TAllKinds o;
    read(&o, R"({"someInts":[1,"2",3],"someTexts":["a",1],"somePoints":[{"x":1}],)"
             R"("someItems":[{"name":"n","qty":2},null,{}],"child":{"name":"c"},"items":[{"name":"l"}]})");
    // Elements are converted one by one to the element type: the text "2" becomes a number here,
    // and the number 1 becomes a text in the list below.
    EXPECT_EQ(o.someInts(), QList<int>({1, 2, 3}));
    EXPECT_EQ(o.someTexts(), QStringList({"a", "1"}));
    ASSERT_EQ(o.somePoints().size(), 1);
    EXPECT_EQ(o.somePoints()[0].x, 1);
    // A null keeps its place in the list, so the size is three and later items do not move up.
    ASSERT_EQ(o.someItems().size(), 3);
    EXPECT_EQ(o.someItems()[0]->qty(), 2);
    EXPECT_EQ(o.someItems()[1], nullptr);
    EXPECT_EQ(o.someItems()[2], nullptr); // an object without pairs makes none
    ASSERT_TRUE(o.child());
    EXPECT_EQ(o.child()->name(), "c");
    ASSERT_EQ(o.items()->count(), 1);
    EXPECT_EQ(qobject_cast<TItem*>(o.items()->at(0))->name(), "l");

    // A JSON array for a list object fills the list.
    TItemList list;
    read(&list, R"([{"name":"x"},{"name":"y"}])");
    EXPECT_EQ(list.count(), 2);
    // The string list takes texts through its Add.
    TVornListString strings;
    read(&strings, R"(["b","a","b"])");
    // The second "b" is refused by Add as a duplicate, which is why two texts are left of three.
    EXPECT_EQ(strings.items, QStringList({"b", "a"}));
}

TEST_F(SerializerRead, Failures)
{
    TAllKinds o;
    o.setAnInt(4);
    const QString e = readError(&o, R"({"anInt":true})");
    EXPECT_EQ(e, "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.int\" : "
                 "'true' is not a valid integer value");
    // The value is converted before it is stored, so a text or type that is refused leaves the
    // property alone.
    EXPECT_EQ(o.anInt(), 4);

    // Values set before the failure stay.
    EXPECT_EQ(readError(&o, R"({"anInt":1,"aBig":"x"})"),
              "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.qlonglong\" : "
              "'x' is not a valid integer value");
    // Pairs are applied in the order of the text: anInt is already 1 when aBig fails, and it is
    // not put back.
    EXPECT_EQ(o.anInt(), 1);

    // Each level of nesting puts its own prefix before the inner message. An element of a list
    // adds a "class" part that a plain child does not have. Integers just outside the range are
    // refused, not wrapped: 2147483648 is one more than an int can hold.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"", "Not a valid Json"},
        {"42", "Not a valid Json"},
        {"{\"a\":", "Not a valid Json"},
        {R"({"someInts":{}})", "Deserialize error for object \"TAllKinds\" : Invalid class typecast"},
        {R"({"aPoint":[1]})", "Deserialize error for object \"TAllKinds\" : Invalid class typecast"},
        {R"({"items":{"x":1}})", "Deserialize error for object \"TAllKinds\" : Not valid value for \"List\" List"},
        {R"({"anInt":2147483648})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.int\" : "
         "'2147483648' is not a valid integer value"},
        {R"({"anInt":-2147483649})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.int\" : "
         "'-2147483649' is not a valid integer value"},
        {R"({"anInt":"7x"})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.int\" : "
         "'7x' is not a valid integer value"},
        {R"({"aBig":9223372036854775808})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.qlonglong\" : "
         "'9223372036854775808' is not a valid integer value"},
        {R"({"aStamp":"yesterday"})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error type \"TAllKinds.TDateTime\" : "
         "'yesterday' is not a valid ISO 8601 date and time"},
        {R"({"someItems":[{"qty":"many"}]})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error class \"TItem\" : Deserialize error for "
         "object \"TItem\" : Deserialize error type \"TItem.int\" : 'many' is not a valid integer value"},
        {R"({"child":{"qty":"many"}})",
         "Deserialize error for object \"TAllKinds\" : Deserialize error for object \"TItem\" : "
         "Deserialize error type \"TItem.int\" : 'many' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        TAllKinds fresh;
        const QString error = readError(&fresh, QString::fromUtf8(c.json));
        EXPECT_EQ(error, QString::fromUtf8(c.message)) << error.toStdString();
    }
    TJsonSerializer sz(slPublishedProperty, true);
    try {
        // The cast chooses the overload that fills an existing object; a bare nullptr would fit
        // the one taking a class as well.
        sz.JsonToObject(static_cast<QObject*>(nullptr), "{}");
        // Reached only if nothing was thrown, and then the test has to fail.
        FAIL();
    } catch (const EJsonDeserializeError& e) {
        EXPECT_EQ(e.message(), "Object param cannot be null!");
    }
}

TEST_F(SerializerRead, NewObjectsAndCaseSense)
{
    TJsonSerializer sz(slPublishedProperty, true);
    // Given a class and not an object, the serializer makes the object, and the caller must delete
    // it.
    QObject* made = sz.JsonToObject(&TItem::staticMetaObject, R"({"name":"m","qty":1})");
    ASSERT_TRUE(made);
    EXPECT_EQ(qobject_cast<TItem*>(made)->name(), "m");
    delete made;
    // An object without pairs makes nothing, so callers have to allow for null.
    EXPECT_EQ(sz.JsonToObject(&TItem::staticMetaObject, "{}"), nullptr);

    TItem exact;
    // With case sense on, "NAME" is an unknown pair and is skipped. With it off, that first pair
    // would be the one taken.
    sz.setUseJsonCaseSense(true);
    sz.JsonToObject(&exact, R"({"NAME":"no","name":"yes"})");
    EXPECT_EQ(exact.name(), "yes");
}

// A list object given a JSON object takes the array of its pair "List", in any case; a list
// named as the plain list as well as one named as the object list.
TEST_F(SerializerRead, ListsFromAnObject)
{
    TItemList objects;
    read(&objects, R"({"List":[{"name":"a"}]})");
    // Stops the test before an index into an empty list.
    ASSERT_EQ(objects.count(), 1);
    EXPECT_EQ(qobject_cast<TItem*>(objects.at(0))->name(), "a");
    TItemTList plainList;
    read(&plainList, R"({"list":[{"name":"b"},{"name":"c"}]})");
    ASSERT_EQ(plainList.count(), 2);
    EXPECT_EQ(qobject_cast<TItem*>(plainList.at(1))->name(), "c");
    // The message carries the name from the list's class info and not TItemTList. An empty array
    // under another name does not count as a list.
    EXPECT_EQ(readError(&plainList, R"({"other":[]})"),
              "Deserialize error for object \"TList<SerialModel.TItem>\" : Not valid value for \"List\" List");
}

// A record named "TVornArray..." is written and read as its field "fArray".
TEST_F(SerializerRead, VornArrayRecords)
{
    TWithArray o;
    o.numbers.fArray = {1, 2, 3};
    TJsonSerializer sz(slPublishedProperty, true);
    // The record leaves no level of its own in the JSON: the array stands directly under
    // "numbers", with no "fArray" object around it.
    EXPECT_EQ(sz.ObjectToJsonString(&o, false), R"({"numbers":[1,2,3]})");
    read(&o, R"({"NUMBERS":[4,5]})");
    // The new array replaces the old one; nothing is appended to 1, 2, 3.
    EXPECT_EQ(o.numbers.fArray, QList<int>({4, 5}));
}

// Objects already held are filled in place, never replaced.
TEST_F(SerializerRead, HeldObjectsFilledInPlace)
{
    TAllKinds o;
    // Parented to the holder, which keeps only a guarded pointer to its child and would not delete
    // it otherwise.
    auto* child = new TItem("k", 5, &o);
    o.setChild(child);
    TItemList* items = o.items();
    read(&o, R"({"child":{"name":"c"},"items":[{"name":"l"}]})");
    EXPECT_EQ(o.child(), child);
    EXPECT_EQ(child->name(), "c");
    // The JSON has no "qty" for the child, so the old 5 staying there shows that the same item was
    // filled and not a new one.
    EXPECT_EQ(child->qty(), 5);
    EXPECT_EQ(o.items(), items);
    EXPECT_EQ(items->count(), 1);
}

// The walker's own property operations: an enumeration by name; methods refused, other
// properties allowed.
TEST_F(SerializerRead, WalkerPropertyOperations)
{
    TRttiJsonWalker w(slPublishedProperty, true);
    TAllKinds o;
    const QMetaObject* meta = o.metaObject();
    // Kept in a variable because the object passed on below is part of this value and must live
    // until the property is set.
    const auto json = TJSONValue::ParseJSONValue(QStringLiteral(R"({"aColour":"clBlue"})"));
    w.DeserializeProperty(&o, "aColour", meta->property(meta->indexOfProperty("aColour")), json->asObject());
    EXPECT_EQ(o.aColour(), TAllKinds::clBlue);
    EXPECT_FALSE(w.vornIsAllowed(&o, "onChange", meta->property(meta->indexOfProperty("onChange")), QString()));
    EXPECT_TRUE(w.vornIsAllowed(&o, "aText", meta->property(meta->indexOfProperty("aText")), QString()));
}

// A new object or a value is made only from a JSON object.
TEST_F(SerializerRead, NewObjectsAndValuesOnlyFromObjects)
{
    TJsonSerializer sz(slPublishedProperty, true);
    // Runs a call and gives back its error text, or a fixed text when nothing is thrown. Both
    // returns must be of one type, since the lambda's type is deduced from them.
    const auto message = [](const auto& read) {
        try {
            read();
        } catch (const EJsonDeserializeError& e) {
            return e.message();
        }
        return QStringLiteral("no error");
    };
    // The array is refused here although an existing list object accepts one: a new object needs a
    // JSON object. The other texts are a bare number, a text that is not JSON, and no text at all.
    for (const char* text : {R"([{"name":"m"}])", "42", "nope", ""}) {
        // The delete frees an object made against expectation, so a failing case does not leak.
        EXPECT_EQ(message([&] { delete sz.JsonToObject(&TItem::staticMetaObject, text); }), "Not a valid Json") << text;
        EXPECT_EQ(message([&] { sz.JsonToValue(text); }), "Not a valid Json") << text;
    }
    EXPECT_EQ(message([&] { sz.JsonToValue(R"({"x":1})"); }), "no error");
}

// Letter case is ignored for every letter from a to z, at the root and in a nested object;
// unpublished properties are read at the public level only; RefCount is never read.
TEST_F(SerializerRead, NamesAndLevels)
{
    // The pairs are the same at the root and inside "inner", but with different numbers, so a
    // value that ends up at the wrong level shows.
    const QString json = R"({"zone":"root","SIZE":1,"unlisted":2,"count":3,"refcount":4,)"
                         R"("inner":{"zone":"nested","SIZE":5,"unlisted":6,"COUNT":7,"RefCount":8}})";
    for (const TSerializeLevel level : {slPublishedProperty, slPublicProperty}) {
        // True at the public level, where the unpublished property is expected to be read; at the
        // published level it keeps its 0.
        const bool all = level == slPublicProperty;
        TEdges o;
        TJsonSerializer sz(level, true);
        sz.JsonToObject(&o, json);
        EXPECT_EQ(o.Zone, "root");
        EXPECT_EQ(o.size, 1);
        EXPECT_EQ(o.unlisted, all ? 2 : 0);
        EXPECT_EQ(o.count, 3);
        // Stays 0 at both levels, although the JSON gives 4 under another letter case.
        EXPECT_EQ(o.RefCount, 0);
        // The member starts null, so the reader must have made the nested object; without one the
        // checks below would use a null pointer.
        ASSERT_TRUE(o.inner);
        EXPECT_EQ(o.inner->Zone, "nested");
        EXPECT_EQ(o.inner->size, 5);
        EXPECT_EQ(o.inner->unlisted, all ? 6 : 0);
        EXPECT_EQ(o.inner->count, 7);
        EXPECT_EQ(o.inner->RefCount, 0);
    }
}

// A text that begins with a double quote is dequoted, a doubled quote inside standing for one.
TEST_F(SerializerRead, DequotedTexts)
{
    // Without the JSON escapes the first text is "a""b"c: the doubled quote gives one quote, the
    // next single one ends the text, and the c is dropped. A missing closing quote is accepted,
    // and a text that starts with another character is kept as it is.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("\"a\"\"b\"c")", "a\"b"},
        {R"("\"a\"\"b\"\"\"")", "a\"b\""},
        {R"("\"a\"b\"\"")", "a"},
        {R"("\"ab")", "ab"},
        {R"("\"")", ""},
        {R"("x\"y\"")", "x\"y\""},
    };
    for (const auto& c : cases) {
        TAllKinds o;
        // Each case already has its own JSON quotes, so none are put around the %1.
        read(&o, QStringLiteral(R"({"aText":%1})").arg(QLatin1String(c.json)));
        EXPECT_EQ(o.aText(), QLatin1String(c.text)) << c.json;
    }
}

TEST_F(SerializerRead, RoundTrip)
{
    TAllKinds o;
    o.setBaseName("base");
    o.setAnInt(-5);
    // One past 2 to the power 53 in size, where a double can no longer hold every integer. A path
    // through floating point would change the last digit.
    o.setABig(-9007199254740993LL);
    o.setAFloat(0.1);
    o.setABool(true);
    // Holds a line break, a letter outside ASCII and quotes, all of which must survive escaping.
    // It does not begin with a quote, as it would then be dequoted when read.
    o.setAText(QStringLiteral("line\nbreak \u00e9 \"q\""));
    o.setABytes("raw");
    o.setAChar(u'c');
    o.setAColour(TAllKinds::clBlue);
    o.setAStyles(TAllKinds::fsItalic);
    o.setAStamp(TDateTime(36892.5));
    o.setADate(TDate(36900));
    o.setATime(TTime(0.25));
    o.setAColor(TColor(0x123456));
    o.setAGuid(QUuid::createUuid());
    o.setAPoint(TPoint{7, 8, {}, nullptr});
    o.setSomeInts({3, 2, 1});
    o.setSomeTexts({"x", "y"});
    o.setSomePoints({TPoint{1, 2, {}, nullptr}});
    // Made without a parent because the holder deletes its someItems itself; the child on the next
    // line needs the parent, as the holder does not delete it.
    o.setSomeItems({new TItem("i", 9)});
    o.setChild(new TItem("c", 1, &o));
    o.items()->add(new TItem("l", 2));

    TJsonSerializer writer(slPublishedProperty, true);
    const QString text = writer.ObjectToJsonString(&o, true);
    TAllKinds back;
    TJsonSerializer reader(slPublishedProperty, true);
    reader.JsonToObject(&back, text);
    // Comparing the written texts covers every property the writer puts out in one check. The
    // direct comparisons after it catch a value that both writes would lose alike.
    EXPECT_EQ(writer.ObjectToJsonString(&back, true), text);
    EXPECT_EQ(back.aText(), o.aText());
    EXPECT_EQ(back.aGuid(), o.aGuid());
    EXPECT_EQ(back.aStyles(), o.aStyles());
}

// A named class that nothing has made yet, and a list of it.
class TFreshNamed : public TAO {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFreshNamed(QObject* parent = nullptr) : TAO(parent) {}
};

// The class info names the element type under which the list is known; the after-construction test
// checks that the elements come out as finished TFreshNamed objects.
class TFreshNamedList : public taObjectList<TFreshNamed> {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "taObjectList<SerialTest.TFreshNamed>")
public:
    Q_INVOKABLE explicit TFreshNamedList(QObject* parent = nullptr) : taObjectList<TFreshNamed>(true, parent) {}
};

// Objects the reader makes are made like every other: their after-construction step enters them
// in AO and registers their class.
TEST_F(SerializerRead, MadeObjectsAreFinished)
{
    // Guards the premise of the test: had anything made a TFreshNamed earlier in this process,
    // finding the class at the end would prove nothing.
    ASSERT_EQ(ClassRegistry::instance().findClass(u"TFreshNamed"), nullptr);
    // Other objects may already be in AO, so the test counts the increase and not the total.
    const int before = AO()->count();
    TFreshNamedList list;
    read(&list, R"([{"AOName":"a"},{"AOName":"b"}])");
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(AO()->count(), before + 2);
    EXPECT_TRUE(AO()->contains(list.item(0)));
    EXPECT_EQ(list.item(1)->GetAOName(), "b");
    EXPECT_EQ(ClassRegistry::instance().findClass(u"TFreshNamed"), &TFreshNamed::staticMetaObject);
}

} // namespace

// Filling straight from the pull reader must leave an object as the document-model path leaves
// it, with the same error, whatever the text: the values set before a failure, the first of two
// pairs whose names differ only in case, the whole text checked before anything is set.
TEST(SerializerReadPaths, PullReaderMatchesTheDocumentModel)
{
    // This test does not use the fixture, so it cannot rely on its set-up and must work when run
    // alone.
    ClassRegistry::instance().registerClass<TItem>();
    // Mixes good texts, wrong types, broken escapes and broken structure. In the one where
    // "unknown" holds a bad escape, anInt must not become 9, because the text is faulty further
    // on. The last text nests 300 arrays under an unknown name, all of which have to be skipped.
    const std::string texts[] = {
        R"({"baseName":"b","anInt":7,"aBig":-9007199254740993,"aFloat":1.5,"aBool":true,"aText":"t\n\u00e9",)"
        R"("aBytes":"x","aChar":"c","aColour":"clBlue","aStyles":"[fsBold,fsUnderline]",)"
        R"("aStamp":"2001-01-01T12:00:00.000Z","aDate":"2/3/2001","aTime":"1:30:00 PM","aColor":255,)"
        R"("aVariant":"v","aGuid":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","aPoint":{"x":1,"y":2,"m":"q"},)"
        R"("someInts":[1,"2",3],"someTexts":["a",1,true,null],"someItems":[{"name":"n","qty":2},null,{}],)"
        R"("somePoints":[{"x":5}],"child":{"name":"c","qty":3},"items":[{"name":"l"},4,{}],"hidden":"h"})",
        R"({"anint":1,"anInt":2,"ANINT":3})",
        R"({"anInt":"7","aBool":"TRUE","aColour":1,"aFloat":"2.5","aText":12,"aChar":null})",
        R"({"aChar":"\u00e9","aText":"\u00e9"})",
        R"({"anInt":"1\"2"})",
        R"({"aText":null,"aStamp":null,"aDate":null,"aFloat":1E3,"aBig":1.0})",
        R"({"anInt":1,"aBig":"x","aText":"never"})",
        R"({"anInt":1,"aBool":5})",
        R"({"anInt":true})",
        R"({"anInt":{"a":1}})",
        R"({"aText":{"a":[1,2]},"anInt":3})",
        R"({"aColour":"clPurple"})",
        R"({"aPoint":[1],"anInt":2})",
        R"({"someInts":{"a":1}})",
        R"({"someInts":null,"someItems":[{"name":"a"},{"qty":"x"}]})",
        R"({"child":{"name":"x","qty":"y"},"anInt":5})",
        R"({"child":5})",
        R"({"child":null,"anInt":6})",
        R"({"Items":[{"name":"exact case only"}],"anInt":1})",
        R"({"items":{"List":[{"name":"in an object"}]}})",
        R"({"items":{"list":[{"name":"any case inside"}]}})",
        R"({"items":{"other":1}})",
        R"({"items":"no"})",
        R"({"items":[]})",
        R"({"unknown":{"deep":[1,{"x":"\u00e9\\\/\"\b\f\n\r\t"}]},"anInt":8})",
        R"({"anInt":9,"unknown":{"bad":"\q"}})",
        R"({"anInt":9,"unknown":["\u12"]})",
        R"({"anInt":9,"bad\q":1})",
        R"({"anInt":9} x)",
        R"({"anInt":9}{})",
        R"({"anInt":9,})",
        R"({"anInt":01})",
        R"({"anInt":9)",
        R"({"anInt":9,"aText":"open)",
        R"(  {"anInt":10}  )",
        R"({})",
        R"({"onChange":1,"RefCount":2})",
        "{\"anInt\":11,\"deep\":" + std::string(300, '[') + std::string(300, ']') + "}",
    };
    // Reduces an object to its written form, so that two objects can be compared in all written
    // properties, nested ones included.
    const auto state = [](TAllKinds& o) {
        TJsonSerializer sz(slPublishedProperty, true);
        return sz.ObjectToJsonString(&o, false);
    };
    for (const std::string& t : texts) {
        const QString text = QString::fromStdString(t);
        // Both start from the same defaults, so a difference at the end can only come from the way
        // they were filled.
        TAllKinds streamed, modelled;
        QString streamedError, modelledError;
        try {
            TJsonSerializer sz(slPublishedProperty, true);
            sz.JsonToObject(&streamed, text);
        } catch (const std::exception& e) {
            streamedError = exceptionMessage(e);
        }
        try {
            TJsonSerializer sz(slPublishedProperty, true);
            const auto value = TJSONValue::ParseJSONValue(text);
            // The walker is called directly below, so the check for an object or array at the root
            // is made here, with the message the serializer gives for it.
            if (!value || !(value->isObject() || value->isArray()))
                throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
            // The walker only borrows the document; value owns it until the end of the block.
            sz.walker().DeserializeObject(&modelled, value.get());
        } catch (const std::exception& e) {
            modelledError = exceptionMessage(e);
        }
        EXPECT_EQ(streamedError, modelledError) << t;
        // Compared after failures as well, since both ways must stop at the same pair and leave
        // the same values behind.
        EXPECT_EQ(state(streamed), state(modelled)) << t;
    }
}

#include "SerializerReadTest.moc"
