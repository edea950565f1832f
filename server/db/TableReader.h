#pragma once

#include "FieldType.h"
#include "VornDb.h"

#include "json/JSONDocument.h"
#include "logapp/VornThread.h"
#include "rtl/TStringList.h"

#include <QHash>
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace vorn {

class tLogTest;
class tTableReader;

// One column of a result as a row reads it.
struct TDBField {
    QString name;
    TFieldType type = ftUnknown;
};

// The columns of the query's current result.
std::vector<TDBField> fieldDefs(const QSqlQuery& q);

// One record of a table: its column values as name=value lines and, with doJson, as a JSON object.
// The JSON object belongs to the JSON array of the pass that read it; the row shares that array.
class TDBRow {
public:
    // values empty; an empty JsonObject when doJson is set already.
    explicit TDBRow(bool aDoJson = false);
    // The current record of q; tn names the reader's table in the row's reports.
    TDBRow(const QSqlQuery& q, bool aDoJson, const QString& tn);
    TDBRow(const QSqlQuery& q, const std::vector<TDBField>& fields, bool aDoJson, const QString& tn);

    // The value of the line named s (letter case ignored), '' when there is none.
    QString Get(const QString& s) const;

    static tLogTest* ostel();

    QString Key;
    // One line per read column: name=value.
    QStringList values;
    int ID = 0;
    std::shared_ptr<TJSONObject> JsonObject;
    bool doJson = false;
    QString tn;

private:
    void read(const QSqlQuery& q, const std::vector<TDBField>& fields);
};

// A loop thread that reads one table on every pass and keeps its records by key. Rows are never
// removed; a record read again replaces the values of its row. Other threads may read the rows at
// any time: Get, GetList, Rows and JsonArray answer copies taken under the reader's lock.
class tTableReader : public TVornLoopThread {
    Q_OBJECT
    Q_CLASSINFO("TW", "LastCount")
    Q_PROPERTY(QString tn READ tn WRITE settn)
    Q_PROPERTY(QVariantMap Rows READ RowsMap)
    Q_PROPERTY(QString kf READ kf WRITE setkf)
    Q_PROPERTY(QVariantList RowsL READ RowsLList)
    Q_PROPERTY(bool working READ working)
    Q_PROPERTY(QStringList Fields READ Fields WRITE setFields)
    Q_PROPERTY(bool doJson READ doJson WRITE setdoJson)
    Q_PROPERTY(QString JsonArray READ JsonArrayText)
    Q_PROPERTY(QString Query READ Query WRITE setQuery)
    Q_PROPERTY(int LastCount READ LastCount)
    Q_PROPERTY(TMethod onAfterFirstRun READ onAfterFirstRunMethod WRITE setOnAfterFirstRunMethod)
    Q_PROPERTY(TMethod onAfterEveryRun READ onAfterEveryRunMethod WRITE setOnAfterEveryRunMethod)
    Q_PROPERTY(bool AllFields READ AllFields WRITE setAllFields)
public:
    using TVornLoopThread::TVornLoopThread;
    ~tTableReader() override;

    void init() override;
    void Work() override;
    // Called after every pass that got past the kill test; empty here.
    virtual void GotData() { }

    // Runs asql on q and answers the record count, or -1 after logging asql with the failure
    // (once per outage of the server).
    int nq(const QString& asql);
    // The query of the reader's database component; null without one.
    QSqlQuery* q();

    // Adds a column to read; ignored when present in any letter case.
    void AddField(const QString& afield);
    // A copy of the row under akey, or nothing.
    std::optional<TDBRow> Get(const QString& akey) const;
    // A new list (the caller's) with a copy of that row's values, or null.
    std::unique_ptr<TStringList> GetList(const QString& akey) const;
    // A copy of the rows by key.
    QHash<QString, TDBRow> Rows() const;
    // The JSON objects of the rows read in the last pass that found rows.
    std::shared_ptr<const TJSONArray> JsonArray() const;
    // The columns to read, sorted without regard to case.
    QStringList Fields() const;
    // Sets the columns to read: sorted without regard to case, repeats in any case dropped.
    void setFields(const QStringList& value);
    // The published views: the rows by key with their name=value lines; the rows of RowsL, a
    // list that nothing fills; the JSON array of the last pass as text (empty when none).
    QVariantMap RowsMap() const;
    QVariantList RowsLList() const;
    QString JsonArrayText() const;
    // The statement of the next pass.
    QString statement() const;
    // The reader's database component; null when init did not make one.
    tVorndb* myDB() const { return m_db.get(); }

    QString tn() const;
    void settn(const QString& value);
    QString kf() const;
    void setkf(const QString& value);
    bool working() const { return m_working.load(std::memory_order_acquire); }
    bool doJson() const { return m_doJson.load(); }
    void setdoJson(bool value) { m_doJson.store(value); }
    QString Query() const;
    void setQuery(const QString& value);
    int LastCount() const { return m_lastCount.load(); }
    bool AllFields() const;
    void setAllFields(bool value);

    // Called after the first pass and after every pass, as are the methods of the published
    // properties of the same names.
    TNotifyEvent onAfterFirstRun;
    TNotifyEvent onAfterEveryRun;
    TMethod onAfterFirstRunMethod() const;
    void setOnAfterFirstRunMethod(const TMethod& value);
    TMethod onAfterEveryRunMethod() const;
    void setOnAfterEveryRunMethod(const TMethod& value);

protected:
    void Execute() override;

private:
    void registerName();
    void readRows();

    mutable std::shared_mutex m_rowsLock; // rows, JSON array, settings texts, fields
    QHash<QString, TDBRow> m_rows;
    QList<TDBRow> m_rowsL; // nothing fills it
    TMethod m_onAfterFirstRun;
    TMethod m_onAfterEveryRun;
    std::shared_ptr<TJSONArray> m_jsonArray;
    QStringList m_fields;
    QString m_tn;
    QString m_kf;
    QString m_query;
    std::unique_ptr<tVorndb> m_db;
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_doJson{false};
    std::atomic<int> m_lastCount{0};
};

// The running readers by name (not owned). A reader takes one entry on its first pass and gives it
// up when it is destroyed.
class TableReadersRegistry {
public:
    tTableReader* find(const QString& name) const;
    QStringList names() const;
    int count() const;

private:
    friend class tTableReader;
    // Registers the reader under tn, or tn1, tn2, ... when another reader holds tn.
    QString add(const QString& tn, tTableReader* reader);
    void remove(tTableReader* reader);

    mutable std::mutex m_lock;
    QHash<QString, tTableReader*> m_readers;
};

TableReadersRegistry& TableReaders();

} // namespace vorn
