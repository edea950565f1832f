// Per-class loggers: registry, switches, counting and what each operation sends.

#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include "rtl/TStringList.h"
#include "rtl/TypeKinds.h"

#include "core/ExePath.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace vorn;
using namespace vorn::test;

namespace {

class TWidgetA : public QObject {
    Q_OBJECT
};

// Derived from the other widget, so a lookup that stopped at a base class would return the wrong
// logger.
class TWidgetB : public TWidgetA {
    Q_OBJECT
};

} // namespace

namespace plain {
struct PlainBase {
    // The virtual destructor makes the type polymorphic. Without it, typeid on a base reference
    // would give PlainBase, and these types have no meta-object to ask instead.
    virtual ~PlainBase() = default;
};
struct PlainDerived : PlainBase {};
} // namespace plain

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        createostel(); // as the program's start-up does
        // Drops a link that an earlier test may have left, so that the "connected" record awaited
        // below belongs to this test's peer.
        VornLog::Disconnect();
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(peer.endpoint(), QStringLiteral("test"));
        // Waiting for this record also takes it out of the peer's queue, so it does not turn up
        // among the records a test compares.
        ASSERT_TRUE(peer.receiveText(QStringLiteral("connected")));
    }
    void TearDown() override
    {
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    // Texts of the records that arrive until the link is quiet, with their levels.
    QStringList arrived()
    {
        QStringList out;
        // Each record becomes "text@level/format". An error "boom" with the context "ctx " reads
        // "ctx  = boom@3/0", so one comparison covers the order, the level and the data format.
        for (const Received& r : peer.drain(250))
            out << QStringLiteral("%1@%2/%3").arg(r.text()).arg(r.level()).arg(r.dataFormat());
        return out;
    }

    WirePeer peer;
};

} // namespace

TEST_F(LoggerTest, OneLoggerPerClassName)
{
    TWidgetA a1, a2;
    TWidgetB b;
    EXPECT_EQ(ostel(&a1), ostel(&a2));
    EXPECT_NE(ostel(&a1), ostel(&b));
    EXPECT_EQ(ostel(&b)->OwnerClass(), QStringLiteral("TWidgetB"));
    // Asking by object and asking by class name lead to the same registry entry.
    EXPECT_EQ(ostel(&a1), ostelCFG(QStringLiteral("TWidgetA")));
    ASSERT_TRUE(ostel(&b)->MyCFG());
    EXPECT_EQ(ostel(&b)->MyCFG()->OwnerClass(), QStringLiteral("TWidgetB"));
    EXPECT_EQ(ostel(&b)->MyCFG()->OwnerClassLC(), QStringLiteral("twidgetb"));
    EXPECT_TRUE(ostel(&b)->MyCFG()->AutoCreated());

    plain::PlainDerived derived;
    // The lookup goes through a base pointer and must still find the object's real class. The name
    // comes without its namespace: "PlainDerived", not "plain::PlainDerived".
    const plain::PlainBase* asBase = &derived;
    EXPECT_EQ(ostel(asBase)->OwnerClass(), QStringLiteral("PlainDerived"));
    EXPECT_EQ(ostel(asBase), ostelCFG(QStringLiteral("PlainDerived")));

    EXPECT_NE(globalOstel(), nullptr);
    EXPECT_TRUE(globalOstel()->Enabled());
    EXPECT_EQ(globalOstel()->MyCFG(), nullptr);
    // The global logger is separate from the one for an empty class name, though neither has a
    // switch record.
    EXPECT_NE(globalOstel(), ostelCFG(QString()));
    EXPECT_NE(msgWatch(), nullptr);
}

TEST_F(LoggerTest, SwitchesDecideWhatIsSentAndCounted)
{
    // A class the settings list as off, made before its logger.
    auto* off = new tLogClassCFG;
    off->setOwnerClass(QStringLiteral("TListedOff"));
    off->setEnable(false);
    // The record has to be in the table before the first ostelCFG call for this name, so that the
    // logger picks it up instead of getting a new one that is switched on.
    ASSERT_TRUE(oLog()->insertClass(off));

    tLogTest* listedOff = ostelCFG(QStringLiteral("TListedOff"));
    // Logger names are case-sensitive. This one gets its own record, enabled by default, and is
    // not affected by the record for TListedOff.
    tLogTest* otherCase = ostelCFG(QStringLiteral("tlistedoff"));
    tLogTest* unnamed = ostelCFG(QString());
    EXPECT_FALSE(listedOff->Enabled());
    EXPECT_TRUE(otherCase->Enabled());
    EXPECT_FALSE(unnamed->Enabled());
    EXPECT_EQ(unnamed->MyCFG(), nullptr);

    const uint32_t globalBefore = OstelGlobalMsgCount();
    const qint64 watchBefore = msgWatch()->count();
    listedOff->error(QVariant(QStringLiteral("never")));
    listedOff->Send(QStringLiteral("never"), QVariant(1), vornError);
    unnamed->Send(QVariant(QStringLiteral("never")), vornError);
    // Without a record the logger's own switch decides, so here setEnabled takes effect, unlike
    // for listedOff further down.
    unnamed->setEnabled(true);
    EXPECT_TRUE(unnamed->Enabled());
    unnamed->setEnabled(false);
    // A disabled logger returns before it counts, so neither its own counter nor the global one
    // moves.
    EXPECT_EQ(listedOff->msgcount(), 0);
    EXPECT_EQ(unnamed->msgcount(), 0);
    EXPECT_EQ(OstelGlobalMsgCount(), globalBefore);
    EXPECT_TRUE(arrived().isEmpty());

    // A record's switch wins over the logger's own.
    listedOff->setEnabled(true);
    EXPECT_FALSE(listedOff->Enabled());
    // The logger follows its record at once, because it asks the record each time instead of
    // keeping a copy of the switch.
    off->setEnable(true);
    EXPECT_TRUE(listedOff->Enabled());
    off->setEnable(false);

    // Counting whether or not the level passes.
    tLogTest* logger = otherCase;
    VornLog::SetLogLevel(TvlLogLevel::Warning);
    TStringList list;
    list.setItems({QStringLiteral("x"), QStringLiteral("y")});
    // Each step names a call and how far it must move the counters: 1 for Send, 2 for error and
    // warn, 0 for Log. The numbers are the same whether or not the record passes the level.
    struct Step {
        const char* what;
        std::function<void()> call;
        qint64 counted;
    };
    const Step steps[] = {
        {"Send below threshold", [&] { logger->Send(QVariant(QStringLiteral("s")), vornNormal); }, 1},
        {"error below threshold", [&] { logger->error(QVariant(QStringLiteral("e")), vornNormal); }, 2},
        {"error passing", [&] { logger->error(QStringLiteral("ctx "), QVariant(QStringLiteral("boom"))); }, 2},
        {"warn passing", [&] { logger->warn(QVariant(QStringLiteral("w"))); }, 2},
        {"list above Info", [&] { logger->Send(QStringLiteral("list"), &list); }, 1},
        {"nil list", [&] { logger->Send(QStringLiteral("nil"), static_cast<const TStrings*>(nullptr)); }, 1},
        {"Log red", [&] { logger->Log(QStringLiteral("red"), QVariant(1), QStringLiteral("red")); }, 0},
        {"Log blue", [&] { logger->Log(QStringLiteral("blue"), QVariant(2), QStringLiteral("blue")); }, 0},
        {"Log plain", [&] { logger->Log(QStringLiteral("plain"), QVariant(3), QStringLiteral("green")); }, 0},
    };
    for (const Step& step : steps) {
        const qint64 before = logger->msgcount();
        const uint32_t globalCount = OstelGlobalMsgCount();
        step.call();
        EXPECT_EQ(logger->msgcount() - before, step.counted) << step.what;
        // The global counter is unsigned and 32 bits wide. Comparing differences in that type
        // stays right even if it wraps between the two readings.
        EXPECT_EQ(OstelGlobalMsgCount() - globalCount, uint32_t(step.counted)) << step.what;
    }
    // At the Warning threshold four of the nine calls get through. Red is sent as level 3 and blue
    // as level 2, while another colour such as green goes out below Warning and is dropped.
    EXPECT_EQ(arrived(), (QStringList{QStringLiteral("ctx  = boom@3/0"), QStringLiteral("w@2/0"),
                                      QStringLiteral("red = 1@3/0"), QStringLiteral("blue = 2@2/0")}));
    EXPECT_GT(msgWatch()->count(), watchBefore);
    EXPECT_TRUE(msgWatch()->donefirst());
    EXPECT_GE(msgWatch()->LastMsg().value, msgWatch()->FirstMsg().value);

    VornLog::SetLogLevel(TvlLogLevel::Info);
    logger->Send(QStringLiteral("list"), &list);
    logger->Log(QStringLiteral("plain"), QVariant(3), QStringLiteral("green"));
    logger->vo(&list);
    // A null object sends nothing, so the four calls here give three records.
    logger->vo(nullptr);
    const QList<Received> records = peer.drain(250);
    ASSERT_EQ(records.size(), 3);
    // A list is sent with its number of items in the text and the items themselves, joined by
    // commas, as the data.
    EXPECT_EQ(records[0].text(), QStringLiteral("list (2)"));
    EXPECT_EQ(records[0].data(), QByteArray("x,y"));
    EXPECT_EQ(records[1].text(), QStringLiteral("plain = 3"));
    EXPECT_EQ(records[2].text(), QStringLiteral("TStringList"));
    EXPECT_EQ(records[2].dataFormat(), 3);
    // The object's text travels zlib-compressed under data format 3, so it is inflated before the
    // comparison.
    EXPECT_EQ(inflateZlib(records[2].data()), QByteArray("{ \"@Class\" : \"TStringList\" }"));
    EXPECT_EQ(records[2].logClass(), QStringLiteral("tlistedoff"));
}

TEST_F(LoggerTest, RegistryAndCountersUnderManyThreads)
{
    VornLog::SetLogLevel(TvlLogLevel::LOG_LEVEL_EXIT_METHOD); // nothing passes; only counting
    constexpr int kThreads = 8;
    constexpr int kNames = 50;
    constexpr int kCalls = 2000;
    // Sized before the threads start. Each thread appends only to its own inner vector, so the
    // results need no lock.
    std::vector<std::vector<tLogTest*>> seen(kThreads);
    tLogTest* shared = ostelCFG(QStringLiteral("TSharedCounter"));
    const qint64 before = shared->msgcount();
    const uint32_t globalBefore = OstelGlobalMsgCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The shift by t makes the threads ask for different names at the same moment while
            // each still covers all fifty: thread 3 goes from TRace3 to TRace49 and then on to
            // TRace0, TRace1 and TRace2.
            for (int n = 0; n < kNames; ++n)
                seen[t].push_back(ostelCFG(QStringLiteral("TRace%1").arg((n + t) % kNames)));
            for (int i = 0; i < kCalls; ++i)
                shared->error(QVariant(i), vornNormal);
        });
    for (auto& t : threads)
        t.join();
    std::set<tLogTest*> distinct;
    for (const auto& list : seen)
        distinct.insert(list.begin(), list.end());
    // The eight threads collect 400 pointers. If two threads racing for a new name each made a
    // logger, more than 50 distinct ones would remain.
    EXPECT_EQ(distinct.size(), size_t(kNames));
    for (int n = 0; n < kNames; ++n)
        EXPECT_TRUE(distinct.count(ostelCFG(QStringLiteral("TRace%1").arg(n))));
    // Each error call counts twice, so 8 threads with 2000 calls each add 32000. A lost update
    // would leave the total short.
    EXPECT_EQ(shared->msgcount() - before, qint64(2 * kThreads * kCalls));
    EXPECT_EQ(OstelGlobalMsgCount() - globalBefore, uint32_t(2 * kThreads * kCalls));
}

#include "LoggerTest.moc"

TEST_F(LoggerTest, PublishedStateAndEnabledChangeEvent)
{
    tLogTest* logger = ostelCFG(QStringLiteral("TPublished"));
    const QMetaObject* meta = logger->metaObject();
    QStringList names;
    // Starting after QObject's own properties leaves out objectName.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());
    // In declaration order: the event after isDev, the state after Connected.
    EXPECT_EQ(names.indexOf(QStringLiteral("OnENabledChange")), names.indexOf(QStringLiteral("isDev")) + 1);
    EXPECT_EQ(names.indexOf(QStringLiteral("State")), names.indexOf(QStringLiteral("Connected")) + 1);

    const QMetaProperty event = meta->property(meta->indexOfProperty("OnENabledChange"));
    EXPECT_EQ(propertyKind(event), tkMethod);
    EXPECT_TRUE(event.isWritable());

    const QMetaProperty state = meta->property(meta->indexOfProperty("State"));
    EXPECT_EQ(propertyKind(state), tkEnumeration);
    EXPECT_FALSE(state.isWritable());
    // The enumeration is read as an int and turned back into its key, so the check rests on the
    // published name and not on the number behind it.
    EXPECT_STREQ(state.enumerator().valueToKey(state.read(logger).toInt()), "Connected");
    VornLog::Disconnect();
    // The state is worked out from the link at the time of reading: the same logger shows Idle as
    // soon as the link is closed.
    EXPECT_STREQ(state.enumerator().valueToKey(state.read(logger).toInt()), "Idle");
}

// The settings' folder "ostel" beside the executable is made when the settings are, whether or not
// a file will ever be there.
TEST(LogSettingsFolder, MadeByTheConstructor)
{
    const QString folder = joinPath(exeDir(), "ostel");
    // Removed first, so that finding the folder afterwards proves that the constructor made it.
    QDir(folder).removeRecursively();
    tLogCFG settings;
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(settings.folder(), folder);
    EXPECT_EQ(settings.fn(), joinPath(folder, "ostel.json"));
    EXPECT_FALSE(QFileInfo::exists(settings.fn()));
    EXPECT_FALSE(settings.loaded());
    QDir(folder).removeRecursively();
}

// What new settings, switch records and loggers hold before anything sets them: the values the
// settings file carries and the window's inspector shows.
TEST(LogDefaults, SettingsRecordsAndLoggers)
{
    tLogCFG settings;
    EXPECT_FALSE(settings.Enabled());
    EXPECT_FALSE(settings.WatchesEnabled());
    EXPECT_FALSE(settings.Load()) << "no settings reader below the settings-file layer";
    EXPECT_FALSE(settings.Save());

    // A record made directly is switched on but not marked AutoCreated. Only one that GetClass had
    // to make for an unknown name carries that mark.
    tLogClassCFG listed;
    EXPECT_TRUE(listed.enable());
    EXPECT_FALSE(listed.AutoCreated());
    tLogClassCFG* made = oLog()->GetClass(QStringLiteral("TMadeInMemory")); // kept for the process
    EXPECT_TRUE(made->enable());
    EXPECT_TRUE(made->AutoCreated());

    // The constructor's argument is the initial Enabled state, which is why the table expects
    // false and the last line checks the opposite.
    const tLogTest logger(false);
    const struct {
        const char* name;
        QVariant value;
    } properties[] = {
        {"Enabled", false}, {"logtoserver", true}, {"loglocal", false}, {"logtodebug", false},
        {"EnableWatches", false}, {"EnableST", true}, {"EnableFullSTSend", true}, {"msgcount", qint64(0)},
    };
    for (const auto& p : properties)
        EXPECT_EQ(logger.property(p.name), p.value) << p.name;
    EXPECT_TRUE(tLogTest(true).Enabled());
}

// The switch table keeps one record per name; the list the settings file fills hands its records over.
TEST(LogSettings, OneRecordPerNameAndTheFileList)
{
    tLogCFG settings;
    tLogClassCFG first;
    first.setOwnerClass(QStringLiteral("TTwice"));
    tLogClassCFG second;
    second.setOwnerClass(QStringLiteral("TTwice"));
    second.setEnable(false);
    EXPECT_TRUE(settings.insertClass(&first));
    // A duplicate name is refused and the first record stays, so the second one's disabled switch
    // has no effect on the class.
    EXPECT_FALSE(settings.insertClass(&second));
    EXPECT_EQ(settings.findClass(QStringLiteral("TTwice")), &first);
    EXPECT_EQ(settings.GetClass(QStringLiteral("TTwice")), &first);

    tLogClassCFGList fromFile;
    fromFile.add(&first);
    fromFile.add(&second);
    // Unlike the switch table, the list accepts two records of the same name and keeps them in
    // order.
    settings.setClassesList(&fromFile);
    EXPECT_EQ(settings.classesList()->items(), (QList<QObject*>{&first, &second}));
    // Handing the settings their own list must change nothing. Clearing the target before copying
    // would empty the source too.
    settings.setClassesList(settings.classesList());
    EXPECT_EQ(settings.classesList()->items(), (QList<QObject*>{&first, &second})) << "its own list stays";
    // The records live on the stack and go before the settings do, so the list lets go of its
    // pointers first.
    settings.classesList()->clear();
}

TEST(LogStatistics, FirstAndLatestCall)
{
    TMsgWatch watch;
    EXPECT_FALSE(watch.donefirst());
    EXPECT_EQ(watch.count(), 0);
    // A zero time stands for no call so far; donefirst tells the same thing.
    EXPECT_EQ(watch.FirstMsg().value, 0.0);
    watch.msg();
    EXPECT_TRUE(watch.donefirst());
    EXPECT_GT(watch.FirstMsg().value, 0.0);
    EXPECT_EQ(watch.LastMsg().value, watch.FirstMsg().value) << "one call is the first and the latest";
    const double first = watch.FirstMsg().value;
    // The second call moves the latest time and the count but must leave the first time alone.
    watch.msg();
    EXPECT_EQ(watch.FirstMsg().value, first);
    EXPECT_EQ(watch.count(), 2);
}

// A logger that watches answers a live-watch request once with the watch thread's lines, split at
// the first "=", and only once that thread has started.
TEST(LiveWatchLines, AnsweredOnceWhileWatching)
{
    const auto ask = [] {
        TvlLiveWatchesMessage message;
        // The broadcast is finished when it returns, so the answers can be read from the message
        // right away.
        LogMessageBus::instance().broadcast(message);
        QStringList out;
        for (const TvlLiveWatch& w : message.GetWatches())
            out << w.Name + u'|' + w.Value;
        return out;
    };
    bool started = true;
    setWatchLinesSource([&started](QStringList& lines) {
        // The cases for the split: "TA.Text=a=b" gives the value "a=b", "bare" has no "=" and
        // becomes a name with an empty value, and "=lead" has an empty name.
        lines = {QStringLiteral("TA.Size=1"), QStringLiteral("TA.Text=a=b"), QStringLiteral("bare"),
                 QStringLiteral("=lead")};
        return started;
    });
    tLogTest logger(true);
    int asked = 0;
    logger.onWatches = [&asked](TStringList*) { ++asked; };
    const uint64_t failures = LogMessageBus::instance().failureCount();
    EXPECT_TRUE(ask().isEmpty());
    logger.setEnableWatches(false);
    EXPECT_TRUE(ask().isEmpty()) << "switching it off does not subscribe it";
    logger.setEnableWatches(true);
    // Switched on twice on purpose. If each call subscribed the logger again, one request would
    // bring every line twice and raise asked to 2.
    logger.setEnableWatches(true);
    const QStringList lines{"TA.Size|1", "TA.Text|a=b", "bare|", "|lead"};
    EXPECT_EQ(ask(), lines);
    EXPECT_EQ(asked, 1);
    started = false;
    // The source still fills in the lines here but returns false, and that result alone keeps them
    // out of the answer.
    EXPECT_TRUE(ask().isEmpty());
    EXPECT_EQ(asked, 1) << "not asked before the watch thread runs";
    // The source holds a reference to the local variable started, so it must be taken away before
    // the test returns.
    setWatchLinesSource({});
    EXPECT_TRUE(ask().isEmpty());
    EXPECT_EQ(LogMessageBus::instance().failureCount(), failures);
    logger.setEnableWatches(false);
}
