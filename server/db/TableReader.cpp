/*
 * Polls a database table on a loop thread and keeps its rows in memory for other threads to read.
 * A pass goes from Work through statement and nq to readRows, which turns a result row into a
 * TDBRow of name=value lines, with a JSON object if asked for, and stores it under its key.
 * m_rowsLock guards the rows, the settings and the published JSON array; the getters return copies
 * or shared pointers, so callers hold no lock. init has to come before the first pass, because it
 * makes the connection object. The registry lets code find a reader by name.
 */
#include "TableReader.h"

#include "MySqlClient.h"

#include "core/DateTimeText.h"
#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/RtlErrors.h"
#include "core/TextCodec.h"
#include "core/ValueTypes.h"
#include "logging/LogTest.h"

#include <QDateTime>
#include <QSqlField>
#include <QSqlRecord>

#include <mutex>

namespace vorn {

namespace {

// A column of a type not listed, such as ftBlob or ftBytes, is logged and left out of the row. A
// type added here also needs a look at valueText, whose default branch decodes bytes and otherwise
// relies on QVariant::toString.
bool readable(TFieldType t)
{
    switch (t) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
    case ftMemo:
    case ftWideString:
    case ftLargeint:
    case ftWideMemo:
    case ftSingle:
        return true;
    default:
        return false;
    }
}

// The text of a column value: empty for null, "True"/"False" for Booleans, numbers and dates with
// the process's format settings.
QString valueText(const QVariant& v, TFieldType type)
{
    if (!v.isValid() || v.isNull())
        return QString();
    const FormatSettings& fs = formatSettings();
    switch (type) {
    case ftBoolean:
        return v.toLongLong() != 0 ? QStringLiteral("True") : QStringLiteral("False");
    case ftFloat:
        return floatToText(v.toDouble());
    case ftSingle: {
        // A single-precision value has seven significant digits.
        const double rounded = QString::number(double(v.toFloat()), 'g', 7).toDouble();
        // Widened to double, a single-precision 0.1 reads 0.10000000149; written with seven digits
        // and parsed again it is 0.1, and that is what the text shows.
        return floatToText(rounded);
    }
    case ftDate:
        if (v.metaType().id() == QMetaType::QDate && v.toDate().isValid())
            return FormatDateTime(fs.shortDateFormat, fromQDate(v.toDate()), fs);
        // A value that is no valid QDate drops to the plain toString at the end, as the time and
        // date-time cases do.
        break;
    case ftTime: {
        // The driver hands TIME over as text, since it may pass 24 hours; a time of day is shown
        // in the long time format.
        const QTime t = v.metaType().id() == QMetaType::QTime
            ? v.toTime()
            : QTime::fromString(
                v.toString(), v.toString().contains(u'.') ? QStringLiteral("HH:mm:ss.z") : QStringLiteral("HH:mm:ss"));
        // 25:00:00 is no valid QTime, so it skips this branch and is returned in the driver's own
        // spelling.
        if (t.isValid())
            return FormatDateTime(fs.longTimeFormat, fromQTime(t), fs);
        break;
    }
    case ftDateTime:
        if (v.metaType().id() == QMetaType::QDateTime && v.toDateTime().isValid())
            return DateTimeToStr(fromQDateTime(v.toDateTime()), fs);
        break;
    default:
        // Text with a binary collation comes as bytes.
        if (v.metaType().id() == QMetaType::QByteArray)
            return decodeText(v.toByteArray());
        break;
    }
    return v.toString();
}

bool strToBool(const QString& text)
{
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (ok)
        return d != 0;
    throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

int strToInt(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// A column name as it goes into the statement: enclosed in backticks (inner ones doubled) when it
// holds a blank, a control character, a comma, a double quote or a backtick.
QString columnText(const QString& name)
{
    bool quote = false;
    for (QChar c : name)
        if (c == u' ' || c.unicode() < 32 || c.unicode() == 127 || c == u',' || c == u'"' || c == u'`')
            quote = true;
    // A comma left unquoted would split the name into two columns. COUNT(id) holds none of the
    // listed characters, so it goes in unchanged and the server reads it as an expression.
    if (!quote)
        return name;
    return u'`' + QString(name).replace(QLatin1String("`"), QLatin1String("``")) + u'`';
}

} // namespace

std::vector<TDBField> fieldDefs(const QSqlQuery& q)
{
    const QSqlRecord record = q.record();
    const std::vector<int> charsets = columnCharsets(q);
    std::vector<TDBField> fields;
    fields.reserve(size_t(record.count()));
    for (int i = 0; i < record.count(); ++i) {
        // The list is empty when the driver gives no character sets; -1 then tells fieldTypeOf
        // that the set is unknown.
        const int charset = size_t(i) < charsets.size() ? charsets[size_t(i)] : -1;
        fields.push_back(TDBField{record.fieldName(i), fieldTypeOf(record.field(i), charset)});
    }
    return fields;
}

// ---- TDBRow

TDBRow::TDBRow(bool aDoJson) : doJson(aDoJson)
{
    if (doJson)
        JsonObject = std::make_shared<TJSONObject>();
}

// Works out the column types for this one row. A loop over a result does that once and uses the
// constructor below, as readRows does.
TDBRow::TDBRow(const QSqlQuery& q, bool aDoJson, const QString& atn) : TDBRow(q, fieldDefs(q), aDoJson, atn)
{
}

TDBRow::TDBRow(const QSqlQuery& q, const std::vector<TDBField>& fields, bool aDoJson, const QString& atn)
    : TDBRow(aDoJson)
{
    tn = atn;
    read(q, fields);
}

tLogTest* TDBRow::ostel()
{
    static tLogTest* const logger = ostelCFG(QStringLiteral("TDBRow"));
    return logger;
}

// The try block sits inside the loop, so a field that fails costs that field and not the row. The
// text line is appended before the JSON conversion: if the conversion throws, values still has the
// field while JsonObject lacks it.
void TDBRow::read(const QSqlQuery& q, const std::vector<TDBField>& fields)
{
    values.reserve(qsizetype(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        const TDBField& f = fields[i];
        try {
            if (!readable(f.type)) {
                ostel()->error(tn + QStringLiteral(" Cannot read field ") + f.name, int(f.type), vornError);
                continue;
            }
            const QString text = valueText(q.value(int(i)), f.type);
            values.append(f.name + u'=' + text);
            if (!doJson)
                continue;
            // Booleans, ftInteger and ftAutoInc get a JSON type of their own; the rest, ftLargeint
            // and ftFloat included, go in as strings. A null integer has empty text and gets no
            // pair, whereas a null string column becomes an empty string.
            if (f.type == ftBoolean)
                JsonObject->AddPair(f.name, std::make_unique<TJSONBool>(strToBool(text)));
            else if (f.type == ftInteger || f.type == ftAutoInc) {
                if (!text.isEmpty())
                    JsonObject->AddPair(f.name, std::make_unique<TJSONNumber>(strToInt(text)));
            } else
                JsonObject->AddPair(f.name, std::make_unique<TJSONString>(text));
        } catch (const std::exception& e) {
            ostel()->error(QStringLiteral("tdbrow.create - field skipped"), exceptionMessage(e), vornError);
        }
    }
}

// The first matching line wins, and letter case does not matter. For s = "id" and the line "ID=7",
// the character at index 2 is '=' and the two before it match, so the result is "7". Checking for
// '=' at that place keeps "id" from matching "idx=7". A missing field and a null one both give an
// empty string.
QString TDBRow::Get(const QString& s) const
{
    for (const QString& line : values) {
        if (line.size() > s.size() && line.at(s.size()) == u'='
            && QStringView(line).left(s.size()).compare(s, Qt::CaseInsensitive) == 0)
            return line.mid(s.size() + 1);
    }
    return QString();
}

// ---- tTableReader

tTableReader::~tTableReader()
{
    // The join comes first: a pass still running uses the members of this object, and its
    // registerName could put the reader back into the registry after remove.
    tVornthread::stopAndJoin();
    TableReaders().remove(this);
}

void tTableReader::init()
{
    TVornLoopThread::init();
    // The lock is taken after the base class's init and covers the reset as a whole. Clearing
    // m_fields means that columns chosen before init are forgotten and the statement selects all
    // columns again.
    std::unique_lock lock(m_rowsLock);
    m_rows.clear();
    m_rowsL.clear();
    m_fields.clear();
    m_db = std::make_unique<tVorndb>();
}

void tTableReader::Execute()
{
    try {
        TVornLoopThread::Execute();
    } catch (...) {
        if (m_db)
            m_db->closeConnection();
        throw;
    }
    // The connection belongs to this thread: it goes with it.
    if (m_db)
        m_db->closeConnection();
}

QString tTableReader::tn() const
{
    std::shared_lock lock(m_rowsLock);
    return m_tn;
}

void tTableReader::settn(const QString& value)
{
    std::unique_lock lock(m_rowsLock);
    m_tn = value;
}

QString tTableReader::kf() const
{
    std::shared_lock lock(m_rowsLock);
    return m_kf;
}

void tTableReader::setkf(const QString& value)
{
    std::unique_lock lock(m_rowsLock);
    m_kf = value;
}

QString tTableReader::Query() const
{
    std::shared_lock lock(m_rowsLock);
    return m_query;
}

void tTableReader::setQuery(const QString& value)
{
    std::unique_lock lock(m_rowsLock);
    m_query = value;
}

bool tTableReader::AllFields() const
{
    std::shared_lock lock(m_rowsLock);
    return m_fields.isEmpty();
}

void tTableReader::setAllFields(bool value)
{
    // "All fields" is the state of an empty column list, so false has nothing to set; naming a
    // column with AddField is what ends that state.
    if (!value)
        return;
    std::unique_lock lock(m_rowsLock);
    m_fields.clear();
}

void tTableReader::AddField(const QString& afield)
{
    std::unique_lock lock(m_rowsLock);
    auto less = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    // The binary search relies on m_fields staying sorted without regard to case, so names must
    // enter the list through here. With "id" present, adding "ID" finds it and changes nothing;
    // the first spelling stays.
    auto at = std::lower_bound(m_fields.begin(), m_fields.end(), afield, less);
    if (at != m_fields.end() && at->compare(afield, Qt::CaseInsensitive) == 0)
        return;
    m_fields.insert(at, afield);
}

QStringList tTableReader::Fields() const
{
    std::shared_lock lock(m_rowsLock);
    return m_fields;
}

void tTableReader::setFields(const QStringList& value)
{
    {
        // The inner scope releases the lock before the loop, because AddField takes the same lock
        // and would block on it forever.
        std::unique_lock lock(m_rowsLock);
        m_fields.clear();
    }
    for (const QString& f : value)
        AddField(f);
}

QVariantMap tTableReader::RowsMap() const
{
    std::shared_lock lock(m_rowsLock);
    QVariantMap out;
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
        out.insert(it.key(), it->values);
    return out;
}

QVariantList tTableReader::RowsLList() const
{
    std::shared_lock lock(m_rowsLock);
    QVariantList out;
    for (const TDBRow& row : m_rowsL)
        out.append(row.values);
    return out;
}

QString tTableReader::JsonArrayText() const
{
    const std::shared_ptr<const TJSONArray> array = JsonArray();
    return array ? array->ToJSON() : QString();
}

TMethod tTableReader::onAfterFirstRunMethod() const
{
    std::shared_lock lock(m_rowsLock);
    return m_onAfterFirstRun;
}

void tTableReader::setOnAfterFirstRunMethod(const TMethod& value)
{
    std::unique_lock lock(m_rowsLock);
    m_onAfterFirstRun = value;
}

TMethod tTableReader::onAfterEveryRunMethod() const
{
    std::shared_lock lock(m_rowsLock);
    return m_onAfterEveryRun;
}

void tTableReader::setOnAfterEveryRunMethod(const TMethod& value)
{
    std::unique_lock lock(m_rowsLock);
    m_onAfterEveryRun = value;
}

QString tTableReader::statement() const
{
    // One lock over columns, table and query keeps a setter from changing one of them halfway
    // through the text. With the fields id and name, the table t and the query "WHERE id > 5", the
    // result is: SELECT id,name FROM t WHERE id > 5.
    std::shared_lock lock(m_rowsLock);
    QString columns;
    if (m_fields.isEmpty()) {
        columns = QStringLiteral("*");
    } else {
        for (const QString& f : m_fields) {
            if (!columns.isEmpty())
                columns += u',';
            columns += columnText(f);
        }
    }
    QString s = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM ") + m_tn;
    if (!m_query.isEmpty())
        s += u' ' + m_query;
    return s;
}

QSqlQuery* tTableReader::q()
{
    if (!m_db) {
        ostel(this)->error(QVariant(QStringLiteral(" ttablereader.getQ mydb is nil")), vornError);
        return nullptr;
    }
    return m_db->q();
}

// Answers the count from run, or a negative number when there is no query object or the statement
// failed. q() logs a missing connection object itself, and a failure that run counts as a repeated
// outage is not logged again, so a server that stays down does not fill the log on every pass.
int tTableReader::nq(const QString& asql)
{
    if (!q())
        return -1;
    QString error;
    const int count = m_db->run(asql, error);
    if (count < 0 && !m_db->repeatedOutage())
        ostel(this)->error(asql, error, vornError);
    return count;
}

void tTableReader::registerName()
{
    TableReaders().add(tn(), this);
}

void tTableReader::readRows()
{
    QSqlQuery* query = q();
    if (!query)
        return;
    // The settings are read once, so a setter called during the fetch takes effect with the next
    // pass and does not mix two key fields or tables in this one.
    const bool json = doJson();
    const QString table = tn();
    const QString keyField = kf();
    const std::vector<TDBField> fields = fieldDefs(*query);
    std::shared_ptr<TJSONArray> array = json ? std::make_shared<TJSONArray>() : nullptr;
    int number = 0;
    while (query->next()) {
        TDBRow row(*query, fields, json, table);
        QString key = keyField.isEmpty() ? QString() : row.Get(keyField);
        // A row without a key value goes under its position, counted from 0 over all rows of the
        // pass: the keys a, empty, b are stored as a, 1, b.
        if (key.isEmpty())
            key = QString::number(number);
        row.Key = key;
        if (json && row.JsonObject) {
            // The pass's array owns the object; the row shares the array.
            auto owned = std::make_unique<TJSONObject>();
            // A shared_ptr cannot give up its object, so the pairs move into a new one that the
            // array can own. The row's pointer is then built on the array's reference count: it
            // points to the object and keeps the whole array alive.
            owned->setPairs(row.JsonObject->takePairs());
            TJSONObject* raw = owned.get();
            array->Add(std::move(owned));
            row.JsonObject = std::shared_ptr<TJSONObject>(array, raw);
        }
        {
            // Locked for one row at a time, so readers do not wait for the whole fetch; in the
            // meantime they can see new rows beside those of the previous pass. A key already
            // present, from an earlier pass or a duplicate in this one, gets the later values.
            std::unique_lock lock(m_rowsLock);
            auto it = m_rows.find(key);
            if (it != m_rows.end()) {
                it->values = std::move(row.values);
                it->JsonObject = std::move(row.JsonObject);
            } else {
                m_rows.insert(key, std::move(row));
            }
        }
        ++number;
    }
    // The array is published after the loop, so JsonArray does not hand out one that is still
    // being filled.
    std::unique_lock lock(m_rowsLock);
    if (json)
        m_jsonArray = std::move(array); // an earlier array lives on while rows still share it
    // Counts the keys held in the map, not the rows fetched: two rows with the same key count
    // once.
    m_lastCount.store(int(m_rows.size()));
}

void tTableReader::Work()
{
    TVornLoopThread::Work();
    if (kill())
        return;
    m_working.store(true, std::memory_order_release);
    try {
        // Repeated on each pass without harm, since add returns the existing entry of a reader it
        // already knows.
        registerName();
        const int count = nq(statement());
        if (count > 0)
            readRows();
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("ttablereader.work"), exceptionMessage(e), vornError);
    }
    m_working.store(false, std::memory_order_release);
    // Reached after a failed or empty query too, with the rows of earlier passes still in place,
    // so being called does not prove that new data came.
    GotData();
    if (LoopCount() == 1) {
        ostel(this)->Send(QVariant(QStringLiteral("TableReader live ") + tn()), vornNormal);
        // The handler is copied out by its getter and m_rowsLock is free again when it runs, so it
        // may call Get, Rows or the setters. On the first pass this notification comes before the
        // one for every run.
        raiseNotify(onAfterFirstRun, onAfterFirstRunMethod(), this);
    }
    raiseNotify(onAfterEveryRun, onAfterEveryRunMethod(), this);
}

std::optional<TDBRow> tTableReader::Get(const QString& akey) const
{
    std::shared_lock lock(m_rowsLock);
    auto it = m_rows.constFind(akey);
    if (it == m_rows.constEnd())
        return std::nullopt;
    return *it;
}

std::unique_ptr<TStringList> tTableReader::GetList(const QString& akey) const
{
    std::shared_lock lock(m_rowsLock);
    auto it = m_rows.constFind(akey);
    if (it == m_rows.constEnd())
        return nullptr;
    auto list = std::make_unique<TStringList>();
    list->setItems(it->values);
    return list;
}

QHash<QString, TDBRow> tTableReader::Rows() const
{
    std::shared_lock lock(m_rowsLock);
    // The copy is a cheap shared one; the next write in readRows detaches m_rows, so the caller's
    // snapshot keeps its rows.
    return m_rows;
}

std::shared_ptr<const TJSONArray> tTableReader::JsonArray() const
{
    std::shared_lock lock(m_rowsLock);
    return m_jsonArray;
}

// ---- TableReaders

QString TableReadersRegistry::add(const QString& tn, tTableReader* reader)
{
    std::lock_guard lock(m_lock);
    // A reader keeps the entry it took, even when a lower name has come free since.
    for (auto it = m_readers.constBegin(); it != m_readers.constEnd(); ++it)
        if (it.value() == reader)
            return it.key();
    // Tries tn, then tn1, tn2 and so on until a name is free: a second reader of "users" is
    // entered as "users1", and the caller learns the name from the result.
    for (int n = 0;; ++n) {
        const QString name = n == 0 ? tn : tn + QString::number(n);
        auto it = m_readers.constFind(name);
        if (it == m_readers.constEnd()) {
            m_readers.insert(name, reader);
            return name;
        }
        if (it.value() == reader)
            return name;
    }
}

void TableReadersRegistry::remove(tTableReader* reader)
{
    std::lock_guard lock(m_lock);
    // Searches by reader and not by name, because the entry may carry a number and the reader's
    // table name may have changed since it was added.
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if (it.value() == reader)
            it = m_readers.erase(it);
        else
            ++it;
    }
}

// Null for an unknown name. The lock covers the lookup alone, so the caller must see to it that
// the reader outlives its use of the pointer.
tTableReader* TableReadersRegistry::find(const QString& name) const
{
    std::lock_guard lock(m_lock);
    return m_readers.value(name);
}

QStringList TableReadersRegistry::names() const
{
    std::lock_guard lock(m_lock);
    return m_readers.keys();
}

int TableReadersRegistry::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_readers.size());
}

// Since the registry is not destroyed at exit, a reader with static lifetime can still remove
// itself in its destructor.
TableReadersRegistry& TableReaders()
{
    static TableReadersRegistry* registry = new TableReadersRegistry; // lives to the end of the process
    return *registry;
}

} // namespace vorn
