// The database service client against a real REST server with an implementation of the test's own.

#include "TestSupport.h"
#include "WireLogCapture.h"

#include "dbservice/DBService.h"
#include "dbservice/RestDB.h"
#include "persistence/taObjectList.h"
#include "serializer/VornAjo.h"
#include "server/rest/HttpDispatcher.h"
#include "server/rest/RestServer.h"
#include "server/rest/ServiceRegistry.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::rest;

namespace dbtest {

class TRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int qty MEMBER qty)
public:
    Q_INVOKABLE explicit TRow(QObject* parent = nullptr) : QObject(parent) {}
    QString name;
    int qty = 0;
};

class TRowList : public taObjectList<TRow> {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "taObjectList<DBTest.TRow>")
public:
    Q_INVOKABLE explicit TRowList(QObject* parent = nullptr) : taObjectList<TRow>(true, parent) {}
};

// Tables by name.
class TTestDBService : public IDBService {
    Q_OBJECT
public:
    Q_INVOKABLE TTestDBService() = default;
    double Sum(double A, double B) override { return A + B; }
    QString EchoString(const QString& Value) override { return Value; }
    QString GetHotTable(const QString& atable) override
    {
        if (atable == QLatin1String("rows") || atable == QLatin1String("TRow"))
            return QStringLiteral("[ { \"name\" : \"a b\", \"qty\" : 1 },\r\n  { \"name\" : \"c\", \"qty\" : 2 } ]");
        if (atable == QLatin1String("accent"))
            return QStringLiteral("[{\"name\":\"caf\u00e9\",\"$name-hl\":\"1\"}]");
        if (atable == QLatin1String("bad"))
            return QStringLiteral("this is not JSON");
        return QString();
    }
    QString GetHotRow(const QString&) override { return {}; }
    int GetHotTableCount(const QString&) override { return 0; }
    QVariant UpdateTable(const QString&, const QString&, const QString&) override { return {}; }
};

} // namespace dbtest

namespace {

class DBServiceClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterDBService();
        RegisterServiceType<dbtest::TTestDBService>();
        installDBServiceClient();
    }
    void SetUp() override
    {
        port = test::freePort();
        server.setBaseUrl(baseUrl());
        dispatcher.setThreadCount(2);
        server.setDispatcher(&dispatcher);
        dispatcher.Start();
    }
    void TearDown() override
    {
        dispatcher.Stop();
        setRestURI(QString());
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/demo").arg(port); }

    int port = 0;
    HttpDispatcher dispatcher;
    RestServer server;
};

TEST_F(DBServiceClient, EmptyAnswerLeavesTheListAlone)
{
    test::WireLogCapture log;
    tRestDB db(baseUrl());
    dbtest::TRowList list;
    list.add(new dbtest::TRow);
    EXPECT_EQ(db.GetHotTable("empty", &list, false), "");
    EXPECT_EQ(list.count(), 1);
    EXPECT_TRUE(log.records().contains("tRestDB|GetHotTable = empty"));
}

TEST_F(DBServiceClient, ListLoadedFromTheCompactedAnswer)
{
    tRestDB db(baseUrl());
    dbtest::TRowList list;
    list.add(new dbtest::TRow);
    EXPECT_EQ(db.GetHotTable("rows", &list, false), R"([{"name":"a b","qty":1},{"name":"c","qty":2}])");
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0)->name, "a b");
    EXPECT_EQ(list.item(1)->qty, 2);
    // Without a list: the text as received.
    EXPECT_EQ(db.GetHotTable("rows", nullptr, false),
              QStringLiteral("[ { \"name\" : \"a b\", \"qty\" : 1 },\r\n  { \"name\" : \"c\", \"qty\" : 2 } ]"));
}

TEST_F(DBServiceClient, AnnotatedAnswers)
{
    test::WireLogCapture log;
    tRestDB db(baseUrl());
    const QString s = db.GetHotTable("accent", nullptr, true);
    EXPECT_EQ(s, R"([{"name":"caf\u00E9","$name-hl":"1"}])");
    EXPECT_EQ(db.GetHotTable("bad", nullptr, true), "");
    const QStringList records = log.records();
    EXPECT_TRUE(records.contains(QStringLiteral("tRestDB|Used AJO = ") + s)) << records.join('\n').toStdString();
    EXPECT_EQ(records.filter("tRestDB|tRestDB.GetHotTable = ").size(), 1) << records.join('\n').toStdString();
}

TEST_F(DBServiceClient, FailedCallsAnswerEmpty)
{
    test::WireLogCapture log;
    tRestDB nowhere(QStringLiteral("http://127.0.0.1:%1/demo").arg(test::freePort()));
    EXPECT_EQ(nowhere.GetHotTable("rows", nullptr, false), "");
    EXPECT_EQ(log.records().filter("tRestDB|tRestDB.GetHotTable = ").size(), 1);
}

TEST_F(DBServiceClient, ManyAnnotatedCallsKeepNoRecords)
{
    tRestDB db(baseUrl());
    const int before = aJ()->infoCount();
    for (int i = 0; i < 10000; ++i)
        ASSERT_FALSE(db.GetHotTable("accent", nullptr, true).isEmpty());
    EXPECT_LE(aJ()->infoCount(), before);
}

TEST_F(DBServiceClient, LoadFromServer)
{
    test::WireLogCapture log;
    dbtest::TRowList list;
    EXPECT_EQ(list.LoadFromServer(), "");
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(log.records().filter("tRestDB|LoadFromServer = no database service address").size(), 1);

    setRestURI(baseUrl());
    EXPECT_EQ(list.LoadFromServer(), ""); // the table of the item type, TRow
    EXPECT_EQ(list.count(), 2);
    dbtest::TRowList other;
    EXPECT_EQ(other.LoadFromServerAJO("rows"), "");
    EXPECT_EQ(other.count(), 2);
}

} // namespace

#include "DBServiceClientTest.moc"
