/*
 * Reads the test server's address and credentials once from an environment file and shares them
 * between the component under test and a separate admin connection. Statements and single-value
 * queries go through that admin connection, which is opened on demand. Stopping or starting the
 * server runs an external script and then closes the admin connection, so the next statement opens
 * it afresh.
 */
#include "DbSupport.h"

#include "server/db/VornDb.h"

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace vorn::test {

const DbServer& dbServer()
{
    // The lambda runs once, on the first call; later calls return the same object. An unreadable
    // file leaves the defaults, so port 0 marks a missing server.
    static const DbServer server = [] {
        DbServer s;
        QFile file(qEnvironmentVariable("VORN_DB_ENV_FILE"));
        if (!file.open(QIODevice::ReadOnly))
            return s;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            // Only the first equals sign splits the line, so a value may contain more: KEY=a=b
            // gives the value a=b. Lines without one are skipped.
            const qsizetype eq = line.indexOf(u'=');
            if (eq < 0)
                continue;
            const QString key = line.left(eq), value = line.mid(eq + 1);
            if (key == QLatin1String("VORN_DB_HOST"))
                s.host = value;
            else if (key == QLatin1String("VORN_DB_PORT"))
                s.port = value.toInt();
            else if (key == QLatin1String("VORN_DB_SOCKET"))
                s.socket = value;
            else if (key == QLatin1String("VORN_DB_USER"))
                s.user = value;
            else if (key == QLatin1String("VORN_DB_PASSWORD"))
                s.password = value;
            else if (key == QLatin1String("VORN_DB_DATABASE"))
                s.database = value;
        }
        return s;
    }();
    return server;
}

void useTestServer()
{
    const DbServer& s = dbServer();
    setVorndbServer(s.server());
    setVorndbUsername(s.user);
    setVorndbPassword(s.password);
    setVorndbDatabase(s.database);
    setVorndbDriver(QStringLiteral("MySQL"));
}

namespace {

const QString kAdmin = QStringLiteral("test-admin");

QSqlDatabase admin()
{
    // Passing false fetches the connection without opening it, which leaves opening to the block
    // below.
    QSqlDatabase db = QSqlDatabase::contains(kAdmin) ? QSqlDatabase::database(kAdmin, false)
                                                     : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), kAdmin);
    if (!db.isOpen()) {
        const DbServer& s = dbServer();
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.database);
        db.open();
    }
    return db;
}

bool runScript(const char* verb)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(qEnvironmentVariable("VORN_DB_SCRIPT"), {QString::fromLatin1(verb), qEnvironmentVariable("VORN_DB_ENV_FILE")});
    if (!p.waitForFinished(120000))
        return false;
    // The test's connection went with the server.
    if (QSqlDatabase::contains(kAdmin)) {
        // Closing makes isOpen() false, so the next admin() call sets the values and reconnects
        // instead of using a dead session.
        QSqlDatabase::database(kAdmin, false).close();
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

void sql(const QStringList& statements)
{
    QSqlDatabase db = admin();
    ASSERT_TRUE(db.isOpen()) << qPrintable(db.lastError().text());
    QSqlQuery q(db);
    // The first failing statement ends this function, so later ones don't run; the calling test
    // goes on.
    for (const QString& statement : statements)
        ASSERT_TRUE(q.exec(statement)) << qPrintable(statement + u' ' + q.lastError().text());
}

QString sqlValue(const QString& query)
{
    QSqlQuery q(admin());
    if (!q.exec(query) || !q.next())
        return QString();
    return q.value(0).toString();
}

bool serverDown()
{
    return runScript("down");
}

bool serverUp()
{
    return runScript("up");
}

} // namespace vorn::test
