// The JSON front end: vornj, vornjtoObject, the operations objects and their registry, the global
// settings and the start-up steps.

#include "FrontEndModel.h"
#include "FrontEndSupport.h"

#include "core/ClassRegistry.h"
#include "persistence/TVornjSON.h"
#include "persistence/VornJson.h"
#include "persistence/VornPersistence.h"
#include "persistence/tVornJGlobalSettings.h"
#include "persistence/tVornJItem.h"
#include "persistence/tVornJOps.h"

#include <atomic>
#include <memory>
#include <thread>

using namespace vorn;
using namespace fetest;

namespace {

// Every test here starts from the unit's start-up state, with a connected log link and the
// tVornJOps logger on, so operation lines can be read with logged().
class FrontEndTest : public LogCapture {
protected:
    void SetUp() override
    {
        ClassRegistry::instance().registerClass<TPart>();
        // Start-up switches the tVornJOps logger off, so it has to run before the logger is
        // enabled below; the other way round no operation lines would arrive.
        vornJsonUnitStart();
        LogCapture::SetUp();
        enableLogger(QStringLiteral("tVornJOps"), true);
    }
    void TearDown() override
    {
        enableLogger(QStringLiteral("tVornJOps"), false);
        LogCapture::TearDown();
    }
};

// Include mode also adds the parents of a path: "a.b" becomes root.a and root.a.b. The other two
// modes just add the root prefix. Results are sorted without regard to case, and paths that differ
// just in case collapse into the first spelling: "c", "ROOT.a", "root.A" gives ROOT.a and root.c.
TEST_F(FrontEndTest, PathListsOfTheModes)
{
    struct Case {
        tVornJMode mode;
        QStringList added;
        QStringList props;
    };
    const Case cases[] = {
        {vornjInc, {"a.b", "c"}, {"root.a", "root.a.b", "root.c"}},
        {vornjInc, {"root.a.b.c"}, {"root.a", "root.a.b", "root.a.b.c"}},
        {vornjInc, {"c", "ROOT.a", "root.A"}, {"ROOT.a", "root.c"}},
        {vornjEx, {"a.b", "c"}, {"root.a.b", "root.c"}},
        {vornjEx, {"root"}, {"root.root"}},
        {vornjDef, {"x", "Root.Y"}, {"root.x", "Root.Y"}},
    };
    for (const Case& c : cases) {
        tVornJOps ops(static_cast<QObject*>(nullptr));
        ops.setMode(c.mode);
        for (const QString& p : c.added)
            ops.ap(p);
        ops.MakeArray();
        EXPECT_EQ(ops.props(), c.props) << c.added.join(u' ').toStdString();
    }
}

// The prefix is matched without regard to case and needs its dot: "ROOT.Name" stays as it is,
// while "rootx" and a bare "root" count as ordinary names and become root.rootx and root.root.
TEST_F(FrontEndTest, CheckPropPutsRootInFrontOnlyWhenMissing)
{
    tVornJOps ops(static_cast<QObject*>(nullptr));
    const std::pair<QString, QString> cases[] = {
        {"Name", "root.Name"},
        {"ROOT.Name", "ROOT.Name"},
        {"root.a.b", "root.a.b"},
        {"rootx", "root.rootx"},
        {"root", "root.root"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ops.checkProp(in), out);
}

// apo adds a path together with its wildcard form, here root.a and root.a*. apd then adds the
// declared properties and answers 4, counting "a" although root.a is already listed, so the merged
// list has five entries and not six.
TEST_F(FrontEndTest, WildcardAndDeclaredPaths)
{
    TSample sample;
    tVornJOps ops(&sample);
    ops.apo(QStringLiteral("a"));
    EXPECT_EQ(ops.apd(), 4); // Name, Count, Ratio, a
    ops.MakeArray();
    EXPECT_EQ(ops.props(), QStringList({"root.a", "root.a*", "root.Count", "root.Name", "root.Ratio"}));
    tVornJOps none(static_cast<QObject*>(nullptr));
    EXPECT_EQ(none.apd(), 0);
    ops.reset();
    EXPECT_TRUE(ops.slp().isEmpty());
    EXPECT_TRUE(ops.props().isEmpty());
}

// Name and a.c hold values that would show up if the filter let them through. Listing "a.b" is
// enough to reach b, because include mode adds root.a by itself; "$type" is written at both levels
// without being listed.
TEST_F(FrontEndTest, IncludeModeWritesOnlyTheListedPaths)
{
    TSample sample;
    sample.Name = QStringLiteral("n");
    sample.Count = 3;
    sample.a()->b = 7;
    sample.a()->c = QStringLiteral("x");
    tVornJOps ops(&sample);
    ops.setMode(vornjInc);
    ops.ap(QStringLiteral("a.b"));
    ops.ap(QStringLiteral("Count"));
    tVornJItem* item = ops.json(nullptr);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->json(), QStringLiteral(R"({"$type":"TSample","a":{"$type":"TPart","b":7},"Count":3})"));
}

// A second save of one object reuses its operations object and the single item in it, so the item
// pointer taken after the first save stays valid. The item's name is a running number: "0" at
// first, then "1".
TEST_F(FrontEndTest, SameObjectTwiceGivesSameTextAndRenamesItsItem)
{
    TSample sample;
    sample.Name = QStringLiteral("caf\u00E9");
    sample.Ratio = 0.5;
    const QString first = vornj(&sample);
    tVornJOps* ops = VornJson()->findOps(&sample);
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->Items()->count(), 1);
    auto* item = static_cast<tVornJItem*>(ops->Items()->at(0));
    EXPECT_EQ(item->name(), QStringLiteral("0"));
    EXPECT_EQ(vornj(&sample), first);
    EXPECT_EQ(VornJson()->findOps(&sample), ops);
    ASSERT_EQ(ops->Items()->count(), 1);
    EXPECT_EQ(item->name(), QStringLiteral("1"));
    EXPECT_EQ(item->classname(), QStringLiteral("TSample"));
    EXPECT_EQ(item->aObject(), &sample);
    EXPECT_EQ(first,
        QStringLiteral(R"({"$type":"TSample","a":{"$type":"TPart","b":0,"c":""},"Count":0,"Name":"caf\u00E9","Ratio":0.5})"));
    EXPECT_FALSE(item->proplist()->isEmpty());
}

// The object passed in decides where values go; "$type" may name another class or an unknown one,
// or be absent. Properties missing from the text are left alone, so Name stays empty in the last
// case.
TEST_F(FrontEndTest, LoadingReadsIntoTheGivenObjectWhateverItsClass)
{
    struct Case {
        const char* text;
        QString name;
        int count;
    };
    const Case cases[] = {
        {R"({"$type":"TSample","Name":"s","Count":2})", "s", 2},
        {R"({"$type":"TOther","Name":"o","Count":3})", "o", 3},
        {R"({"Count":4,"Name":"none"})", "none", 4},
        {R"({"$type":"TNoSuchClass","Count":5})", "", 5},
    };
    for (const Case& c : cases) {
        TSample sample;
        EXPECT_TRUE(vornjtoObject(QString::fromLatin1(c.text), &sample));
        EXPECT_EQ(sample.Name, c.name) << c.text;
        EXPECT_EQ(sample.Count, c.count) << c.text;
    }
    EXPECT_EQ(VornPersistence::ClassTypeVariable(), QStringLiteral("$type"));
}

// The answer is true even though nothing was read; a caller learns about empty text from the level
// 3 record, not from the result.
TEST_F(FrontEndTest, EmptyTextIsReportedAndChangesNothing)
{
    logged();
    TSample sample;
    sample.Count = 9;
    EXPECT_TRUE(vornjtoObject(QString(), &sample));
    EXPECT_EQ(sample.Count, 9);
    EXPECT_TRUE(logged().contains(QStringLiteral(" tVornJOps.LoadObject - no json@3")));
}

// What follows the equals sign is left open, so just the start and the level of the line are
// checked. After a failed load the type key and the root object must be back in place, or later
// saves could lack "$type".
TEST_F(FrontEndTest, TextThatIsNoJsonIsReportedAndLaterSavesStillCarryTheType)
{
    logged();
    TSample sample;
    EXPECT_TRUE(vornjtoObject(QStringLiteral("this is not json"), &sample));
    const QStringList lines = logged();
    bool reported = false;
    for (const QString& l : lines)
        reported = reported || (l.startsWith(QLatin1String(" tVornJOps.LoadObject = ")) && l.endsWith(QLatin1String("@3")));
    EXPECT_TRUE(reported) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(vornj(&sample).startsWith(QLatin1String(R"({"$type":"TSample")")));
    EXPECT_EQ(VornPersistence::ClassTypeVariable(), QStringLiteral("$type"));
    EXPECT_EQ(VornPersistence::RootObject(), nullptr);
}

TEST_F(FrontEndTest, OperationLinesFrameEverySaveAndLoad)
{
    logged();
    TSample sample;
    vornjtoObject(vornj(&sample), &sample);
    const QStringList lines = logged();
    const QStringList expected = {
        "START OPERATION json@0",
        "mode = vornjEx@0",
        "Props = []@0",
        "END OPERATION json@0",
        "START OPERATION LoadFromJson@0",
        "END OPERATION LoadFromJson@0",
    };
    // Other records may lie between the expected ones; the order is what counts. Each search
    // starts at the previous match itself, which is enough because no two neighbouring entries are
    // equal.
    qsizetype at = 0;
    for (const QString& e : expected) {
        at = lines.indexOf(e, at);
        EXPECT_GE(at, 0) << e.toStdString() << "\n" << lines.join(u'\n').toStdString();
    }
}

// Operations objects are found by address, so an entry that outlived its object would hand the
// first object's items to the second. An empty list and an item name starting again at "0" show
// that the second got a new entry.
TEST_F(FrontEndTest, RegistryEntryDiesWithItsObject)
{
    // Two objects at the very same address, one after the other.
    alignas(TSample) unsigned char place[sizeof(TSample)];
    auto* first = new (place) TSample;
    first->Count = 1;
    vornj(first);
    tVornJOps* ops = VornJson()->findOps(first);
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->Items()->count(), 1);
    const int before = VornJson()->objectCount();
    first->~TSample();
    EXPECT_FALSE(VornJson()->findOps(reinterpret_cast<const QObject*>(place)));
    EXPECT_EQ(VornJson()->objectCount(), before - 1);

    auto* second = new (place) TSample;
    tVornJOps* fresh = VornJson()->GetOps(second);
    EXPECT_EQ(fresh->Items()->count(), 0);
    EXPECT_EQ(fresh->aObject(), second);
    vornj(second);
    EXPECT_EQ(static_cast<tVornJItem*>(fresh->Items()->at(0))->name(), QStringLiteral("0"));
    second->~TSample();
    EXPECT_FALSE(VornJson()->findOps(reinterpret_cast<const QObject*>(place)));
}

// Each save adds a registry entry on the worker thread, and the destructor at the end of the round
// has to remove it. The count is compared after join, when no worker can still be adding or
// removing.
TEST_F(FrontEndTest, ObjectsDestroyedOnOtherThreadsLeaveTheRegistry)
{
    const int before = VornJson()->objectCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                TSample s;
                s.Count = i;
                if (vornj(&s).isEmpty())
                    ADD_FAILURE();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(VornJson()->objectCount(), before);
}

// Should anything a load sets for itself leak across threads, a text saved meanwhile could lose
// its leading "$type" or the type key could read differently; both are counted.
TEST_F(FrontEndTest, LoadsOnOneThreadLeaveSavesOnAnotherAlone)
{
    // With this logger on, each save and load sends operation lines, which would flood the link
    // during the loops.
    enableLogger(QStringLiteral("tVornJOps"), false);
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        TSample target;
        while (!stop.load())
            vornjtoObject(QStringLiteral(R"({"$type":"TOther","Count":1})"), &target);
    });
    TSample sample;
    int withoutType = 0;
    for (int i = 0; i < 2000; ++i) {
        if (!vornj(&sample).startsWith(QLatin1String(R"({"$type":"TSample")")))
            ++withoutType;
        if (VornPersistence::ClassTypeVariable() != QLatin1String("$type"))
            ++withoutType;
    }
    stop = true;
    loader.join();
    EXPECT_EQ(withoutType, 0);
}

// A class has one registered operations object, handed out again on the next request. GetOps()
// without an argument makes a separate one that the caller owns, hence the unique_ptr.
TEST_F(FrontEndTest, ClassEntriesAndUnregisteredOperationsObjects)
{
    tVornJOps* a = VornJson()->GetOps(&TSample::staticMetaObject);
    EXPECT_EQ(VornJson()->GetOps(&TSample::staticMetaObject), a);
    EXPECT_EQ(a->aClass(), &TSample::staticMetaObject);
    EXPECT_EQ(a->aObject(), nullptr);
    EXPECT_EQ(a->json(nullptr), nullptr); // nothing to write
    std::unique_ptr<tVornJOps> own(VornJson()->GetOps());
    EXPECT_NE(own.get(), a);
    EXPECT_EQ(own->mode(), vornjEx);
    EXPECT_TRUE(own->KeepList());
    EXPECT_TRUE(own->UseMeta());
}

TEST_F(FrontEndTest, StartUpSwitchesTheLibraryLoggersOff)
{
    const QStringList classes = {
        "VornPersistence", "VornJSONWriter", "VornWriter", "VornReader", "VornJSONReader", "tVornJOps"};
    for (const QString& c : classes)
        enableLogger(c, true);
    VornJsonLog = true;
    // Drained right before start-up, so the three setlog lines expected below, one True and two
    // False, come from vornJsonUnitStart itself.
    logged();
    vornJsonUnitStart();
    for (const QString& c : classes) {
        ASSERT_TRUE(ostelCFG(c)->MyCFG());
        EXPECT_FALSE(ostelCFG(c)->MyCFG()->enable()) << c.toStdString();
    }
    EXPECT_FALSE(VornJsonLog.load());
    EXPECT_FALSE(VornJsonLogOnlyExcluded.load());
    EXPECT_FALSE(VornJsonLogEvents.load());
    EXPECT_TRUE(VornJsonExComps.load());
    ASSERT_TRUE(vornjGlobals());
    EXPECT_FALSE(vornjGlobals()->log());
    EXPECT_TRUE(vornjGlobals()->ExComps());
    EXPECT_EQ(logged().filter(QStringLiteral("GlobalSEttings.setlog")),
        QStringList({"GlobalSEttings.setlog = True@0", "GlobalSEttings.setlog = False@0",
            "GlobalSEttings.setlog = False@0"}));
}

// Save and load both run while the trace is on, so writer and reader lines must arrive. The item
// kept by the operations object also holds a trace of its own in ParseLog.
TEST_F(FrontEndTest, TraceLinesReachTheLogWhenSwitchedOn)
{
    logged();
    vornjGlobals()->setlog(true);
    TSample sample;
    vornjtoObject(vornj(&sample), &sample);
    vornjGlobals()->setlog(false);
    const QStringList lines = logged();
    EXPECT_FALSE(lines.filter(QStringLiteral("VornJWRITERlog (")).isEmpty()) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(lines.filter(QStringLiteral("vornjREADERlog (")).isEmpty()) << lines.join(u'\n').toStdString();
    tVornJOps* ops = VornJson()->findOps(&sample);
    ASSERT_TRUE(ops);
    auto* item = static_cast<tVornJItem*>(ops->Items()->at(0));
    EXPECT_FALSE(item->ParseLog()->isEmpty());
}

} // namespace
