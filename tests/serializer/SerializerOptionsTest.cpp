// Options, property lister and string list.

#include "WireLogCapture.h"
#include "SerialModel.h"

#include "serializer/LibRTTI.h"
#include "serializer/LibVorn.h"
#include "serializer/SerializerOptions.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Two classes that reach each other through class-typed properties.
class TNodeB;
// Its getters return null or empty values, so a path such as b.back can only come from the
// declared type of the property, never from an object that is held.
class TNodeA : public QObject {
    Q_OBJECT
    Q_PROPERTY(int a READ a)
    Q_PROPERTY(TNodeB* b READ b)
    Q_PROPERTY(TMethod onA READ onA)
public:
    int a() const { return 0; }
    TNodeB* b() const { return nullptr; }
    TMethod onA() const { return {}; }
};
class TNodeB : public QObject {
    Q_OBJECT
    Q_PROPERTY(TNodeA* back READ back)
    Q_PROPERTY(QString text READ text)
public:
    TNodeA* back() const { return nullptr; }
    QString text() const { return {}; }
};
// Has nothing but the objectName it inherits from QObject, and the lister leaves that out, so its
// list of properties is empty.
class TEmpty : public QObject {
    Q_OBJECT
};
// Unpublished properties, at the first level and below it, and a plain object.
class THolder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "unlisted")
    Q_PROPERTY(int unlisted READ unlisted)
    Q_PROPERTY(serialtest::TWithList* lists READ lists)
    Q_PROPERTY(QObject* plain READ plain)
public:
    int unlisted() const { return 0; }
    // The target class marks both its properties as not published. A recursive listing therefore
    // shows "lists" itself and no path below it.
    serialtest::TWithList* lists() const { return nullptr; }
    QObject* plain() const { return nullptr; }
};

TEST(SerializerOptions, Defaults)
{
    tSerializeroptions o;
    EXPECT_FALSE(o.LogErrors());
    EXPECT_FALSE(o.LogInfo());
    EXPECT_FALSE(o.IncEx());
    EXPECT_FALSE(o.IncErrors());
    EXPECT_TRUE(o.Unique());
    EXPECT_FALSE(o.LevelPublic());
    // The preset names are in lower case and in sorted order, which the list needs for its search.
    EXPECT_EQ(o.ExProps()->items(), QStringList({"beginscenescount", "canvas"}));
    EXPECT_TRUE(o.ExRecs()->isEmpty());
    EXPECT_EQ(o.ExClasses()->items(), QStringList({"tapplication", "tcanvas", "tcanvasd2d", "tobservers"}));
    EXPECT_EQ(o.ExFields()->items(), QStringList({"m", "v"}));
    EXPECT_TRUE(o.Log()->isEmpty());
    EXPECT_TRUE(o.JS().isEmpty());
    EXPECT_EQ(o.aObject(), nullptr);

    // Published properties in declaration order.
    QStringList names;
    // propertyOffset is the index of the first property the class declares itself, so the
    // inherited ones, such as objectName, stay out of the comparison.
    for (int i = o.metaObject()->propertyOffset(); i < o.metaObject()->propertyCount(); ++i)
        names << QString::fromLatin1(o.metaObject()->property(i).name());
    EXPECT_EQ(names, QStringList({"aObject", "JS", "Log", "ExClasses", "ExRecs", "ExProps", "ExFields", "Unique",
                                  "IncErrors", "IncEx", "LogErrors", "LogInfo", "LevelPublic"}));
}

TEST(SerializerOptions, ExclusionListsSortedIgnoringCaseAndDuplicates)
{
    tSerializeroptions o;
    // Already present as "tapplication", so the count stays at four.
    o.ExClasses()->Add("TApplication");
    EXPECT_EQ(o.ExClasses()->count(), 4);
    o.ExClasses()->Add("TButton");
    o.ExClasses()->Add("aaa");
    // A new name keeps the case it was added with but is placed without regard to it: "TButton"
    // falls between "tapplication" and "tcanvas".
    EXPECT_EQ(o.ExClasses()->items(),
              QStringList({"aaa", "tapplication", "TButton", "tcanvas", "tcanvasd2d", "tobservers"}));
}

TEST(SerializerOptions, NameListPlacesEachNameByBinarySearch)
{
    TNameList list;
    // Add returns the position of the name, new or old. After m, c, x, a, z and b the list is a,
    // b, c, m, x, z, so "M" finds 3 and changes nothing, while "n" goes in at 4 and moves x and z
    // up.
    const struct {
        const char* name;
        int index; // where it lands, or where it already is
    } steps[] = {{"m", 0}, {"c", 0}, {"x", 2}, {"a", 0}, {"z", 4}, {"b", 1}, {"M", 3}, {"A", 0}, {"Z", 5}, {"n", 4}};
    for (const auto& s : steps)
        EXPECT_EQ(list.Add(s.name), s.index) << s.name;
    EXPECT_EQ(list.items(), QStringList({"a", "b", "c", "m", "n", "x", "z"}));
    // Removal ignores case too, so "X" takes out "x"; a name that is not there is passed over
    // without an error.
    list.Remove("X");
    list.Remove("nothing");
    EXPECT_EQ(list.items(), QStringList({"a", "b", "c", "m", "n", "z"}));
    EXPECT_TRUE(list.Contains(u"N"));
    EXPECT_FALSE(list.Contains(u"x"));
}

TEST(SerializerOptions, NameListRemovesANameAtEitherEnd)
{
    const struct {
        const char* name;
        QStringList left;
    } cases[] = {
        {"A", {"b", "c"}}, // the first
        {"c", {"a", "b"}}, // the last
        {"B", {"a", "c"}},
        {"d", {"a", "b", "c"}},
    };
    // A new list for each case, filled out of order so that a, b, c comes from the sorting and not
    // from the order of the calls.
    for (const auto& c : cases) {
        TNameList list;
        for (const char* n : {"c", "a", "b"})
            list.Add(n);
        list.Remove(c.name);
        EXPECT_EQ(list.items(), c.left) << c.name;
    }
    TNameList one;
    one.Add("only");
    one.Remove("ONLY");
    EXPECT_TRUE(one.isEmpty());
}

TEST(SerializerOptions, IsAllowedAndIncP)
{
    test::WireLogCapture log;
    tSerializeroptions o;
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {{"Canvas", false}, {"BEGINSCENESCOUNT", false}, {"canvas", false}, {"port", true}};
    for (const auto& c : cases)
        EXPECT_EQ(o.isAlllowed(c.name), c.allowed) << c.name;
    o.IncP("CANVAS");
    EXPECT_TRUE(o.isAlllowed("canvas"));
    // Only permitted names are logged, so the three refusals before "port" leave no record. The
    // second record shows the name as given to isAlllowed, not the "CANVAS" given to IncP.
    EXPECT_EQ(log.records(), QStringList({"tSerializeroptions| allowed = port", "tSerializeroptions| allowed = canvas"}));
}

TEST(SerializerOptions, ExAllAndExAllR)
{
    serialtest::TAttributed target;
    tSerializeroptions o;
    o.ExAll(); // no object: nothing
    // Still the two preset names, since without a target there are no properties to add.
    EXPECT_EQ(o.ExProps()->count(), 2);
    o.setAObject(&target);
    o.ExAll();
    // Every property of the target joins the list, even "secret", which its class info marks for a
    // different purpose.
    EXPECT_EQ(o.ExProps()->items(), QStringList({"beginscenescount", "canvas", "host", "port", "secret"}));

    TNodeA node;
    tSerializeroptions r;
    r.setAObject(&node);
    r.ExAllR();
    // The recursive form adds whole dotted paths and skips method-typed properties such as onA.
    EXPECT_TRUE(r.ExProps()->Contains(u"b.back"));
    EXPECT_FALSE(r.ExProps()->Contains(u"onA"));
}

TEST(PropertyLister, GetProps)
{
    serialtest::TAllKinds all;
    auto names = aRTTI()->GetProps(&all);
    ASSERT_TRUE(names);
    // The class's own first, then the inherited ones; unpublished and events included.
    EXPECT_EQ(names->at(0), "anInt");
    EXPECT_EQ(names->items().last(), "baseName");
    EXPECT_TRUE(names->items().contains("hidden"));
    EXPECT_TRUE(names->items().contains("onChange"));
    EXPECT_FALSE(names->items().contains("objectName"));

    TEmpty empty;
    auto none = aRTTI()->GetProps(&empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    // No object gives a null list, while an object without properties gives an empty one; callers
    // have to tell the two apart. The lister refuses itself as a target in the same way.
    EXPECT_FALSE(aRTTI()->GetProps(nullptr));
    EXPECT_FALSE(aRTTI()->GetProps(aRTTI()));
}

TEST(PropertyLister, GetPropsRFollowsTypesWithoutEndlessRecursion)
{
    test::WireLogCapture log;
    TNodeA node;
    auto paths = aRTTI()->GetPropsR(&node);
    // The walk stops at b.back: TNodeA is already on the path, and going on would lead to b.back.b
    // and so on without end. The method property onA is left out.
    EXPECT_EQ(paths->items(), QStringList({"a", "b", "b.back", "b.text"}));
    // Unlike GetProps, the recursive form returns an empty list and not null when there is no
    // object, so the result can be used unchecked.
    EXPECT_TRUE(aRTTI()->GetPropsR(nullptr)->isEmpty());
    EXPECT_TRUE(log.records().contains("TaRTTI|DoType b = TNodeB"));

    // Only published properties are listed, and a plain object adds none.
    THolder holder;
    EXPECT_EQ(aRTTI()->GetPropsR(&holder)->items(), QStringList({"lists", "plain"}));
}

TEST(PropertyLister, GetPropVal)
{
    serialtest::TAllKinds all;
    all.setAnInt(42);
    all.setAColour(serialtest::TAllKinds::clBlue);
    all.setAText("x y");
    EXPECT_EQ(aRTTI()->GetPropVal(&all, "anInt"), "42");
    EXPECT_EQ(aRTTI()->GetPropVal(&all, "aColour"), "clBlue");
    EXPECT_EQ(aRTTI()->GetPropVal(&all, "aText"), "x y");
    // An unknown name gives the same empty text as a null object, so the result alone does not
    // tell a missing property from an empty value.
    EXPECT_EQ(aRTTI()->GetPropVal(&all, "nope"), "");
    // An ordinal without a name (3 is still a value of the enumeration's range), and the object's name.
    all.setAColour(serialtest::TAllKinds::TColour(3));
    EXPECT_EQ(aRTTI()->GetPropVal(&all, "aColour"), "3");
    all.setObjectName("named");
    EXPECT_EQ(aRTTI()->GetPropVal(&all, "objectName"), "named");
    EXPECT_EQ(aRTTI()->GetPropVal(nullptr, "anInt"), "");
}

TEST(VornListString, CaseSensitiveMeansLetterCaseIgnored)
{
    TVornListString list;
    list.Add("abc");
    // With the setting off, case counts and "ABC" is not found; switching it on makes the same
    // search succeed. The flag thus works the opposite way to its name.
    EXPECT_EQ(list.Indexof("ABC"), -1);
    list.setCasesensitive(true);
    EXPECT_EQ(list.Indexof("ABC"), 0);
    EXPECT_EQ(list.cs("AbC"), "abc");
    // Add refuses a duplicate with -1, and here "ABC" counts as one because case is now ignored.
    EXPECT_EQ(list.Add("ABC"), -1);
    EXPECT_EQ(list.Count(), 1);
}

TEST(VornListString, AddWithSortingAndDuplicates)
{
    TVornListString list;
    EXPECT_EQ(list.Add("b"), 0);
    // Unsorted, so the text goes to the end even though it sorts before "b".
    EXPECT_EQ(list.Add("a"), 1);
    EXPECT_EQ(list.Add("b"), -1);
    list.setSorted(true);
    // The result is 2 because the earlier b, a count as a, b once sorting is on.
    EXPECT_EQ(list.Add("c"), 2);
    EXPECT_EQ(list.items, QStringList({"a", "b", "c"}));
    list.setDuplicates(TVornListString::dupAccept);
    // With duplicates accepted, the second "a" goes in before the first and the count rises from
    // three to four.
    EXPECT_EQ(list.Add("a"), 0);
    EXPECT_EQ(list.Count(), 4);
}

} // namespace

#include "SerializerOptionsTest.moc"
