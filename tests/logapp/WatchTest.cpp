// The watch thread on objects of the test's own.

#include "LogCapture.h"

#include "logapp/VornThread.h"
#include "logapp/Watch.h"

#include "core/ClassRegistry.h"
#include "logging/LogTest.h"
#include "rtl/TStringList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vorn;
using namespace vorn::test;

namespace {

// Two watched properties, no name property.
class TPlain : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "x,label")
    Q_PROPERTY(int x READ x WRITE setX)
    Q_PROPERTY(QString label READ label WRITE setLabel)
    Q_PROPERTY(double ratio READ ratio WRITE setRatio)
public:
    // Each read is counted, so a test can tell how many times passes have read this object and
    // that none did after a stop. The counter and the value are atomic because the watch thread
    // calls this getter while the test's thread polls or writes.
    int x() const
    {
        reads.fetch_add(1);
        return m_x.load();
    }
    void setX(int v) { m_x.store(v); }
    QString label() const { return m_label; }
    // The label has no guard, unlike x. It is written only in SetValAndResetVal, where the watch
    // is not enabled and no pass can read it at the same time.
    void setLabel(const QString& v) { m_label = v; }
    // The ratio is a property but is missing from the TW list, so no line for it appears among the
    // expected values. It serves the set and reset test.
    double ratio() const { return m_ratio; }
    void setRatio(double v) { m_ratio = v; }

    mutable std::atomic<int> reads{0};

private:
    std::atomic<int> m_x{0};
    QString m_label;
    double m_ratio = 0;
};

// Watched, with a name of its own.
class TNamed : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "Count")
    Q_PROPERTY(QString Name READ name)
    Q_PROPERTY(qint64 Count READ count)
public:
    QString name() const { return QStringLiteral("the named"); }
    // Too large for 32 bits (the signed limit is 2147483647), so a value text that went through an
    // int would show a wrong number.
    qint64 count() const { return 5000000000LL; }
};

// Never watched, whatever the letter case of its name.
class tipchecker : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "x")
    Q_PROPERTY(int x READ x)
public:
    int x() const { return 1; }
};

// A property that fails on reading.
class TFaulty : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "bad")
    Q_PROPERTY(int bad READ bad)
public:
    // The exception leaves the getter on the watch thread. The pass has to catch it for each
    // object, or the objects after this one would not be read.
    int bad() const { throw Exception(QStringLiteral("cannot read")); }
};

class TSample : public QObject {
    Q_OBJECT
public:
    // Q_ENUM puts the key names into the meta-object, which is what lets a value turn into the
    // text "clGreen" instead of the number 1.
    enum TColour { clRed, clGreen };
    Q_ENUM(TColour)
};

// Records whether the watch says it is working while it reads the watched property.
class TProbe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "seen")
    Q_PROPERTY(bool seen READ seen)
public:
    bool seen() const
    {
        // The pointer is null until the test sets it, and a read without a watch counts as idle.
        const bool working = watch && watch->working();
        (working ? readsWorking : readsIdle).fetch_add(1);
        return working;
    }
    // Set before the watch is enabled, because the watch thread reads it without a lock.
    TWatch* watch = nullptr;
    mutable std::atomic<int> readsWorking{0};
    mutable std::atomic<int> readsIdle{0};
};

// A watch with a short interval that is stopped at the end of the test.
std::unique_ptr<TWatch> quickWatch(int intervalMs = 20)
{
    auto w = std::make_unique<TWatch>();
    // The interval is set before anyone enables the watch, so that the first wait is already the
    // short one.
    w->setinverval(intervalMs);
    return w;
}

// Liveness bound for a stop that must not wait out a minute-long sleep; generous for loaded machines.
constexpr int kStopMs = 30000;

bool passed(TWatch& w)
{
    // LastUpdate stays 0 until a pass over at least one object is done, so a nonzero value means
    // the lines are there to check. The wait also serves the main thread's queued calls and gives
    // up after the default 5000 ms.
    return eventually([&] { return w.LastUpdate().value != 0; });
}

} // namespace

TEST(Watch, MessageStatisticsGiveFourLinesWithTimesOfDay)
{
    LogCapture log;
    TMsgWatch stats;
    auto w = quickWatch();
    EXPECT_EQ(w->interval(), 20);
    // This temporary is a second watch, which is why the log check at the end of the test expects
    // "Watches created" twice.
    EXPECT_EQ(TWatch().interval(), 4000);
    w->AddObject(&stats);
    w->AddObject(&stats); // once
    EXPECT_EQ(w->objects().size(), 1);
    // The class table is filled by AddObject itself, since the watch is not enabled yet and no
    // pass has run.
    EXPECT_EQ(w->classes(QStringLiteral("TMsgWatch")), (QStringList{"connected", "FirstMsg", "LastMsg", "count"}));
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    // Date-times show the time of day; 0 is midnight.
    EXPECT_EQ(w->allvalues(),
        (QStringList{"TMsgWatch.connected=12:00:00 AM", "TMsgWatch.FirstMsg=12:00:00 AM",
            "TMsgWatch.LastMsg=12:00:00 AM", "TMsgWatch.count=0"}));
    // This list runs parallel to allvalues with one object per line, so four lines of one object
    // give the same pointer four times.
    EXPECT_EQ(w->allvaluesObjects(), (QList<QObject*>(4, &stats)));
    // The lines of a single object leave out the "TMsgWatch." prefix.
    EXPECT_EQ(w->objectLines(&stats).last(), QStringLiteral("count=0"));

    // The fraction is the time of day: 0.75 of 24 hours is 18:00, shown as 6:00:00 PM. The whole
    // part, 45000, is the date and does not appear.
    stats.setConnected(TDateTime(45000.75));
    for (int i = 0; i < 12; ++i)
        stats.msg();
    // The new count shows up only with the next pass, so the test polls for the line instead of
    // reading it at once. After that line is there, the connected time set before it must be there
    // as well.
    ASSERT_TRUE(eventually([&] { return w->allvalues().contains(QStringLiteral("TMsgWatch.count=12")); }));
    const QStringList lines = w->allvalues();
    EXPECT_EQ(lines.size(), 4) << "lines are replaced, not added";
    EXPECT_EQ(lines.at(0), QStringLiteral("TMsgWatch.connected=6:00:00 PM"));
    EXPECT_EQ(log.count(QStringLiteral("Watches created")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Watches = True")), 1);
}

TEST(Watch, ObjectsWithoutANameAreNumberedPerClassInAPass)
{
    TPlain a, b;
    TNamed named;
    tipchecker never;
    a.setX(7);
    auto w = quickWatch();
    w->AddObject(&a);
    w->AddObject(&never);
    w->AddObject(&b);
    w->AddObject(&named);
    // The excluded object is dropped at AddObject, without a gap in the order of the others. The
    // exclusion list spells the class "tIPCHecker" while the class here is "tipchecker", so the
    // match ignores letter case.
    EXPECT_EQ(w->objects(), (QList<QObject*>{&a, &b, &named}));
    EXPECT_EQ(w->ex(), QStringList{QStringLiteral("tIPCHecker")});
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    // The first nameless object of a class takes the plain class name and the second gets the
    // suffix 1, giving TPlain and TPlain1. The object with a Name property uses that text instead.
    // An empty string is shown as "(blank)".
    EXPECT_EQ(w->allvalues(),
        (QStringList{"TPlain.x=7", "TPlain.label=(blank)", "TPlain1.x=0", "TPlain1.label=(blank)",
            "the named.Count=5000000000"}));
}

TEST(Watch, ObjectsThatFailAreRemovedAfterThePass)
{
    LogCapture log;
    TFaulty f1, f2;
    TPlain ok;
    auto w = quickWatch();
    // The good object stands between two failing ones, so the test shows both that the pass goes
    // on after a failure and that removing entries does not disturb the one in the middle.
    w->AddObject(&f1);
    w->AddObject(&ok);
    w->AddObject(&f2);
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    // This is checked right after passed(), so it relies on the removals being finished by the
    // time LastUpdate is set.
    EXPECT_EQ(w->objects(), QList<QObject*>{&ok});
    EXPECT_EQ(log.count(QStringLiteral("Removals = 2")), 1);
    // One line for each failing object. A third would mean that a failed object was still in the
    // list for a later pass.
    EXPECT_EQ(log.count(QStringLiteral("twatche.execute = cannot read")), 2);
    EXPECT_EQ(log.count(QStringLiteral("Done Removals")), 1);
}

TEST(Watch, DisabledItStopsForGood)
{
    TPlain a;
    auto w = quickWatch();
    w->AddObject(&a);
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    w->setenabled(false);
    ASSERT_TRUE(eventually([&] { return w->Finished(); }, kStopMs));
    // Both values are taken after Finished, when no pass can still change them, so the comparisons
    // below are exact.
    const double last = w->LastUpdate().value;
    const int reads = a.reads.load();
    w->setenabled(true);
    // Ten times the 20 ms interval, enough for several passes if enabling had started the thread's
    // work again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(w->Finished());
    EXPECT_EQ(w->LastUpdate().value, last);
    EXPECT_EQ(a.reads.load(), reads);
}

TEST(Watch, IntervalZeroRunsPassesBackToBackAndAKillEndsALongSleep)
{
    TPlain a;
    auto w = quickWatch(0);
    // The same object is later added to the second watch while this one still runs. Its read
    // counter is atomic, so two watch threads may count on it.
    w->AddObject(&a);
    w->setenabled(true);
    ASSERT_TRUE(eventually([&] { return a.reads.load() > 50; }, kStopMs));

    auto slow = quickWatch(60000);
    slow->AddObject(&a);
    slow->setenabled(true);
    ASSERT_TRUE(passed(*slow));
    const auto asked = std::chrono::steady_clock::now();
    // The kill falls into a wait of 60000 ms. The bound of 30000 ms is half of that, so finishing
    // within it shows that the wait was cut short.
    slow->setKill(true);
    ASSERT_TRUE(eventually([&] { return slow->Finished(); }, kStopMs));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kStopMs));
}

TEST(Watch, PublishedPropertiesWithTheirTypesAndDefaults)
{
    const QMetaObject* meta = &TWatch::staticMetaObject;
    QStringList own;
    // Starting at propertyOffset leaves out what the base classes declare. Each entry is
    // "name:type", and the order is that of the declarations, so moving a property in TWatch
    // changes this list.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        own.append(QString::fromLatin1(meta->property(i).name()) + u':' + QString::fromLatin1(meta->property(i).typeName()));
    EXPECT_EQ(own,
        (QStringList{"objects:QList<QObject*>", "classes:QVariantMap", "Enabled:bool", "interval:int",
            "allvalues:QStringList", "LastUpdate:TDateTime", "counts:QVariantMap", "nilcount:int", "ex:QStringList",
            "working:bool", "onUpdate:TMethod", "msgwatch:vorn::TMsgWatch*", "tv:QObject*", "EnableTV:bool",
            "CatTV:bool"}));
    TPlain a;
    auto w = quickWatch();
    for (const char* name : {"EnableTV", "CatTV", "working", "Enabled"})
        EXPECT_FALSE(w->property(name).toBool()) << name;
    EXPECT_EQ(w->property("ex").toStringList(), QStringList{"tIPCHecker"});
    EXPECT_EQ(w->property("interval").toInt(), 20);
    EXPECT_FALSE(w->property("tv").value<QObject*>());
    EXPECT_FALSE(w->property("onUpdate").value<TMethod>().assigned());
    w->AddObject(&a);
    EXPECT_EQ(w->property("objects").value<QObjectList>(), QObjectList{&a});
    EXPECT_EQ(w->property("classes").toMap().value("TPlain").toStringList(), (QStringList{"x", "label"}));
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    // The thread is joined before the tables are read, so no pass can replace them between the two
    // checks.
    w->stopAndJoin();
    EXPECT_EQ(w->property("allvalues").toStringList(), (QStringList{"TPlain.x=0", "TPlain.label=(blank)"}));
    // The counts are keyed by the class name in lower case, whereas the classes map above uses the
    // name as written.
    EXPECT_EQ(w->property("counts").toMap().value("tplain").toInt(), 1);
}

TEST(Watch, WorkingOnlyWhileAPassReads)
{
    auto w = quickWatch();
    TProbe probe;
    probe.watch = w.get();
    w->AddObject(&probe);
    w->setenabled(true);
    ASSERT_TRUE(eventually([&] { return probe.readsWorking.load() >= 2; }));
    // The probe is declared after the watch and is therefore destroyed first. The thread must have
    // ended by then, or a pass could read an object that is gone.
    w->stopAndJoin();
    EXPECT_EQ(probe.readsIdle.load(), 0);
    EXPECT_FALSE(w->working());
}

TEST(Watch, TerminateEndsTheLoopWithoutAnotherPass)
{
    // Asked to terminate in a long wait, and asked just after a pass in a short one: either way
    // the body ends at once and runs no further pass.
    for (int intervalMs : {60000, 4000, 1}) {
        TPlain a;
        auto w = quickWatch(intervalMs);
        std::atomic<int> turns{0};
        // Assigned before the watch is enabled, so the first turn is counted and the handler is
        // not replaced while the thread runs.
        w->onUpdate = [&](QObject*) { turns.fetch_add(1); };
        w->AddObject(&a);
        w->setenabled(true);
        ASSERT_TRUE(passed(*w)) << intervalMs;
        w->Terminate();
        ASSERT_TRUE(eventually([&] { return w->Finished(); }, kStopMs)) << intervalMs;
        const int reads = a.reads.load();
        const int turnsAtEnd = turns.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(a.reads.load(), reads) << intervalMs;
        EXPECT_EQ(turns.load(), turnsAtEnd) << intervalMs;
        EXPECT_TRUE(w->Enabled()) << "Terminate leaves the switch alone";
    }
}

TEST(Watch, TheWaitIsInMilliseconds)
{
    // 200 ms between passes: ten passes take about two seconds, not the ten that waits rounded up
    // to whole seconds would take.
    TPlain a;
    auto w = quickWatch(200);
    std::atomic<int> turns{0};
    w->onUpdate = [&](QObject*) { turns.fetch_add(1); };
    w->AddObject(&a);
    const auto start = std::chrono::steady_clock::now();
    w->setenabled(true);
    ASSERT_TRUE(eventually([&] { return turns.load() >= 10; }, kStopMs));
    const auto took = std::chrono::steady_clock::now() - start;
    // Ten turns have nine waits between them: 9 * 200 is 1800 ms at least. With each wait rounded
    // up to a second they would take 9000 ms, which the upper bound excludes.
    EXPECT_GE(took, std::chrono::milliseconds(9 * 200));
    EXPECT_LT(took, std::chrono::milliseconds(9 * 1000));
    w->stopAndJoin();
}

TEST(Watch, OnUpdateRunsOnTheMainThreadAfterEveryTurn)
{
    auto w = quickWatch();
    std::atomic<int> calls{0};
    std::atomic<bool> offMain{false};
    w->onUpdate = [&](QObject* sender) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread() || sender != w.get())
            offMain = true;
        calls.fetch_add(1);
    };
    w->setenabled(true); // no objects: the turn still calls it
    // The handler's calls reach the main thread through its event queue, so they run only because
    // eventually() processes events while it waits.
    ASSERT_TRUE(eventually([&] { return calls.load() >= 3; }));
    EXPECT_FALSE(offMain.load());
    EXPECT_EQ(w->LastUpdate().value, 0) << "no pass without objects";
    w->stopAndJoin();
}

TEST(Watch, LoopThreadLinesUseTheThreadName)
{
    // Declared before the thread and so destroyed after it, as the thread is given a pointer to
    // it.
    TTM manager;
    struct TLooper : TVornLoopThread {
        using TVornLoopThread::TVornLoopThread;
    };
    std::unique_ptr<TLooper> t(vorn::create<TLooper>(false, &manager));
    // Once the loop has finished its values no longer change, so the lines of a later pass can be
    // compared with what the thread object returns.
    ASSERT_TRUE(eventually([&] { return t->Finished(); }));
    auto w = quickWatch();
    w->AddObject(t.get());
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    const QString name = t->name();
    // The local struct has no Q_OBJECT of its own, and the name carries the base class, not
    // TLooper.
    EXPECT_EQ(name, QStringLiteral("TVornLoopThread - 1"));
    const QStringList lines = w->allvalues();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0), name + QStringLiteral(".Waiting=False"));
    EXPECT_EQ(lines.at(1), name + QStringLiteral(".LoopCount=1"));
    EXPECT_TRUE(lines.at(2).startsWith(name + QStringLiteral(".LoopEnded="))) << qPrintable(lines.at(2));
    // The pass's whole milliseconds; a preempted pass may take a few.
    const QString runTime = name + QStringLiteral(".LoopRunTime=");
    ASSERT_TRUE(lines.at(3).startsWith(runTime)) << qPrintable(lines.at(3));
    bool isNumber = false;
    // toInt gives 0 for text that is not a number, which would pass this check, so isNumber is
    // tested as well.
    EXPECT_GE(lines.at(3).mid(runTime.size()).toInt(&isNumber), 0);
    EXPECT_TRUE(isNumber) << qPrintable(lines.at(3));
    EXPECT_EQ(lines.at(3).mid(runTime.size()), t->LoopRunTime());
}

TEST(Watch, ValueTexts)
{
    TPlain plain;
    TStringList list;
    list.add(QStringLiteral("a"));
    list.add(QStringLiteral("b"));
    // The type is a lower-case type name given beside the value, and it matters when the value is
    // invalid: without a type the text is empty, with "qstring" it is "(blank)". For the time in
    // the table, 13 * 3600 + 5 * 60 + 9 is 47109 seconds, or 1:05:09 PM.
    struct Case {
        QVariant v;
        QString type;
        QString text;
    } cases[] = {
        {QVariant(), {}, {}},
        {QVariant(), QStringLiteral("qstring"), QStringLiteral("(blank)")},
        {QVariant(QString()), QStringLiteral("qstring"), QStringLiteral("(blank)")},
        {QVariant(QStringLiteral("text")), QStringLiteral("qstring"), QStringLiteral("text")},
        {QVariant(QStringList{"a", "b"}), {}, QStringLiteral("a\r\nb\r\n")},
        {QVariant::fromValue(static_cast<QObject*>(&list)), {}, QStringLiteral("a\r\nb\r\n")},
        {QVariant(12), QStringLiteral("int"), QStringLiteral("12")},
        {QVariant(qint64(-5000000000LL)), QStringLiteral("qlonglong"), QStringLiteral("-5000000000")},
        {QVariant::fromValue(static_cast<QObject*>(&plain)), {}, QStringLiteral("<TPlain>")},
        {QVariant(true), QStringLiteral("bool"), QStringLiteral("True")},
        {QVariant(false), {}, QStringLiteral("False")},
        {QVariant::fromValue(TSample::clGreen), {}, QStringLiteral("clGreen")},
        {QVariant(1.5), QStringLiteral("double"), QStringLiteral("1.5")},
        {QVariant(0.1), {}, QStringLiteral("0.1")},
        {QVariant::fromValue(TDateTime(45000.5)), QStringLiteral("tdatetime"), QStringLiteral("12:00:00 PM")},
        {QVariant::fromValue(TDateTime(45000.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0)), QStringLiteral("tdatetime"),
            QStringLiteral("1:05:09 PM")},
        {QVariant::fromValue(TDateTime(0)), QStringLiteral("tdatetime"), QStringLiteral("12:00:00 AM")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TWatch::Valstr(c.v, c.type), c.text) << qPrintable(c.v.metaType().name() + (u' ' + c.type));
}

TEST(Watch, SetValAndResetVal)
{
    LogCapture log;
    TWatch w;
    TPlain p;
    // The property is called x, so the lookup by name ignores letter case.
    EXPECT_TRUE(w.SetVal(&p, QStringLiteral("X"), QVariant(9)));
    EXPECT_EQ(p.x(), 9);
    EXPECT_TRUE(w.SetVal(&p, QStringLiteral("label"), QVariant(QStringLiteral("on"))));
    EXPECT_TRUE(w.SetVal(&p, QStringLiteral("ratio"), QVariant(2.5)));
    EXPECT_FALSE(w.SetVal(&p, QStringLiteral("missing"), QVariant(1)));
    EXPECT_EQ(log.count(QStringLiteral("Cannot set val for missing = Unknown property missing")), 1);

    // Resetting writes the empty value of the property's type: 0 for the int, an empty string for
    // the label, 0.0 for the ratio.
    EXPECT_TRUE(w.ResetVal(&p, QStringLiteral("x")));
    EXPECT_TRUE(w.ResetVal(&p, QStringLiteral("label")));
    EXPECT_TRUE(w.ResetVal(&p, QStringLiteral("ratio")));
    EXPECT_EQ(p.x(), 0);
    EXPECT_EQ(p.label(), QString());
    EXPECT_EQ(p.ratio(), 0.0);
    TNamed n;
    EXPECT_FALSE(w.ResetVal(&n, QStringLiteral("Name"))) << "read-only";
    TMsgWatch stats;
    EXPECT_TRUE(w.ResetVal(&stats, QStringLiteral("connected")));
    EXPECT_FALSE(w.ResetVal(&p, QStringLiteral("missing")));
    EXPECT_EQ(log.count(QStringLiteral("Cannot reset val for missing = Unknown property missing")), 1);
}

TEST(Watch, ClearEmptiesTheTablesAndMayDisable)
{
    TPlain a;
    auto w = quickWatch();
    w->AddObject(&a);
    EXPECT_TRUE(w->RemoveObject(&a));
    EXPECT_FALSE(w->RemoveObject(&a));
    w->AddObject(&a);
    w->setenabled(true);
    ASSERT_TRUE(passed(*w));
    // With true the watch is also switched off. As that ends the thread for good, no later pass
    // can fill the emptied tables again.
    w->clear(true);
    EXPECT_FALSE(w->Enabled());
    EXPECT_TRUE(w->allvalues().isEmpty());
    EXPECT_TRUE(w->objects().isEmpty());
    EXPECT_TRUE(eventually([&] { return w->Finished(); }, kStopMs));
}

#include "WatchTest.moc"
