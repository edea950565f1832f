#include "DbSupport.h"

#include "server/db/VornDb.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace vorn::test {

const DbServer& dbServer()
{
    static const DbServer server = [] {
        DbServer s;
        QFile file(qEnvironmentVariable("VORN_DB_ENV_FILE"));
        if (!file.open(QIODevice::ReadOnly))
            return s;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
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

void sql(const QStringList& statements)
{
    static const QString name = QStringLiteral("test-admin");
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    if (!db.isOpen()) {
        const DbServer& s = dbServer();
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.database);
        ASSERT_TRUE(db.open()) << qPrintable(db.lastError().text());
    }
    QSqlQuery q(db);
    for (const QString& statement : statements)
        ASSERT_TRUE(q.exec(statement)) << qPrintable(statement + u' ' + q.lastError().text());
}

} // namespace vorn::test
