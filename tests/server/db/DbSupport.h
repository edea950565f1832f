#pragma once

// The private MariaDB server the test command started, and a connection of the test's own to
// prepare tables.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace vorn::test {

struct DbServer {
    QString host;
    int port = 0;
    QString socket;
    QString user;
    QString password;
    QString database;

    // "127.0.0.1:port"
    QString server() const { return host + u':' + QString::number(port); }
};

// The values the fixture wrote (file named by VORN_DB_ENV_FILE); empty when there is none.
const DbServer& dbServer();

// Sets the connection values of the database component to the test server.
void useTestServer();

// Runs statements on the test's own connection (made on first use, main thread); fails the test
// on an error.
void sql(const QStringList& statements);
// The first column of the first row of a query on the test's own connection; empty on an error.
QString sqlValue(const QString& query);

// Stops the test server, keeping its data (an outage), and starts it again on the same address.
// The test's own connection is made anew afterwards.
bool serverDown();
bool serverUp();

} // namespace vorn::test
