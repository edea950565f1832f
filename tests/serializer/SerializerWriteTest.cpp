// Settings serializer, writing.

#include "SerialModel.h"

#include "core/ClassRegistry.h"
#include "logging/LogTest.h"
#include "serializer/JsonSerializer.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace serialtest;

namespace {

// Serializes at the published level with enumeration names, unescaped and on one line, the form
// that the expected texts below use. Each call builds a new serializer, so objects written by one
// call don't count as already written in the next. Options stay with the caller, who can read
// their log afterwards; without them the serializer keeps its own.
QString plain(QObject* o, tSerializeroptions* options = nullptr)
{
    TJsonSerializer sz(slPublishedProperty, true);
    if (options)
        sz.setO(options);
    return sz.ObjectToJsonString(o, false);
}

// Gives a date as a day count from 1899-12-30, with the hour as a fraction of a day: days(2001, 1,
// 1, 12) is 36892 + 12/24 = 36892.5.
double days(int y, int m, int d, int h = 0)
{
    return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d))) + h / 24.0;
}

TEST(SerializerWrite, LoggingSettingsPairOrder)
{
    tLogCFG cfg;
    cfg.setServer("srv");
    cfg.setPort(7337);
    tLogClassCFG a;
    a.setOwnerClass("TFoo");
    a.setEnable(false);
    cfg.classesList()->add(&a);
    // The whole text is compared, so the order and the letter case of the names count too.
    // OwnerClassLC is never set here: it follows from setOwnerClass, "TFoo" giving "tfoo". An
    // empty profile is written as "" and not left out.
    EXPECT_EQ(plain(&cfg),
              R"({"server":"srv","profile":"","Enabled":false,"WatchesEnabled":false,"port":7337,)"
              R"("classes":[{"enable":false,"OwnerClass":"TFoo","OwnerClassLC":"tfoo","AutoCreated":false}],)"
              R"("loaded":false})");
}

struct DateCase {
    double value;
    const char* json; // nullptr: the pair is null
};

TEST(SerializerWrite, DateTimes)
{
    // The whole part selects the day and the size of the fraction the time, also below zero: -1.25
    // is day -1, 1899-12-29, plus a quarter of a day, 06:00. Times round to milliseconds:
    // 0.9999999 of a day is 86399991.36 ms, hence 23:59:59.991, while 0.99999999999 rounds up to a
    // full day. 36061001 ms is 10 h, 1 min, 1 s and 1 ms. Exactly 0 counts as no date and gives
    // null.
    const DateCase cases[] = {
        {0, nullptr},
        {days(2001, 1, 1, 12), "2001-01-01T12:00:00.000Z"},
        {days(1899, 12, 30) + 0.5, "1899-12-30T12:00:00.000Z"},
        {days(2024, 2, 29) + 0.0000115740740740741, "2024-02-29T00:00:01.000Z"},
        {-1.25, "1899-12-29T06:00:00.000Z"},
        // A time that rounds to a whole day moves to the next day, away from the epoch.
        {days(2023, 6, 29) + 0.99999999999, "2023-06-30T00:00:00.000Z"},
        {days(2023, 6, 29) + 0.9999999, "2023-06-29T23:59:59.991Z"},
        {-1.99999999999, "1899-12-28T00:00:00.000Z"},
        {days(9999, 12, 31) + 0.5, "9999-12-31T12:00:00.000Z"},
        // Every field at its widest and narrowest.
        {days(2023, 12, 31) + 86399999.0 / 86400000.0, "2023-12-31T23:59:59.999Z"},
        {days(2023, 10, 10) + 36061001.0 / 86400000.0, "2023-10-10T10:01:01.001Z"},
        {days(100, 1, 1), "0100-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        TAllKinds o;
        o.setAStamp(TDateTime(c.value));
        TJsonSerializer sz(slPublishedProperty, true);
        const auto json = sz.ObjectToJsonObject(&o);
        // The value is looked up inside json and not held separately, so json has to live until
        // the checks below are done.
        const TJSONValue* v = json->asObject()->GetValue(u"aStamp");
        ASSERT_TRUE(v);
        if (!c.json)
            EXPECT_TRUE(v->isNull());
        else
            EXPECT_EQ(v->Value(), QLatin1String(c.json));
    }
    // The process-wide date and time formats (en-US under the C locale).
    TAllKinds o;
    o.setADate(TDate(days(2001, 2, 3)));
    // 13.5 hours of 24 is half past one in the afternoon, which the 12-hour format shows as
    // 1:30:00 PM.
    o.setATime(TTime(13.5 / 24));
    const auto json = TJsonSerializer(slPublishedProperty, true).ObjectToJsonObject(&o);
    EXPECT_EQ(json->asObject()->GetValue(u"aDate")->Value(), "2/3/2001");
    EXPECT_EQ(json->asObject()->GetValue(u"aTime")->Value(), "1:30:00 PM");
}

TEST(SerializerWrite, EveryKind)
{
    TAllKinds o;
    o.setBaseName("base");
    o.setAnInt(-5);
    // This is 2 to the power 53, plus 1, which a double can't hold; a writer that passed through
    // floating point would give a last digit of 2.
    o.setABig(9007199254740993LL);
    o.setAFloat(1.5);
    o.setABool(true);
    o.setAText(QStringLiteral("caf\u00e9 \"q\" /"));
    o.setABytes("bytes");
    o.setAChar(u'Z');
    o.setAColour(TAllKinds::clGreen);
    o.setAStyles(TAllKinds::fsBold | TAllKinds::fsUnderline);
    o.setAColor(TColor(0x0000FF));
    o.setAVariant(QVariant(qint64(1) << 40));
    o.setAGuid(QUuid("{6868155c-d46e-444f-ae72-37ae0adb74b7}"));
    // The text "skipped" must not turn up in the expected output: with the serializer's default
    // options, aPoint has just x, y and owner.
    o.setAPoint(TPoint{1, 2, "skipped", nullptr});
    o.setSomeInts({1, 2});
    o.setSomeTexts({"a"});
    o.setSomePoints({TPoint{3, 4, {}, nullptr}});
    // The nil entry between the two items leaves no trace in the array: two objects come out, with
    // no null between them.
    o.setSomeItems({new TItem("i1", 1), nullptr, new TItem("i2", 2)});
    o.items()->add(new TItem("l1", 3));
    o.setHidden("not written");
    // The pairs don't follow the order of the setter calls: someItems comes before somePoints
    // although it was set later. An unset stamp and an unset date are null, but an unset time is
    // midnight, a real value. The slash in aText is escaped even in this form, and the GUID comes
    // out in capitals.
    EXPECT_EQ(plain(&o),
              QStringLiteral(R"({"baseName":"base","anInt":-5,"aBig":9007199254740993,"aFloat":1.5,"aBool":true,)"
                             "\"aText\":\"caf\u00e9 \\\"q\\\" \\/\",\"aBytes\":\"bytes\",\"aChar\":\"Z\","
                             R"("aColour":"clGreen","aStyles":"[fsBold,fsUnderline]","aStamp":null,"aDate":null,)"
                             R"("aTime":"12:00:00 AM","aColor":255,"aVariant":1099511627776,)"
                             R"("aGuid":"{6868155C-D46E-444F-AE72-37AE0ADB74B7}",)"
                             R"("aPoint":{"x":1,"y":2,"owner":null},"someInts":[1,2],"someTexts":["a"],)"
                             R"("someItems":[{"name":"i1","qty":1},{"name":"i2","qty":2}],)"
                             R"("somePoints":[{"x":3,"y":4,"owner":null}],"items":[{"name":"l1","qty":3}]})"));
    // The escaped form leaves nothing above 127.
    TJsonSerializer sz(slPublishedProperty, true);
    const QString escaped = sz.ObjectToJson(&o, false);
    EXPECT_TRUE(escaped.contains(QLatin1String(R"("aText":"caf\u00E9 \"q\" \/")")));
    // ObjectToJson also leaves its result in the options object, so both must hold the same text.
    EXPECT_EQ(sz.O()->JS(), escaped);
    // Without enumeration names, the ordinal.
    TJsonSerializer ordinals(slPublishedProperty, false);
    EXPECT_TRUE(ordinals.ObjectToJsonString(&o, false).contains(QLatin1String(R"("aColour":1,)")));
}

TEST(SerializerWrite, UniqueRule)
{
    TItem shared("s", 1);
    TPair p;
    p.setFirst(&shared);
    p.setSecond(&shared);
    // The second reference to the same object is dropped together with its name; no null takes its
    // place.
    EXPECT_EQ(plain(&p), R"({"first":{"name":"s","qty":1},"Port":80})");

    tSerializeroptions twice;
    twice.setUnique(false);
    EXPECT_EQ(plain(&p, &twice), R"({"first":{"name":"s","qty":1},"second":{"name":"s","qty":1},"Port":80})");

    // A cycle: the closing reference is absent, with Unique on or off.
    TPair q;
    // Now p leads to q and q back to p. Writing p reaches q, whose first is still being written,
    // so q shrinks to its Port. Turning Unique off can't lift this rule, or the walk would never
    // end.
    p.setSecond(&q);
    q.setFirst(&p);
    EXPECT_EQ(plain(&p), R"({"first":{"name":"s","qty":1},"second":{"Port":80},"Port":80})");
    EXPECT_EQ(plain(&p, &twice), R"({"first":{"name":"s","qty":1},"second":{"Port":80},"Port":80})");

    // With LogInfo, the left-out object logs its line of 125 letters A.
    tSerializeroptions logged;
    logged.setLogInfo(true);
    // Pointing second back at shared gives the walk a duplicate to leave out, which is what
    // produces the log line. The returned text is ignored.
    p.setSecond(&shared);
    plain(&p, &logged);
    EXPECT_TRUE(logged.Log()->items().contains(QString(125, u'A')));
}

TEST(SerializerWrite, AbsentValues)
{
    TAllKinds o; // nil child, empty arrays, empty list
    const QString text = plain(&o);
    // The quotes are part of each search text, so a match means a whole name and not a piece of a
    // longer one.
    for (const char* absent : {"\"child\"", "\"someInts\"", "\"someItems\"", "\"onChange\"", "\"hidden\""})
        EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
    // An empty generic list object is an empty array.
    EXPECT_TRUE(text.contains(QLatin1String(R"("items":[])")));
    // A record field holding nil is null.
    EXPECT_TRUE(text.contains(QLatin1String(R"("owner":null)")));
}

TEST(SerializerWrite, GenericListWithNilItemAndErrors)
{
    TItemList list;
    list.setOwnsObjects(true);
    list.add(new TItem("a", 1));
    list.add(nullptr);
    list.add(new TItem("c", 3));
    // A list at the root is written as a bare array, without an enclosing object or the list's own
    // properties.
    EXPECT_EQ(plain(&list), R"([{"name":"a","qty":1},{"name":"c","qty":3}])");

    // A list class without its items raises; as a property it is left out.
    TListLike bad;
    TJsonSerializer sz(slPublishedProperty, true);
    // At the root there is no enclosing object that could drop the failed value, so the error
    // reaches the caller. FAIL is reached only if nothing was thrown.
    try {
        sz.ObjectToJsonString(&bad, false);
        FAIL();
    } catch (const EJsonSerializeError& e) {
        EXPECT_TRUE(e.message().startsWith("Serialize Error -> Object (")) << e.message().toStdString();
    }
    TPair p;
    p.setFirst(&bad);
    tSerializeroptions withErrors;
    withErrors.setIncErrors(true);
    withErrors.setLogErrors(true);
    // The same failure one level down costs just the one pair, and Port is still written. With
    // IncErrors the name stays and a text replaces the value; with LogErrors the log gets one line
    // naming the owning class and the property.
    EXPECT_EQ(plain(&p), R"({"Port":80})");
    EXPECT_EQ(plain(&p, &withErrors), R"({"first":"Serial error","Port":80})");
    EXPECT_EQ(withErrors.Log()->items(), QStringList({"***ERROR*** TPair:  first"}));
    EXPECT_THROW(sz.ObjectToJsonString(nullptr, false), EJsonSerializeError);
}

// A record field that fails is left out, or written as "Serial Error" when asked.
TEST(SerializerWrite, RecordFieldErrors)
{
    TListLike bad;
    TAllKinds o;
    // The last field of the record is an object reference, so the list that can't be written
    // becomes the failing field, while x and y stay good.
    o.setAPoint(TPoint{1, 2, {}, &bad});
    tSerializeroptions withErrors;
    withErrors.setIncErrors(true);
    EXPECT_TRUE(plain(&o).contains(QLatin1String(R"("aPoint":{"x":1,"y":2},)")));
    // The replacement text for a record field has a capital E, unlike the "Serial error" of a
    // failing property.
    EXPECT_TRUE(plain(&o, &withErrors).contains(QLatin1String(R"("aPoint":{"x":1,"y":2,"owner":"Serial Error"},)")));
}

// A list class without a "List" property fails as an object, in one layer.
TEST(SerializerWrite, MissingListIsOneObjectError)
{
    TListLike bad;
    TJsonSerializer sz(slPublishedProperty, true);
    try {
        sz.ObjectToJsonString(&bad, false);
        FAIL();
    } catch (const EJsonSerializeError& e) {
        // Comparing the full message shows that the prefix occurs once; an error wrapped again on
        // its way up would repeat it.
        EXPECT_EQ(e.message(), R"(Serialize Error -> Object (Property "List" not found in class TListLike))");
    }
}

TEST(SerializerWrite, PropertyTests)
{
    TRttiJsonWalker w(slPublishedProperty, true);
    TItemList list;
    TPair p;
    // The refused names depend on the kind of object. A generic list refuses Count, Capacity and
    // OwnsObjects in any letter case but allows RefCount; for an ordinary object RefCount is
    // refused and count is an ordinary property.
    const struct {
        QObject* o;
        const char* name;
        bool allowed;
    } cases[] = {{&list, "Count", false}, {&list, "capacity", false}, {&list, "OwnsObjects", false},
                 {&list, "RefCount", true}, {&p, "RefCount", false}, {&p, "count", true}};
    for (const auto& c : cases)
        EXPECT_EQ(w.IsAllowedProperty(c.o, c.name), c.allowed) << c.name;
    EXPECT_TRUE(w.IsGenericList(&list));
    EXPECT_FALSE(w.IsGenericList(&p));
    EXPECT_EQ(w.GetGenericListType(&list), TRttiJsonWalker::gtObjectList);
    EXPECT_TRUE(w.IsGenericVornArray("TVornArrayInt"));

    // A record's field by name; nothing for a name it lacks or a value that is no record.
    TAllKinds all;
    all.setAPoint(TPoint{5, 6, {}, nullptr});
    const TValue point = w.GetPropertyValueFromObject(&all, "aPoint");
    EXPECT_EQ(w.GetFieldValueFromRecord(point, "x").data, QVariant(5));
    EXPECT_EQ(w.GetFieldValueFromRecord(point, "y").data, QVariant(6));
    EXPECT_FALSE(w.GetFieldValueFromRecord(point, "z").data.isValid());
    EXPECT_FALSE(w.GetFieldValueFromRecord(TValue::From(QVariant(7)), "x").data.isValid());
}

// Unsigned 64-bit values above the signed range, sets with and without members (a zero-valued
// member is never written), enumerations inside an array; all read back as written.
TEST(SerializerWrite, ValuesAtTheEndsOfTheirTypes)
{
    // The first value is the largest unsigned 64-bit number and the second is one above the
    // largest signed one; treated as signed, both would turn negative. In the last case the empty
    // set is still written, as "[]", but the empty array has no pair at all.
    const struct {
        quint64 huge;
        TEdges::TOptions options;
        QList<TAllKinds::TColour> colours;
        const char* json;
    } cases[] = {
        {18446744073709551615ull, TEdges::opB, {TAllKinds::clGreen, TAllKinds::clBlue},
         R"({"Zone":"","size":0,"count":0,"huge":18446744073709551615,"options":"[opB]","colours":["clGreen","clBlue"]})"},
        {9223372036854775808ull, TEdges::opA | TEdges::opB, {TAllKinds::clRed},
         R"({"Zone":"","size":0,"count":0,"huge":9223372036854775808,"options":"[opA,opB]","colours":["clRed"]})"},
        {0, {}, {}, R"({"Zone":"","size":0,"count":0,"huge":0,"options":"[]"})"},
    };
    for (const auto& c : cases) {
        TEdges o;
        o.huge = c.huge;
        o.options = c.options;
        o.colours = c.colours;
        EXPECT_EQ(plain(&o), QLatin1String(c.json));
        // The target starts out fresh, so the colours that have no pair in the last case must come
        // back as the empty list.
        TEdges back;
        TJsonSerializer(slPublishedProperty, true).JsonToObject(&back, plain(&o));
        EXPECT_EQ(back.huge, c.huge) << c.json;
        EXPECT_EQ(back.options, c.options) << c.json;
        EXPECT_EQ(back.colours, c.colours) << c.json;
    }
}

// A walker without an options object excludes nothing, writes each object once and matches
// names in any case.
TEST(SerializerWrite, WalkerWithoutOptions)
{
    TRttiJsonWalker w(slPublishedProperty, true);
    TItem read;
    const auto json = TJSONValue::ParseJSONValue(QStringLiteral(R"({"NAME":"any case"})"));
    w.DeserializeObject(&read, json.get());
    EXPECT_EQ(read.name(), "any case");

    TListLike bad;
    TItem item("i", 1);
    TPair p;
    p.setFirst(&bad);
    p.setSecond(&item);
    // The failing first property vanishes without an exception, and the walk goes on to second.
    EXPECT_EQ(w.SerializeObject(&p)->ToJSON(), R"({"second":{"name":"i","qty":1},"Port":80})");
    // The walker remembers what it wrote from one call to the next. The item was already written
    // inside p, so asking for it again gives null until ClearObjDone is called.
    EXPECT_EQ(w.SerializeObject(&item), nullptr);
    w.ClearObjDone();
    TAllKinds all;
    all.setAPoint(TPoint{1, 2, "m", nullptr});
    // Here the field m does appear, unlike in the serializer's default output, because there are
    // no options to exclude it.
    EXPECT_TRUE(w.SerializeObject(&all)->ToJSON().contains(QLatin1String(R"("aPoint":{"x":1,"y":2,"m":"m","owner":null})")));
}

TEST(SerializerWrite, ExclusionsAndPublicList)
{
    // "port" in ExProps suppresses "Port" at any depth.
    TPair outer;
    TPair inner;
    outer.setFirst(&inner);
    tSerializeroptions o;
    // The lower-case entry also matches "Port", so names are compared without regard to case. The
    // inner pair loses its last pair and becomes an empty object, but is itself kept.
    o.ExProps()->Add("port");
    EXPECT_EQ(plain(&outer, &o), R"({"first":{}})");
    // A class in ExClasses is not written as a property value.
    tSerializeroptions c;
    c.ExClasses()->Add("TPair");
    // The root is a TPair as well and is still written: the class exclusion applies to first, a
    // property value, and not to the object passed in.
    EXPECT_EQ(plain(&outer, &c), R"({"Port":80})");
    // Record types and fields.
    TAllKinds all;
    tSerializeroptions r;
    r.ExRecs()->Add("tpoint");
    // An excluded record type keeps its name with null as the value, whereas an excluded class
    // loses the whole pair.
    EXPECT_TRUE(plain(&all, &r).contains(QLatin1String(R"("aPoint":null)")));
    // "List" is taken at the published level although unpublished; other unpublished ones are not.
    TWithList wl;
    wl.setList({7});
    wl.setOther(1);
    EXPECT_EQ(plain(&wl), R"({"List":[7]})");
    TJsonSerializer pub(slPublicProperty, true);
    // At the public level the unpublished property other joins List.
    EXPECT_EQ(pub.ObjectToJsonString(&wl, false), R"({"List":[7],"other":1})");
}

TEST(SerializerWrite, Attributes)
{
    TAttributed a;
    a.setHost("h");
    a.setPort(1);
    a.setSecret("s");
    // The custom name replaces host in the output, the comment becomes a pair of its own just
    // before port, and the secret is absent although it was set.
    EXPECT_EQ(plain(&a), R"({"HostName":"h","#Comment#->port":"the port, \"quoted\"","port":1})");
    // The lookup takes the property's declared name, not the HostName that is written for it.
    const auto attrs = propertyAttributes(a.metaObject(), "host");
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(dynamic_cast<TCustomNameProperty*>(attrs[0].get())->Name(), "HostName");
}

TEST(SerializerWrite, InformationLog)
{
    tLogCFG cfg;
    tSerializeroptions o;
    o.setLogInfo(true);
    plain(&cfg, &o);
    const QStringList& log = o.Log()->items();
    // The lines trace one property: it is checked, its path is noted as ".server", and then it is
    // written. onAfterSend is checked but, as the next expectation shows, never written.
    for (const char* line : {"***** Object **** tLogCFG", "**** Checking: server", "**** CurTail: .server",
                             "Writing: server", "**** Checking: onAfterSend"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    EXPECT_FALSE(log.contains(QLatin1String("Writing: onAfterSend")));
}

TEST(SerializerWrite, IndentedText)
{
    TItem i("x", 1);
    TJsonSerializer sz(slPublishedProperty, true);
    // Indented text uses carriage return plus line feed, four blanks per level and one blank after
    // the colon.
    EXPECT_EQ(sz.ObjectToJsonString(&i, true), "{\r\n    \"name\": \"x\",\r\n    \"qty\": 1\r\n}");
}

} // namespace
