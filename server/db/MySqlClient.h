#pragma once

// What the database component needs from the MariaDB client library beneath Qt's QMYSQL driver.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <vector>

namespace vorn {

// The character set number of a column whose bytes are no text.
constexpr int kBinaryCharset = 63;

// Makes the open MySQL connection db run one statement per call (a text with a second statement
// fails with a syntax error). False, with the reason in error, when it cannot be done; a
// connection of another driver is left alone and answers true.
bool singleStatementsOnly(const QSqlDatabase& db, QString& error);

// The character set number of each column of q's current result; empty when the driver does not
// tell.
std::vector<int> columnCharsets(const QSqlQuery& q);

// The server went away or the connection broke (2006, 2013): the connection is of no further use.
bool isLostConnection(const QSqlError& e);
// The server cannot be reached at all: a lost connection, or no connection could be made (2002,
// 2003).
bool isServerUnreachable(const QSqlError& e);

} // namespace vorn
