// The table reader on its own loop thread against the test's MariaDB server.

#include "DbSupport.h"
#include "LogCapture.h"

#include "server/db/TableReader.h"

#include "core/ClassRegistry.h"
#include "logging/LogTest.h"
#include "logapp/VornThread.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

using namespace vorn;
using namespace vorn::test;

namespace {

// Counts its GotData calls.
class TCountingReader : public tTableReader {
    Q_OBJECT
public:
    using tTableReader::tTableReader;
    void GotData() override
    {
        // The base runs first, so a waiting test that sees the higher count knows the inherited
        // work is done. The counter is atomic because the reader's thread raises it while the test
        // thread polls it.
        tTableReader::GotData();
        gotData.fetch_add(1);
    }
    std::atomic<int> gotData{0};
};

// Made without its database component.
class TNoDbReader : public tTableReader {
    Q_OBJECT
public:
    using tTableReader::tTableReader;
    // Skipping the inherited set-up leaves myDB() null, the state
    // WithoutADatabaseComponentEveryQueryFails needs.
    void init() override { }
};

// Gives each test step control over readers that live on their own threads. A reader from reader()
// pauses itself at the end of every pass, and pass() or passAll() releases it for exactly one
// more, so a test can change tables or properties between passes without racing the thread.
class TableReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 is the default of DbServer, left when no environment file was read. A fatal
        // failure in SetUp() keeps the test body from running.
        ASSERT_NE(dbServer().port, 0) << "no test server: run the tests through ctest";
        useTestServer();
    }
    void TearDown() override
    {
        // The readers go first, while the connection values they were set up with are still in
        // place; clearing those values keeps them from reaching the next test.
        readers.clear();
        vorndbClear();
    }

    // A reader on tn, made suspended: it runs a pass, then holds paused until next() lets it run
    // one more.
    TCountingReader* reader(const QString& tn)
    {
        auto* r = vorn::create<TCountingReader>(true, &manager);
        r->settn(tn);
        r->setWaitMS(1);
        // Runs at the end of each pass and pauses the reader that sent it. The cast holds because
        // only readers made as TCountingReader get this handler. A test that replaces
        // onAfterEveryRun in code loses the pause, and pass() would then wait in vain for
        // paused().
        r->onAfterEveryRun = [this](QObject* sender) {
            auto* self = static_cast<TCountingReader*>(sender);
            self->Pause();
            passesDone.fetch_add(1);
        };
        // The fixture owns the reader; the returned pointer is valid until its entry is erased or
        // TearDown() clears the list.
        readers.emplace_back(r);
        return r;
    }
    // Lets r run its next pass and waits for it.
    static bool pass(TCountingReader* r)
    {
        // The count is taken before the reader is released. Taken afterwards, it could already
        // include a quick pass, and the wait would then run until its limit.
        const int before = r->gotData.load();
        if (!r->started())
            r->start();
        else
            r->UnPause();
        // Both conditions are needed: the count shows that a new pass got through, and paused()
        // shows that the thread is holding again, so the test may change the reader.
        return eventually([&] { return r->gotData.load() > before && r->paused(); }, 10000);
    }

    // Lets every reader run its next pass at once and waits for all of them.
    static bool passAll(const std::vector<TCountingReader*>& all)
    {
        // Holds one starting count per reader, at the same index as in all. Every reader is
        // released before any wait begins, so their passes can overlap. For an empty list the
        // condition holds at once, which the deletion test relies on after removing its last
        // reader.
        std::vector<int> before;
        for (TCountingReader* r : all) {
            before.push_back(r->gotData.load());
            if (!r->started())
                r->start();
            else
                r->UnPause();
        }
        return eventually(
            [&] {
                for (size_t i = 0; i < all.size(); ++i)
                    if (all[i]->gotData.load() <= before[i] || !all[i]->paused())
                        return false;
                return true;
            },
            10000);
    }

    // Declared before readers, so it is destroyed after them; the readers were created with a
    // pointer to it.
    TTM manager;
    // Counts finished passes of all readers made by reader(), not of one reader.
    std::atomic<int> passesDone{0};
    std::vector<std::unique_ptr<tTableReader>> readers;
};

QStringList keysOf(const tTableReader& r)
{
    QStringList keys = r.Rows().keys();
    // Sorting makes the expected lists independent of the container's order. The comparison is
    // case-sensitive, so digits come before capitals and capitals before small letters: 1, 3, A,
    // b.
    keys.sort();
    return keys;
}

} // namespace

TEST_F(TableReaderTest, FirstReaderIsNamedAfterItsClass)
{
    auto* r = vorn::create<tTableReader>(true, &manager);
    readers.emplace_back(r);
    EXPECT_EQ(r->name(), QStringLiteral("tTableReader - 1"));
    EXPECT_TRUE(r->myDB());
    EXPECT_TRUE(r->AllFields());
    EXPECT_EQ(r->LastCount(), 0);
    EXPECT_FALSE(r->doJson());
    EXPECT_FALSE(r->working());
}

// A reader is working while its pass reads, and only then.
TEST_F(TableReaderTest, WorkingWhileAPassReads)
{
    sql({"DROP TABLE IF EXISTS slow_t", "CREATE TABLE slow_t (v INT)", "INSERT INTO slow_t VALUES (1)"});
    TCountingReader* r = reader("slow_t");
    // SLEEP(1) takes a second for the single row and returns 0, so the condition is true and the
    // row is still read. That second is the window in which the test can see working() as true.
    r->setQuery("WHERE SLEEP(1) = 0");
    r->start();
    EXPECT_TRUE(eventually([&] { return r->working(); }, 10000));
    // Waits for the pass to end and the reader to hold before checking that working() has dropped
    // back to false.
    ASSERT_TRUE(eventually([&] { return r->gotData.load() == 1 && r->paused(); }, 10000));
    EXPECT_FALSE(r->working());
    EXPECT_EQ(r->LastCount(), 1);
}

// Receives events set through the published properties.
class TReaderEvents : public QObject {
    Q_OBJECT
public:
    // Atomic, as the slots may run on the reader's thread while the test reads the counts.
    std::atomic<int> first{0};
    std::atomic<int> every{0};
public slots:
    VORN_HANDLER void First(QObject*) { first.fetch_add(1); }
    VORN_HANDLER void Every(QObject*) { every.fetch_add(1); }
};

TEST_F(TableReaderTest, PublishedPropertiesWithTheirTypesAndDefaults)
{
    const QMetaObject* meta = &tTableReader::staticMetaObject;
    QStringList own;
    // Starting at propertyOffset() leaves out inherited properties, so the list holds only those
    // the reader class declares, in declaration order. Adding, renaming or reordering one changes
    // the expected list.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        own.append(QString::fromLatin1(meta->property(i).name()) + u':' + QString::fromLatin1(meta->property(i).typeName()));
    EXPECT_EQ(own,
        (QStringList{"tn:QString", "Rows:QVariantMap", "kf:QString", "RowsL:QVariantList", "working:bool",
            "Fields:QStringList", "doJson:bool", "JsonArray:QString", "Query:QString", "LastCount:int",
            "onAfterFirstRun:TMethod", "onAfterEveryRun:TMethod", "AllFields:bool"}));

    sql({"DROP TABLE IF EXISTS props_t", "CREATE TABLE props_t (k INT, v VARCHAR(5))",
        "INSERT INTO props_t VALUES (1,'a'),(2,'b')"});
    TCountingReader* r = reader("props_t");
    EXPECT_TRUE(r->property("Rows").toMap().isEmpty());
    EXPECT_TRUE(r->property("RowsL").toList().isEmpty());
    EXPECT_TRUE(r->property("Fields").toStringList().isEmpty());
    EXPECT_EQ(r->property("JsonArray").toString(), QString());
    ASSERT_TRUE(r->setProperty("Fields", QStringList{"v", "k", "K"}));
    // The list comes back sorted, and K is dropped as a duplicate of k because names are compared
    // without regard to case. Setting any field also turns AllFields off.
    EXPECT_EQ(r->Fields(), (QStringList{"k", "v"}));
    EXPECT_FALSE(r->AllFields());
    TReaderEvents events;
    const QMetaObject* em = events.metaObject();
    // Both handlers are set before the first pass, since the first-run event fires only once in a
    // reader's life. setProperty() returning true shows that the TMethod value was accepted by the
    // property's type.
    ASSERT_TRUE(r->setProperty("onAfterFirstRun",
        QVariant::fromValue(TMethod{&events, em->method(em->indexOfSlot("First(QObject*)"))})));
    ASSERT_TRUE(r->setProperty("onAfterEveryRun",
        QVariant::fromValue(TMethod{&events, em->method(em->indexOfSlot("Every(QObject*)"))})));
    r->setkf("k");
    r->setdoJson(true);
    ASSERT_TRUE(pass(r));
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(events.first.load(), 1);
    EXPECT_EQ(events.every.load(), 2);
    // The handler from reader() must survive the published one being set, as it is what pauses the
    // thread for pass(). Two passes therefore give 2 here as well.
    EXPECT_EQ(passesDone.load(), 2) << "the handler set in code runs too";
    const QVariantMap rows = r->property("Rows").toMap();
    EXPECT_EQ(rows.value("1").toStringList(), (QStringList{"k=1", "v=a"}));
    EXPECT_EQ(rows.value("2").toStringList(), (QStringList{"k=2", "v=b"}));
    // Integers stand unquoted in the JSON and text is quoted; the two records keep the order in
    // which they were read.
    EXPECT_EQ(r->property("JsonArray").toString(), QStringLiteral("[{\"k\":1,\"v\":\"a\"},{\"k\":2,\"v\":\"b\"}]"));
}

TEST_F(TableReaderTest, StatementRules)
{
    sql({"DROP TABLE IF EXISTS orders",
        "CREATE TABLE orders (id INT PRIMARY KEY, Name VARCHAR(20), `order date` DATE, `odd``name` INT, `x,y` INT)",
        "INSERT INTO orders VALUES (4,'four','2024-03-05',40,1),(6,'six',NULL,60,2),(7,'seven','2023-12-31',70,3)"});
    TCountingReader* r = reader("orders");
    EXPECT_EQ(r->statement(), QStringLiteral("SELECT * FROM orders"));
    // Fields are added out of order and once in another case on purpose: Name, id, ID must come
    // out as id, Name, and the statement must list them the same way.
    r->AddField("Name");
    r->AddField("id");
    r->AddField("ID");
    r->setQuery("WHERE id > 5");
    EXPECT_EQ(r->Fields(), (QStringList{"id", "Name"}));
    EXPECT_FALSE(r->AllFields());
    EXPECT_EQ(r->statement(), QStringLiteral("SELECT id,Name FROM orders WHERE id > 5"));
    ASSERT_TRUE(pass(r));
    // With no key field set, rows are keyed by record number within the result, starting at 0. So
    // id 6 is under key 0 and id 7 under key 1, with no relation to the id values.
    EXPECT_EQ(keysOf(*r), (QStringList{"0", "1"}));
    EXPECT_EQ(r->Get("0")->values, (QStringList{"id=6", "Name=six"}));
    EXPECT_EQ(r->LastCount(), 2);

    // Names that need quoting are enclosed in backticks and read the column, not a constant.
    r->setAllFields(true);
    // Turning AllFields on empties the field list, so the names added next start from nothing and
    // Name is gone from the statement.
    EXPECT_TRUE(r->Fields().isEmpty());
    r->AddField("order date");
    r->AddField("odd`name");
    r->AddField("id");
    r->AddField("x,y");
    r->setQuery("ORDER BY id");
    // A backtick inside a name is doubled within the quotes, and a plain name such as id stays
    // bare. Without the quotes, x,y would read as two columns.
    EXPECT_EQ(r->statement(), QStringLiteral("SELECT id,`odd``name`,`order date`,`x,y` FROM orders ORDER BY id"));
    ASSERT_TRUE(pass(r));
    // Dates come out as month/day/year without leading zeros, so 2024-03-05 reads 3/5/2024. A null
    // date keeps its pair with nothing after the equals sign.
    EXPECT_EQ(r->Get("0")->values, (QStringList{"id=4", "odd`name=40", "order date=3/5/2024", "x,y=1"}));
    EXPECT_EQ(r->Get("1")->values, (QStringList{"id=6", "odd`name=60", "order date=", "x,y=2"}));
    // Field lookup ignores letter case, unlike the row keys.
    EXPECT_EQ(r->Get("2")->Get("ORDER DATE"), QStringLiteral("12/31/2023"));
}

TEST_F(TableReaderTest, NumberedKeysMergeIntoExistingRowsAndNeverShrink)
{
    sql({"DROP TABLE IF EXISTS numbered", "CREATE TABLE numbered (n INT, word VARCHAR(10), ratio DOUBLE)",
        "INSERT INTO numbered VALUES (1,'one',0.5),(2,'two',1.25),(3,'three',NULL)"});
    TCountingReader* r = reader("numbered");
    r->setQuery("ORDER BY n");
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(keysOf(*r), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(r->Get("0")->values, (QStringList{"n=1", "word=one", "ratio=0.5"}));
    EXPECT_EQ(r->Get("2")->values, (QStringList{"n=3", "word=three", "ratio="}));
    EXPECT_EQ(r->Get("1")->Key, QStringLiteral("1"));
    EXPECT_FALSE(r->Get("3"));
    EXPECT_EQ(r->LastCount(), 3);

    // Leaves two records where three were read before, both with changed text. Keys 0 and 1 must
    // be overwritten, while key 2 has no new record and must keep its old values.
    sql({"DELETE FROM numbered WHERE n = 3", "UPDATE numbered SET word = CONCAT(word, '!')"});
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(keysOf(*r), (QStringList{"0", "1", "2"})) << "the surplus row stays";
    EXPECT_EQ(r->Get("0")->values, (QStringList{"n=1", "word=one!", "ratio=0.5"}));
    EXPECT_EQ(r->Get("1")->values, (QStringList{"n=2", "word=two!", "ratio=1.25"}));
    EXPECT_EQ(r->Get("2")->values, (QStringList{"n=3", "word=three", "ratio="}));
    // LastCount() still gives 3 although the second pass read only two records, so it can't be
    // used to tell how many records the latest statement returned.
    EXPECT_EQ(r->LastCount(), 3);

    // The caller owns the returned list; a key without a row gives a null pointer.
    std::unique_ptr<TStringList> list = r->GetList("1");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items(), (QStringList{"n=2", "word=two!", "ratio=1.25"}));
    EXPECT_FALSE(r->GetList("9"));
}

TEST_F(TableReaderTest, KeyFieldWithAnEmptyValueFallsBackToTheRecordNumber)
{
    sql({"DROP TABLE IF EXISTS keyed", "CREATE TABLE keyed (pos INT, code VARCHAR(5))",
        "INSERT INTO keyed VALUES (0,'A'),(1,''),(2,'b'),(3,NULL)"});
    TCountingReader* r = reader("keyed");
    // The column is named code; the key field is matched to it without regard to case.
    r->setkf("CODE");
    r->setQuery("ORDER BY pos");
    ASSERT_TRUE(pass(r));
    // Record 1 has an empty code and record 3 a null one, so each takes its record number as key.
    // Records 0 and 2 use their codes A and b.
    EXPECT_EQ(keysOf(*r), (QStringList{"1", "3", "A", "b"}));
    EXPECT_EQ(r->Get("1")->Get("pos"), QStringLiteral("1"));
    EXPECT_EQ(r->Get("3")->Get("pos"), QStringLiteral("3"));
    EXPECT_EQ(r->Get("b")->Get("pos"), QStringLiteral("2"));
    EXPECT_FALSE(r->Get("B")) << "keys keep their letter case";
}

TEST_F(TableReaderTest, ReadersOfOneTableRegisterUnderNumberedNames)
{
    sql({"DROP TABLE IF EXISTS shared_t", "CREATE TABLE shared_t (v INT)", "INSERT INTO shared_t VALUES (1)"});
    TCountingReader* a = reader("shared_t");
    TCountingReader* b = reader("shared_t");
    TCountingReader* c = reader("shared_t");
    // Creating a reader and naming its table doesn't register it; the entry appears with its first
    // pass.
    EXPECT_FALSE(TableReaders().find("shared_t"));
    // The order of these passes decides the names: the first reader takes the bare table name, the
    // next ones get 1 and 2 appended.
    for (TCountingReader* r : {a, b, c})
        ASSERT_TRUE(pass(r));
    ASSERT_TRUE(pass(b)); // a later pass keeps the one entry
    EXPECT_EQ(TableReaders().find("shared_t"), a);
    EXPECT_EQ(TableReaders().find("shared_t1"), b);
    EXPECT_EQ(TableReaders().find("shared_t2"), c);
    EXPECT_FALSE(TableReaders().find("shared_t3"));
    // A reader that is freed gives up its entry.
    readers.clear();
    EXPECT_FALSE(TableReaders().find("shared_t"));
    EXPECT_FALSE(TableReaders().find("shared_t1"));
}

TEST_F(TableReaderTest, EveryLiveReaderHoldsOneEntryWhateverTheOrderOfDeletion)
{
    sql({"DROP TABLE IF EXISTS reg", "CREATE TABLE reg (v INT)", "INSERT INTO reg VALUES (1)"});
    // Must start in ascending order, since next_permutation() returns false after the last
    // ordering; from here it covers all six deletion orders of three readers.
    std::array<int, 3> order{0, 1, 2};
    do {
        std::array<TCountingReader*, 3> made{};
        for (TCountingReader*& r : made) {
            // The reference writes into made, so the index is the creation order, and thus the
            // order of registration that the deletion order is played against.
            r = reader("reg");
            ASSERT_TRUE(pass(r));
        }
        std::vector<TCountingReader*> live(made.begin(), made.end());
        for (int gone : order) {
            TCountingReader* victim = made[size_t(gone)];
            // The pointer leaves live before the reader is destroyed on the next line, so
            // passAll() never touches a freed reader.
            live.erase(std::find(live.begin(), live.end(), victim));
            readers.erase(std::find_if(readers.begin(), readers.end(), [&](auto& p) { return p.get() == victim; }));
            // Every other reader runs a pass after the deletion.
            ASSERT_TRUE(passAll(live));
            const QStringList names = TableReaders().names();
            // Equal counts, together with exactly one entry per live reader below, mean that no
            // freed reader still holds a name and that no survivor has registered twice under a
            // number that became free.
            EXPECT_EQ(names.size(), qsizetype(live.size())) << qPrintable(names.join(u','));
            for (TCountingReader* r : live) {
                int entries = 0;
                for (const QString& name : names)
                    entries += TableReaders().find(name) == r ? 1 : 0;
                EXPECT_EQ(entries, 1) << qPrintable(names.join(u','));
            }
        }
        // Each round must end with an empty registry, otherwise the next round's names would start
        // from a leftover.
        EXPECT_EQ(TableReaders().count(), 0);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(TableReaderTest, ATableNameOrQueryWithASecondStatementChangesNothing)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS inj_plain", "CREATE TABLE inj_plain (v INT)", "INSERT INTO inj_plain VALUES (1)",
        "DROP TABLE IF EXISTS inj_victim", "CREATE TABLE inj_victim (v INT)", "INSERT INTO inj_victim VALUES (7)"});
    TCountingReader* byName = reader("inj_plain; DROP TABLE inj_victim");
    TCountingReader* byQuery = reader("inj_plain");
    byQuery->setQuery("WHERE 1=1; DROP TABLE inj_victim");
    for (TCountingReader* r : {byName, byQuery}) {
        // Cleared for each reader, so the single expected error record belongs to the statement
        // checked in this round.
        log.clear();
        ASSERT_TRUE(pass(r));
        EXPECT_TRUE(r->Rows().isEmpty());
        const QString statement = r->statement();
        const QStringList texts = log.texts();
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                      [&](const QString& t) { return t.startsWith(statement + QStringLiteral(" = You have an error")); }),
            1)
            << qPrintable(texts.join(u'|'));
        // Read over the test's own connection. Had the second statement run, the table would be
        // missing and sqlValue() would return an empty string instead of 7.
        EXPECT_EQ(sqlValue("SELECT v FROM inj_victim"), QStringLiteral("7"));
    }
    // The ordinary shapes still work.
    byQuery->setQuery("WHERE v = 1");
    ASSERT_TRUE(pass(byQuery));
    EXPECT_EQ(byQuery->LastCount(), 1);
}

TEST_F(TableReaderTest, TextWithABinaryCollationAndJsonReadAsText)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS coll_t",
        "CREATE TABLE coll_t (k VARCHAR(10) COLLATE utf8mb4_bin, j JSON, t TEXT COLLATE utf8mb4_bin,"
        " raw VARBINARY(8))",
        "INSERT INTO coll_t VALUES ('caf\u00e9', '{\"a\": [1, \"\u00fc\"]}', 'long text', 'bytes')"});
    TCountingReader* r = reader("coll_t");
    r->setkf("k");
    r->setdoJson(true);
    ASSERT_TRUE(pass(r));
    const std::optional<TDBRow> row = r->Get(QStringLiteral("caf\u00e9"));
    ASSERT_TRUE(row) << qPrintable(keysOf(*r).join(u','));
    // Three pairs for four columns: the raw column is left out, while the JSON column and both
    // columns with a binary collation come through as text with their accented letters intact.
    EXPECT_EQ(row->values,
        (QStringList{QStringLiteral("k=caf\u00e9"), QStringLiteral("j={\"a\": [1, \"\u00fc\"]}"),
            QStringLiteral("t=long text")}));
    EXPECT_EQ(row->JsonObject->Count(), 3);
    // True binary data keeps being left out, with its type number.
    EXPECT_EQ(log.count("coll_t Cannot read field raw = 13"), 1);
    EXPECT_EQ(log.count("coll_t Cannot read field k = 13"), 0);
}

TEST_F(TableReaderTest, ARestartedServerGivesFreshRowsAndAnOutageIsReportedOnce)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS fresh_t", "CREATE TABLE fresh_t (k INT, v VARCHAR(5))",
        "INSERT INTO fresh_t VALUES (1,'a'),(2,'b')"});
    TCountingReader* r = reader("fresh_t");
    r->setkf("k");
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(r->LastCount(), 2);

    // Killed and started again between two passes: the next pass reads the new rows.
    ASSERT_TRUE(serverDown());
    // The reader is paused throughout the restart, so its session is lost between passes and the
    // next pass has to connect again by itself.
    ASSERT_TRUE(serverUp());
    // The admin connection was closed by serverDown() and serverUp(), so this call opens a new one
    // to the restarted server.
    sql({"INSERT INTO fresh_t VALUES (3,'c')", "UPDATE fresh_t SET v = 'A' WHERE k = 1"});
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(r->LastCount(), 3);
    EXPECT_EQ(r->Get("1")->Get("v"), QStringLiteral("A"));
    const QString statement = r->statement();
    // A failed statement is logged as the statement, an equals sign and the error text, so
    // counting records with that beginning counts the reported failures of this reader only.
    const auto failures = [&] {
        const QStringList texts = log.texts();
        return std::count_if(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(statement + " = "); });
    };
    // Reconnecting after the restart must not show up as a failed statement.
    EXPECT_EQ(failures(), 0);

    // Down for three passes: one report; back up, the rows are fresh again.
    ASSERT_TRUE(serverDown());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pass(r));
    // Three failing passes share one report. pass() still succeeds during the outage because a
    // failing pass also reaches GotData() and the pause.
    EXPECT_EQ(failures(), 1) << qPrintable(log.texts().join(u'|'));
    EXPECT_EQ(r->LastCount(), 3);
    ASSERT_TRUE(serverUp());
    sql({"INSERT INTO fresh_t VALUES (4,'d')"});
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(r->LastCount(), 4);
    EXPECT_EQ(failures(), 1);
}

TEST_F(TableReaderTest, ReadersRegisteringAtOnceTakeOneNameEach)
{
    sql({"DROP TABLE IF EXISTS crowd_t", "CREATE TABLE crowd_t (v INT)", "INSERT INTO crowd_t VALUES (1)"});
    constexpr int kReaders = 8;
    std::vector<tTableReader*> crowd;
    for (int i = 0; i < kReaders; ++i) {
        // Made without reader(), so no handler pauses it, and no wait time is set; the test
        // expects each thread to end by itself after its work.
        auto* r = vorn::create<tTableReader>(true, &manager);
        r->settn("crowd_t");
        readers.emplace_back(r);
        crowd.push_back(r);
    }
    // Started in a separate loop, once all eight exist, so that their first passes and
    // registrations can happen close together.
    for (tTableReader* r : crowd)
        r->start();
    ASSERT_TRUE(eventually(
        [&] { return std::all_of(crowd.begin(), crowd.end(), [](auto* r) { return r->Finished(); }); }, 20000));
    QSet<tTableReader*> seen;
    for (int i = 0; i < kReaders; ++i) {
        tTableReader* r = TableReaders().find(i == 0 ? QStringLiteral("crowd_t") : QStringLiteral("crowd_t%1").arg(i));
        ASSERT_TRUE(r) << i;
        seen.insert(r);
    }
    // Eight names that lead to eight different readers show that no name was shared and none was
    // skipped: crowd_t, then crowd_t1 to crowd_t7.
    EXPECT_EQ(seen.size(), kReaders);
    EXPECT_FALSE(TableReaders().find("crowd_t8"));
}

TEST_F(TableReaderTest, APassWithoutRowsStillReportsAndCallsTheEvents)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS empty_t", "CREATE TABLE empty_t (v INT)"});
    // Made without reader(), because this test sets its own events; nothing pauses the thread, so
    // it keeps running passes with 1 ms between them.
    auto* r = vorn::create<TCountingReader>(true, &manager);
    readers.emplace_back(r);
    r->settn("empty_t");
    r->setWaitMS(1);
    std::atomic<int> first{0}, every{0};
    r->onAfterFirstRun = [&](QObject* sender) {
        EXPECT_EQ(sender, r);
        first.fetch_add(1);
    };
    r->onAfterEveryRun = [&](QObject*) { every.fetch_add(1); };
    r->start();
    // Two finished passes are needed to tell the events apart: by then the first-run event must
    // have fired once and the other at least twice.
    ASSERT_TRUE(eventually([&] { return every.load() >= 2; }, 10000));
    r->setKill(true);
    // The thread has to end before the counters are compared, or another pass could change one of
    // them between the two loads. The handlers also capture locals of this test by reference.
    ASSERT_TRUE(eventually([&] { return r->Finished(); }));
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(every.load(), r->gotData.load());
    EXPECT_EQ(log.count("TableReader live empty_t"), 1);
    // No rows is no failure: nothing else is logged.
    EXPECT_EQ(log.texts(), QStringList{"TableReader live empty_t"});
    EXPECT_TRUE(r->Rows().isEmpty());
    EXPECT_EQ(r->LastCount(), 0);
    EXPECT_FALSE(r->JsonArray());
}

TEST_F(TableReaderTest, AKilledReaderDoesNothingInItsPass)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS killed_t", "CREATE TABLE killed_t (v INT)", "INSERT INTO killed_t VALUES (1)"});
    auto* r = vorn::create<TCountingReader>(true, &manager);
    readers.emplace_back(r);
    r->settn("killed_t");
    // A plain bool is enough, as the thread is never started and Work() runs on the test's own
    // thread.
    bool called = false;
    r->onAfterFirstRun = r->onAfterEveryRun = [&called](QObject*) { called = true; };
    // Set before Work(), so the pass must stop before it queries, registers the reader, logs or
    // calls an event.
    r->setKill(true);
    r->Work();
    EXPECT_FALSE(called);
    EXPECT_EQ(r->gotData.load(), 0);
    EXPECT_FALSE(TableReaders().find("killed_t"));
    EXPECT_TRUE(r->Rows().isEmpty());
    EXPECT_TRUE(log.texts().isEmpty()) << qPrintable(log.texts().join(u'|'));
}

TEST_F(TableReaderTest, ValuesAndJsonOfEachKind)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS kinds",
        "CREATE TABLE kinds (id INT AUTO_INCREMENT PRIMARY KEY, n INT, s VARCHAR(10), b TINYINT(1),"
        " f DOUBLE, r FLOAT, d DATE, t TIME, dt DATETIME, big BIGINT, memo TEXT, data BLOB)",
        "INSERT INTO kinds (n, s, b, f, r, d, t, dt, big, memo, data) VALUES"
        " (-7, 'x\"y', 1, 1234.5, 1.1, '2024-03-05', '13:05:09', '2024-03-05 07:08:09', 9000000000, 'long', 'bin'),"
        " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"});
    TCountingReader* r = reader("kinds");
    r->setdoJson(true);
    r->setkf("id");
    ASSERT_TRUE(pass(r));
    ASSERT_EQ(keysOf(*r), (QStringList{"1", "2"}));

    const TDBRow full = *r->Get("1");
    // Booleans read True, times use a 12-hour clock, so 13:05:09 becomes 1:05:09 PM, and the BLOB
    // column has no pair at all.
    EXPECT_EQ(full.values,
        (QStringList{"id=1", "n=-7", "s=x\"y", "b=True", "f=1234.5", "r=1.1", "d=3/5/2024", "t=1:05:09 PM",
            "dt=3/5/2024 7:08:09 AM", "big=9000000000", "memo=long"}));
    ASSERT_TRUE(full.JsonObject);
    // Only the integer and Boolean columns are bare JSON values; floating-point numbers, dates and
    // the BIGINT are quoted strings, and slashes are escaped.
    EXPECT_EQ(full.JsonObject->ToString(),
        QStringLiteral(
            "{\"id\":1,\"n\":-7,\"s\":\"x\\\"y\",\"b\":true,\"f\":\"1234.5\",\"r\":\"1.1\",\"d\":\"3\\/5\\/2024\","
            "\"t\":\"1:05:09 PM\",\"dt\":\"3\\/5\\/2024 7:08:09 AM\",\"big\":\"9000000000\",\"memo\":\"long\"}"));
    EXPECT_EQ(full.tn, QStringLiteral("kinds"));

    // Nulls: an integer gives no pair, a text an empty one, a Boolean cannot convert.
    const TDBRow nulls = *r->Get("2");
    EXPECT_EQ(nulls.values, (QStringList{"id=2", "n=", "s=", "b=", "f=", "r=", "d=", "t=", "dt=", "big=", "memo="}));
    // The keys n and b are missing here although the text values above keep both as empty pairs,
    // so the two forms of a row can differ in length.
    EXPECT_EQ(nulls.JsonObject->ToString(),
        QStringLiteral("{\"id\":2,\"s\":\"\",\"f\":\"\",\"r\":\"\",\"d\":\"\",\"t\":\"\",\"dt\":\"\",\"big\":\"\","
                       "\"memo\":\"\"}"));
    EXPECT_EQ(log.count("tdbrow.create - field skipped = '' is not a valid boolean value"), 1);
    // The unreadable column is left out of every row, with its type number.
    EXPECT_EQ(log.count("kinds Cannot read field data = 15"), 2);

    std::shared_ptr<const TJSONArray> array = r->JsonArray();
    ASSERT_TRUE(array);
    ASSERT_EQ(array->Count(), 2);
    // Compares addresses: the array and the rows share the same JSON objects, and even the copied
    // row full points to the object inside the array.
    EXPECT_EQ(array->Items(0), full.JsonObject.get());
    EXPECT_EQ(array->Items(1), nulls.JsonObject.get());
}

TEST_F(TableReaderTest, EarlierJsonArraysAreReleasedWhenNoRowUsesThem)
{
    sql({"DROP TABLE IF EXISTS json_t", "CREATE TABLE json_t (k INT, v VARCHAR(5))",
        "INSERT INTO json_t VALUES (1,'a'),(2,'b')"});
    TCountingReader* r = reader("json_t");
    r->setdoJson(true);
    r->setkf("k");
    ASSERT_TRUE(pass(r));
    // A weak pointer watches the array without keeping it alive, so expired() tells when the
    // reader and its rows have let go of it.
    std::weak_ptr<const TJSONArray> first = r->JsonArray();
    ASSERT_FALSE(first.expired());

    // Only one record read again: the other row still shares the first array.
    r->setQuery("WHERE k = 1");
    ASSERT_TRUE(pass(r));
    // This pass replaced only row 1. Row 2 still points to an object inside the first array, which
    // must keep the whole array alive.
    EXPECT_FALSE(first.expired());
    std::weak_ptr<const TJSONArray> second = r->JsonArray();
    EXPECT_EQ(r->JsonArray()->Count(), 1);
    EXPECT_EQ(r->Get("2")->JsonObject->ToString(), QStringLiteral("{\"k\":2,\"v\":\"b\"}"));

    // Every record read again: both earlier arrays go.
    r->setQuery(QString());
    ASSERT_TRUE(pass(r));
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(r->JsonArray()->Count(), 2);
}

TEST_F(TableReaderTest, FailingStatementsLeaveTheRowsAndStillEndThePass)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS fail_t", "CREATE TABLE fail_t (v INT)", "INSERT INTO fail_t VALUES (5)"});
    TCountingReader* r = reader("fail_t");
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(r->LastCount(), 1);
    r->setQuery("WHERE v = = 5");
    ASSERT_TRUE(pass(r));
    // The failed pass neither clears nor recounts: the row from the first pass stays readable.
    EXPECT_EQ(r->LastCount(), 1);
    EXPECT_EQ(r->Get("0")->values, QStringList{"v=5"});
    const QStringList texts = log.texts();
    ASSERT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.startsWith("SELECT * FROM fail_t WHERE v = = 5 = You have an error in your SQL syntax");
    })) << qPrintable(texts.join(u'|'));
    // Once its thread has ended, the reader's connection is free for another thread.
    r->setKill(true);
    ASSERT_TRUE(eventually([&] { return r->Finished(); }));
    // nq() returns the number of records, 1 here, and -1 when the statement fails, so an empty
    // result and an error can be told apart.
    EXPECT_EQ(r->nq("SELECT * FROM fail_t"), 1);
    log.clear();
    EXPECT_EQ(r->nq("SELECT * FROM nowhere"), -1);
    ASSERT_EQ(log.texts().size(), 1);
    EXPECT_TRUE(log.texts().first().startsWith("SELECT * FROM nowhere = Table 'vorn_test.nowhere' doesn't exist"));
}

TEST_F(TableReaderTest, WithoutADatabaseComponentEveryQueryFails)
{
    LogCapture log;
    auto* r = vorn::create<TNoDbReader>(true, &manager);
    readers.emplace_back(r);
    EXPECT_FALSE(r->myDB());
    EXPECT_FALSE(r->q());
    EXPECT_EQ(r->nq("SELECT 1"), -1);
    // One record each from q() and nq(); asking myDB() alone logs nothing.
    EXPECT_EQ(log.count(" ttablereader.getQ mydb is nil"), 2);
}

TEST_F(TableReaderTest, NoConnectionValuesFailEveryPass)
{
    LogCapture log;
    // Undoes the values set in SetUp() before the reader is made, so its pass has no server to
    // connect to. The pass must still log its live record and complete.
    vorndbClear();
    TCountingReader* r = reader("anything");
    ASSERT_TRUE(pass(r));
    EXPECT_EQ(log.count("SELECT * FROM anything = No database server is configured"), 1);
    EXPECT_EQ(log.count("TableReader live anything"), 1);
    EXPECT_TRUE(r->Rows().isEmpty());
}

TEST_F(TableReaderTest, RowsCanBeReadWhileAPassRuns)
{
    QStringList inserts;
    QString values;
    // Builds one INSERT of 3000 records: i = 0 gives (0,'w0',0), and later ones get a leading
    // comma, such as ,(1,'w1',1). The key can thus be checked against the text column.
    for (int i = 0; i < 3000; ++i)
        values += QStringLiteral("%1(%2,'w%2',%2)").arg(values.isEmpty() ? "" : ",").arg(i);
    sql({"DROP TABLE IF EXISTS busy_t", "CREATE TABLE busy_t (k INT, w VARCHAR(10), x INT)",
        "INSERT INTO busy_t VALUES " + values});
    auto* r = vorn::create<TCountingReader>(true, &manager);
    readers.emplace_back(r);
    r->settn("busy_t");
    r->setkf("k");
    r->setdoJson(true);
    r->setWaitMS(1);
    r->start();
    // Before the first pass has ended there are no rows, and every Get() below would fail.
    ASSERT_TRUE(eventually([&] { return r->gotData.load() >= 1; }, 10000));
    int checked = 0;
    // The second and third passes run while this loop reads, as nothing pauses this reader.
    while (r->gotData.load() < 3) {
        const QString key = QString::number(checked % 3000);
        const std::optional<TDBRow> row = r->Get(key);
        ASSERT_TRUE(row);
        ASSERT_EQ(row->values.size(), 3);
        // The text must belong to the key, so a row seen half written or mixed with another would
        // fail here. Key 17 must give w17.
        ASSERT_EQ(row->Get("w"), u'w' + key);
        ASSERT_EQ(row->JsonObject->Count(), 3);
        if (checked % 500 == 0) {
            // Every 500th check also takes the whole set: a pass in progress must never show fewer
            // rows or a shorter array.
            ASSERT_EQ(r->Rows().size(), 3000);
            ASSERT_EQ(r->JsonArray()->Count(), 3000);
        }
        ++checked;
    }
    // Shows that the loop really read something before the third pass ended.
    EXPECT_GT(checked, 0);
}

TEST_F(TableReaderTest, ThePasswordIsInNoLogRecord)
{
    LogCapture log;
    sql({"DROP TABLE IF EXISTS secret_t", "CREATE TABLE secret_t (v INT)", "INSERT INTO secret_t VALUES (1)"});
    TCountingReader* good = reader("secret_t");
    ASSERT_TRUE(pass(good));
    // Changed after good has connected and before bad is made, so only bad signs in with the
    // shortened password and gets no rows.
    setVorndbPassword(dbServer().password.left(10));
    TCountingReader* bad = reader("secret_t");
    ASSERT_TRUE(pass(bad));
    EXPECT_TRUE(bad->Rows().isEmpty());
    auto* verbose = vorn::create<TCountingReader>(true, &manager);
    readers.emplace_back(verbose);
    // Dumps a reader and then a database component as whole objects, so their published properties
    // are covered as well as the error texts.
    ostel(verbose)->SendBig(QStringLiteral("dump"), verbose);
    tVorndb db;
    ostel(&db)->SendBig(QStringLiteral("dump"), &db);
    good->setQuery("WHERE broken ===");
    ASSERT_TRUE(pass(good));

    const QStringList texts = log.texts();
    // Guards against passing on an empty log, where the loops below would check nothing.
    EXPECT_GE(texts.size(), 4);
    const QString password = dbServer().password;
    // Searching for the first ten characters finds both the full password and the shortened one
    // used by bad.
    for (const QString& text : texts)
        EXPECT_FALSE(text.contains(password.left(10))) << qPrintable(text);
    for (const QByteArray& data : log.data())
        EXPECT_FALSE(data.contains(password.left(10).toUtf8()));
    // Also covers the raw payloads of messages that are still waiting at the peer.
    for (const Received& m : log.peer().drain(300))
        EXPECT_FALSE(m.payload().contains(password.left(10).toUtf8()));
}

#include "TableReaderTest.moc"
