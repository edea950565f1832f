// The database component against the test's MariaDB server.

#include "DbSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include "server/db/FieldType.h"
#include "server/db/TableReader.h"
#include "server/db/VornDb.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <thread>

using namespace vorn;
using namespace vorn::test;

namespace {

// Each test starts from the same three rows and the test server's connection values. vorndbClear()
// at the end drops the process-wide values, so a driver, server or password set by one test does
// not reach the next.
class VornDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing server gives
        // this one message instead of a failure for every statement.
        ASSERT_NE(dbServer().port, 0) << "no test server: run the tests through ctest";
        useTestServer();
        // The server outlives the single test, so the table is dropped and made anew. The tests
        // count on exactly the ids 1 to 3, and a test that adds rows leaves nothing for the next
        // one.
        sql({"DROP TABLE IF EXISTS nq_items", "CREATE TABLE nq_items (id INT PRIMARY KEY, name VARCHAR(20))",
            "INSERT INTO nq_items VALUES (1,'a'),(2,'b'),(3,'c')"});
    }
    void TearDown() override { vorndbClear(); }
};

} // namespace

TEST_F(VornDbTest, RecordCountsAndFailures)
{
    LogCapture log;
    struct Case {
        // A failed statement counts -1, while one that succeeds without rows counts 0. The UPDATE
        // that matches nothing belongs to the second kind and must log nothing either.
        QString sql;
        int count;
        QString logged; // start of the error record, empty when none
    } cases[] = {
        {"SELECT * FROM nq_items", 3, {}},
        {"SELECT * FROM nq_items WHERE id > 5", 0, {}},
        {"SELECT name FROM nq_items WHERE id = 2", 1, {}},
        {"UPDATE nq_items SET name = 'x' WHERE id = 9", 0, {}},
        {"SELEC * FROM nq_items", -1, "ERROR SELEC * FROM nq_items = You have an error in your SQL syntax"},
        {"SELECT * FROM nq_missing", -1, "ERROR SELECT * FROM nq_missing = Table 'vorn_test.nq_missing' doesn't exist"},
    };
    // One component serves all the cases, so each failing statement also has to leave it usable
    // for the next.
    tVorndb db;
    for (const Case& c : cases) {
        // Cleared for each case, so that the single record expected below can only come from this
        // statement.
        log.clear();
        EXPECT_EQ(db.nq(c.sql), c.count) << qPrintable(c.sql);
        const QStringList texts = log.texts();
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(texts.isEmpty()) << qPrintable(texts.join(u'|'));
        } else {
            ASSERT_EQ(texts.size(), 1) << qPrintable(c.sql);
            // Only the start is compared, because the server's syntax message goes on with details
            // after the quoted part.
            EXPECT_TRUE(texts.first().startsWith(c.logged)) << qPrintable(texts.first());
        }
    }
    // The query stays open after nq; the next nq closes it before running.
    ASSERT_EQ(db.nq("SELECT * FROM nq_items ORDER BY id"), 3);
    // nq leaves the result before its first row, even though it has already counted the rows, so
    // next() is needed before a value is read.
    ASSERT_TRUE(db.q()->next());
    EXPECT_EQ(db.q()->value(1).toString(), QStringLiteral("a"));
    ASSERT_EQ(db.nq("SELECT name FROM nq_items WHERE id = 3"), 1);
    ASSERT_TRUE(db.q()->next());
    EXPECT_EQ(db.q()->value(0).toString(), QStringLiteral("c"));
    // One connection across the calls: what a statement sets in the session is there for the next.
    ASSERT_EQ(db.nq("SET @kept = 7"), 0);
    // A user variable lives in the server session. Had the second call used another connection,
    // the variable would be NULL there and the text below would not be 7.
    ASSERT_EQ(db.nq("SELECT @kept"), 1);
    ASSERT_TRUE(db.q()->next());
    EXPECT_EQ(db.q()->value(0).toString(), QStringLiteral("7"));
}

TEST_F(VornDbTest, ConnectionValuesAreTakenAtConstructionAndFailuresReported)
{
    LogCapture log;
    QObject* created = nullptr;
    // SetUp has already set the test server; this takes it back so that the next component is made
    // with no server at all.
    vorndbClear();
    EXPECT_EQ(vorndbDriver(), QStringLiteral("MySQL"));
    // The callback runs inside the constructor and is handed the new component, which is why the
    // address can be compared right after this line.
    tVorndb none(nullptr, [&created](QObject* sender) { created = sender; });
    EXPECT_EQ(created, &none);
    useTestServer(); // too late for the component made before
    // No server configured is no outage: every call reports it.
    EXPECT_EQ(none.nq("SELECT 1"), -1);
    EXPECT_EQ(none.nq("SELECT 1"), -1);
    // Two calls give two equal records. An outage of a configured server is different: there,
    // repeated failures give one record until a call succeeds again.
    EXPECT_EQ(log.texts(), QStringList(2, "ERROR SELECT 1 = No database server is configured"));

    // The rows are a port where nothing answers, a wrong password, and the socket path in place of
    // host and port. An empty message marks the row that must connect.
    struct Case {
        QString server;
        QString password;
        QString message;
    } cases[] = {
        {QStringLiteral("127.0.0.1:%1").arg(freePort()), dbServer().password, "Can't connect to server on '127.0.0.1'"},
        {dbServer().server(), dbServer().password + "x", "Access denied for user 'vorn'@"},
        {dbServer().socket, dbServer().password, {}},
    };
    for (const Case& c : cases) {
        log.clear();
        // The values have to be set before the component is constructed, as it takes them at that
        // moment and ignores later changes.
        setVorndbServer(c.server);
        setVorndbPassword(c.password);
        tVorndb db;
        const int count = db.nq("SELECT * FROM nq_items");
        if (c.message.isEmpty()) {
            EXPECT_EQ(count, 3) << qPrintable(c.server);
            continue;
        }
        EXPECT_EQ(count, -1) << qPrintable(c.server);
        ASSERT_EQ(log.texts().size(), 1);
        EXPECT_TRUE(log.texts().first().startsWith("ERROR SELECT * FROM nq_items = " + c.message))
            << qPrintable(log.texts().first());
    }
    for (const QString& text : log.texts())
        EXPECT_FALSE(text.contains(dbServer().password));
}

TEST_F(VornDbTest, TheConnectionBelongsToTheThreadThatFirstUsedIt)
{
    LogCapture log;
    tVorndb db;
    ASSERT_EQ(db.nq("SELECT * FROM nq_items"), 3);
    int other = 0;
    // Joining at once makes it sound to read the plain int afterwards, and keeps the two threads
    // from using the component at the same time.
    std::thread([&] { other = db.nq("SELECT * FROM nq_items"); }).join();
    EXPECT_EQ(other, -1);
    EXPECT_EQ(log.texts(), QStringList{"ERROR SELECT * FROM nq_items = The connection belongs to another thread"});
    // Let go, the next use makes a connection of the using thread.
    db.closeConnection();
    // This thread makes the connection and therefore also closes it before it ends. The component
    // itself is destroyed later on the test's thread, which would not own that connection.
    std::thread([&] {
        other = db.nq("SELECT * FROM nq_items");
        db.closeConnection();
    }).join();
    EXPECT_EQ(other, 3);
}

TEST_F(VornDbTest, ColumnTypesMapOntoFieldTypes)
{
    sql({"DROP TABLE IF EXISTS type_map",
        "CREATE TABLE type_map (a_bool TINYINT(1), a_tiny TINYINT, a_utiny TINYINT UNSIGNED, a_small SMALLINT,"
        " a_usmall SMALLINT UNSIGNED, a_medium MEDIUMINT, a_int INT, a_uint INT UNSIGNED,"
        " a_auto INT AUTO_INCREMENT PRIMARY KEY, a_big BIGINT, a_float FLOAT, a_double DOUBLE,"
        " a_dec DECIMAL(10,2), a_dec18 DECIMAL(18,2), a_dec19 DECIMAL(19,2), a_wide_dec DECIMAL(30,2),"
        " a_int18 DECIMAL(18,0), a_int19 DECIMAL(19,0), a_date DATE, a_time TIME, a_datetime DATETIME,"
        " a_stamp TIMESTAMP NULL, a_year YEAR, a_char CHAR(3), a_varchar VARCHAR(10), a_enum ENUM('x','y'),"
        " a_text TEXT, a_json JSON, a_blob BLOB, a_binary BINARY(4), a_varbinary VARBINARY(8), a_bit BIT(8),"
        " a_bin_char CHAR(3) COLLATE utf8mb4_bin, a_bin_varchar VARCHAR(10) COLLATE utf8mb4_bin,"
        " a_bin_text TEXT COLLATE utf8mb4_bin)"});
    // The rows stand in the order of the table's columns, as the loop below pairs them by index.
    // For decimals the total number of digits decides, not the scale: DECIMAL(18,2) is still
    // ftBCD, while DECIMAL(19,2) and DECIMAL(19,0) are ftFMTBcd.
    const struct {
        const char* column;
        TFieldType type;
    } expected[] = {
        {"a_bool", ftBoolean},
        {"a_tiny", ftShortint},
        {"a_utiny", ftByte},
        {"a_small", ftSmallint},
        {"a_usmall", ftWord},
        {"a_medium", ftInteger},
        {"a_int", ftInteger},
        {"a_uint", ftLongWord},
        {"a_auto", ftAutoInc},
        {"a_big", ftLargeint},
        {"a_float", ftSingle},
        {"a_double", ftFloat},
        {"a_dec", ftBCD},
        {"a_dec18", ftBCD},
        {"a_dec19", ftFMTBcd},
        {"a_wide_dec", ftFMTBcd},
        {"a_int18", ftBCD}, // no decimal point: 18 digits and the sign
        {"a_int19", ftFMTBcd},
        {"a_date", ftDate},
        {"a_time", ftTime},
        {"a_datetime", ftDateTime},
        {"a_stamp", ftTimeStamp},
        {"a_year", ftSmallint},
        {"a_char", ftWideString},
        {"a_varchar", ftWideString},
        {"a_enum", ftWideString},
        {"a_text", ftWideMemo},
        {"a_json", ftWideMemo},
        {"a_blob", ftBlob},
        {"a_binary", ftBytes},
        {"a_varbinary", ftVarBytes},
        {"a_bit", ftBytes},
        // Text with a binary collation is text; only the binary character set makes bytes.
        {"a_bin_char", ftWideString},
        {"a_bin_varchar", ftWideString},
        {"a_bin_text", ftWideMemo},
    };
    // The enumerators' numbers are pinned as well as the mapping; a new enumerator put in before
    // one of these two would shift it and fail here.
    EXPECT_EQ(int(ftSingle), 51);
    EXPECT_EQ(int(ftBlob), 15);
    tVorndb db;
    // The table is empty, so the field types have to come from the description of the result and
    // not from any row.
    ASSERT_EQ(db.nq("SELECT * FROM type_map"), 0);
    const std::vector<TDBField> fields = fieldDefs(*db.q());
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(fields.size(), std::size(expected));
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].name, QString::fromLatin1(expected[i].column));
        EXPECT_EQ(fields[i].type, expected[i].type) << expected[i].column;
    }
}

TEST_F(VornDbTest, OneStatementPerCall)
{
    LogCapture log;
    // The table exists only to be dropped by the second half of a text. As long as it still counts
    // one row, that half did not run.
    sql({"DROP TABLE IF EXISTS victim", "CREATE TABLE victim (v INT)", "INSERT INTO victim VALUES (1)"});
    // Qt's MariaDB name for the driver is the same driver.
    for (const QString& driver : {QStringLiteral("MySQL"), QStringLiteral("QMARIADB")}) {
        SCOPED_TRACE(driver.toStdString());
        // Set before the component is made, so that each pass really opens its connection under
        // this driver name.
        setVorndbDriver(driver);
        tVorndb db;
        for (const QString& text : {QStringLiteral("SELECT * FROM nq_items; DROP TABLE victim"),
                 QStringLiteral("SELECT * FROM nq_items WHERE 1=1;DROP TABLE victim"),
                 QStringLiteral("SELECT 1; SELECT 2")}) {
            log.clear();
            // The server refuses the whole text as a syntax error, so the first statement does not
            // run either and the result is -1 instead of 3.
            EXPECT_EQ(db.nq(text), -1) << qPrintable(text);
            ASSERT_EQ(log.texts().size(), 1) << qPrintable(text);
            EXPECT_TRUE(log.texts().first().startsWith(QStringLiteral("ERROR ") + text + QStringLiteral(" = You have an error")))
                << qPrintable(log.texts().first());
            // Asked through the helper and not through the component under test, so the answer
            // does not depend on the state its failed call left.
            EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM victim"), QStringLiteral("1"));
        }
        // The same connection goes on serving single statements.
        EXPECT_EQ(db.nq("SELECT * FROM nq_items"), 3);
    }
}

TEST_F(VornDbTest, AServerRestartOrOutageIsSurvived)
{
    LogCapture log;
    tVorndb db;
    ASSERT_EQ(db.nq("SELECT * FROM nq_items"), 3);

    // Restarted between two calls: the next call works on a new connection, nothing is reported,
    // and the new connection also runs one statement per call.
    ASSERT_TRUE(serverDown());
    ASSERT_TRUE(serverUp());
    // The fourth row is added after the restart, so a count of 4 shows that the answer was read
    // from the restarted server.
    sql({"INSERT INTO nq_items VALUES (4,'d')"});
    EXPECT_EQ(db.nq("SELECT * FROM nq_items"), 4);
    EXPECT_TRUE(log.texts().isEmpty()) << qPrintable(log.texts().join(u'|'));
    EXPECT_EQ(db.nq("SELECT 1; SELECT 2"), -1);
    log.clear();

    // An outage: reported once however many calls fail, then served again.
    ASSERT_TRUE(serverDown());
    // Three failing calls have to leave one record. The log was cleared just before, so its size
    // counts this outage alone.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(db.nq("SELECT * FROM nq_items"), -1);
    EXPECT_EQ(log.texts().size(), 1) << qPrintable(log.texts().join(u'|'));
    ASSERT_TRUE(serverUp());
    // Served again with no rows: the next outage is another one, reported once more.
    EXPECT_EQ(db.nq("SELECT * FROM nq_items WHERE id > 99"), 0);
    ASSERT_TRUE(serverDown());
    EXPECT_EQ(db.nq("SELECT * FROM nq_items"), -1);
    // One record for each of the two outages. The successful call between them is what makes the
    // second one count as new.
    EXPECT_EQ(log.texts().size(), 2) << qPrintable(log.texts().join(u'|'));
    ASSERT_TRUE(serverUp());
    sql({"INSERT INTO nq_items VALUES (5,'e')"});
    EXPECT_EQ(db.nq("SELECT * FROM nq_items"), 5);
    EXPECT_EQ(log.texts().size(), 2);

    // A statement that writes is not run twice when the connection broke under it: it fails, and
    // the next call has a new connection.
    ASSERT_TRUE(serverDown());
    ASSERT_TRUE(serverUp());
    log.clear();
    EXPECT_EQ(db.nq("INSERT INTO nq_items VALUES (6,'f')"), -1);
    // Five rows are the three from SetUp and the ids 4 and 5. The refused INSERT must not have
    // added the sixth.
    EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM nq_items"), QStringLiteral("5"));
    // The id is the primary key, so if the first attempt had reached the table after all, this one
    // would fail as a duplicate instead of returning 0.
    EXPECT_EQ(db.nq("INSERT INTO nq_items VALUES (6,'f')"), 0);
    EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM nq_items"), QStringLiteral("6"));
}

TEST_F(VornDbTest, ConnectionValuesFromTheEnvironment)
{
    vorndbClear();
    // Each variable is paired with the getter that must return its text. The password has a space
    // in it, which has to come through unchanged.
    const struct {
        const char* name;
        const char* value;
        QString (*get)();
    } vars[] = {{"VORN_DB_SERVER", "/run/db.sock", vorndbServer}, {"VORN_DB_USER", "reader", vorndbUsername},
        {"VORN_DB_PASSWORD", "p w", vorndbPassword}, {"VORN_DB_DATABASE", "shop", vorndbDatabase}};
    for (const auto& v : vars)
        qputenv(v.name, v.value);
    vorndbFromEnvironment();
    for (const auto& v : vars) {
        EXPECT_EQ(v.get(), QString::fromLatin1(v.value)) << v.name;
        // Unset as soon as it is compared: the second vorndbFromEnvironment() below needs them
        // absent, and later tests in this process must not find them.
        qunsetenv(v.name);
    }
    EXPECT_EQ(vorndbDriver(), QStringLiteral("MySQL"));
    // Unset variables leave the values as they are.
    setVorndbServer("kept");
    vorndbFromEnvironment();
    EXPECT_EQ(vorndbServer(), QStringLiteral("kept"));
}
