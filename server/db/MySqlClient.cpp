/*
 * Reaches through Qt's driver and result handles to the MySQL client structures beneath them, to
 * turn off multiple statements and to read column character sets, and sorts SQL errors by native
 * code. Both uses of a handle go through one cast that first checks the type name, so another
 * driver's handle gives null instead of a wrongly typed pointer. The error tests compare numbers
 * and do not look at message text.
 */
#include "MySqlClient.h"

#include <QSqlDriver>
#include <QSqlResult>
#include <QVariant>

#include <errmsg.h>
#include <mysql.h>

namespace vorn {

namespace {

// The pointer inside a driver handle of one of the given type names (the typedef's or the
// struct's), or null.
template <class T>
T* handleOf(const QVariant& v, const char* typeName, const char* structName)
{
    if (!v.isValid() || (qstrcmp(v.typeName(), typeName) != 0 && qstrcmp(v.typeName(), structName) != 0))
        return nullptr;
    // The variant holds the pointer itself, so constData() is the address of that pointer and is
    // dereferenced once.
    return *static_cast<T* const*>(v.constData());
}

bool isMySqlDriver(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String("QMYSQL") || db.driverName() == QLatin1String("QMARIADB");
}

// An error code that is no number, the empty one included, becomes 0, which equals none of the
// client codes compared below.
int nativeCode(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? code : 0;
}

} // namespace

bool singleStatementsOnly(const QSqlDatabase& db, QString& error)
{
    if (!isMySqlDriver(db))
        return true;
    MYSQL* mysql = db.driver() ? handleOf<MYSQL>(db.driver()->handle(), "MYSQL*", "st_mysql*") : nullptr;
    if (!mysql) {
        error = QStringLiteral("Cannot reach the MySQL connection to turn off multiple statements");
        return false;
    }
    if (mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
        error = QStringLiteral("Cannot turn off multiple statements: ") + QString::fromUtf8(mysql_error(mysql));
        return false;
    }
    return true;
}

std::vector<int> columnCharsets(const QSqlQuery& q)
{
    std::vector<int> charsets;
    const QSqlResult* result = q.result();
    if (!result)
        return charsets;
    MYSQL_RES* res = handleOf<MYSQL_RES>(result->handle(), "MYSQL_RES*", "st_mysql_res*");
    if (!res)
        return charsets;
    const unsigned int n = mysql_num_fields(res);
    charsets.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
        const MYSQL_FIELD* f = mysql_fetch_field_direct(res, i);
        // A column without a description counts as binary; for byte values fieldTypeOf treats that
        // like an unknown character set.
        charsets.push_back(f ? int(f->charsetnr) : kBinaryCharset);
    }
    return charsets;
}

bool isLostConnection(const QSqlError& e)
{
    const int code = nativeCode(e);
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST;
}

bool isServerUnreachable(const QSqlError& e)
{
    const int code = nativeCode(e);
    return isLostConnection(e) || code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR;
}

} // namespace vorn
