#pragma once

#include "logapp/VornThread.h"
#include "rtl/TComponent.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>
#include <thread>

namespace vorn {

// The connection values. Nothing sets them by itself: the program takes them from its
// configuration (vorndbFromEnvironment), tests set them directly. The password is kept in memory
// only and never logged.
QString vorndbUsername();
QString vorndbPassword();
// The server: a host name or address, "host:port" or "[v6]:port", or the path of a unix socket.
QString vorndbServer();
QString vorndbDatabase();
// "MySQL" unless set otherwise; it stands for Qt's QMYSQL driver.
QString vorndbDriver();
void setVorndbUsername(const QString& value);
void setVorndbPassword(const QString& value);
void setVorndbServer(const QString& value);
void setVorndbDatabase(const QString& value);
void setVorndbDriver(const QString& value);
// Reads VORN_DB_SERVER, VORN_DB_USER, VORN_DB_PASSWORD and VORN_DB_DATABASE where they are set.
void vorndbFromEnvironment();
// Empties the four connection values and sets the driver back to "MySQL".
void vorndbClear();

// One database connection with one query on it. The connection is made with the values in force
// when the component is made and opens on the first query. It belongs to the thread that first
// uses it (q or nq); other threads get an error.
class tVorndb : public TComponent {
    Q_OBJECT
public:
    explicit tVorndb(TComponent* aOwner = nullptr, const TNotifyEvent& onAfterCreate = {});
    ~tVorndb() override;

    // Runs asql and answers the number of records of its result (0 for a statement without one),
    // or -1 after logging "ERROR " + asql with the failure (once per outage of the server).
    int nq(const QString& asql);

    // Runs asql; answers the record count, or -1 with the failure's text in error. Logs nothing.
    // Every connection runs one statement per call. When the server went away (restart, broken
    // connection) a new connection is made, and a statement that only reads is run once more.
    int run(const QString& asql, QString& error);
    // The last failure of run was the server still out of reach after an earlier failure had
    // already said so; callers report an outage once.
    bool repeatedOutage() const { return m_repeatedOutage; }

    // The query, made with its connection on first use by the calling thread; null on another
    // thread than that one.
    QSqlQuery* q();
    // The connection's name among Qt's connections.
    QString connectionName() const { return m_connectionName; }
    // Lets the connection go; the owning thread calls it when it is done. The next use makes a
    // new one.
    void closeConnection();

    // The event given at construction, called at its end with the component.
    TNotifyEvent onAfterCreate;

private:
    bool ensure(QString& error);
    bool open(QString& error);
    int runOnce(const QString& asql, QString& error);

    QString m_connectionName;
    QString m_user;
    QString m_password;
    QString m_server;
    QString m_database;
    QString m_driver;
    std::thread::id m_owner;
    QSqlDatabase m_c;
    std::unique_ptr<QSqlQuery> m_q;
    bool m_unreachable = false; // the last failure: the server out of reach
    bool m_outage = false; // failing since the server went out of reach
    bool m_repeatedOutage = false;
};

} // namespace vorn
