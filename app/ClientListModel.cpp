/*
 * Feeds a flat table of clients to Qt's views from two parallel containers, one for GUID and time
 * and one for the live flags; index i means the same client in both, so each change touches both.
 * append() and remove() announce their own changes to the views, while setRow() writes silently
 * and relies on a later changed(). Cell texts are made on request by text() and are not stored.
 */
#include "ClientListModel.h"

#include "core/DateTimeText.h"

namespace vorn {

namespace {

constexpr int kColumns = 3;
constexpr int kGuidColumn = 1;
// Runs of removed rows beyond which one reset tells the views.
constexpr qsizetype kMaxRemovedRuns = 32;

} // namespace

ClientListModel::ClientListModel(QObject* parent) : QAbstractTableModel(parent)
{
}

int ClientListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Does no range check: i must lie in 0 to rowCount() - 1.
ClientListModel::Row ClientListModel::row(int i) const
{
    const Stored& r = m_rows[size_t(i)];
    return {r.guid, r.time, m_live[size_t(i)]};
}

void ClientListModel::setRow(int i, const Row& row)
{
    m_rows[size_t(i)] = {row.guid, row.time};
    m_live[size_t(i)] = row.live;
}

int ClientListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString ClientListModel::text(int row, int column) const
{
    // The sign is tested first, because a negative row converted to size_t would turn into a huge
    // number.
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    const Stored& r = m_rows[size_t(row)];
    switch (column) {
    case 0:
        return m_live[size_t(row)] ? QStringLiteral("Live") : QStringLiteral("Dead");
    case 1:
        return r.guid.toString(QUuid::WithoutBraces);
    case 2:
        return FormatDateTime(processFormatSettings().longTimeFormat, r.time);
    default:
        return {};
    }
}

QVariant ClientListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == kGuidColumn)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    default:
        return {};
    }
}

QVariant ClientListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case 0:
            return QStringLiteral("Status");
        case 1:
            return QStringLiteral("Guid");
        case 2:
            return QStringLiteral("Time");
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole && section == kGuidColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags ClientListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// With 5 rows held and 3 given, the views hear of rows 5 to 7 and the answer is 5. An empty list
// answers the row count without a signal, as an insertion needs at least one row.
int ClientListModel::append(QList<Row> rows)
{
    const int first = int(m_rows.size());
    if (rows.isEmpty())
        return first;
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    for (const Row& row : std::as_const(rows)) {
        m_rows.push_back({row.guid, row.time});
        m_live.push_back(row.live);
    }
    endInsertRows();
    return first;
}

// A range with first above last means that nothing changed, so a caller can start from an empty
// range and widen it.
void ClientListModel::changed(int first, int last)
{
    if (first > last)
        return;
    emit dataChanged(index(first, 0), index(last, kColumns - 1), {Qt::DisplayRole});
}

// Rows 2, 3, 4 and 7 become the runs 2-4 and 7-7; numbers outside the table are skipped. The
// numbers must be strictly ascending, since a repeated one would open a second run for the same
// row.
void ClientListModel::remove(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    // Runs of neighbouring rows, last first, so that the numbers before a run stay.
    QList<QPair<int, int>> runs;
    for (int row : rows) {
        if (row < 0 || size_t(row) >= m_rows.size())
            continue;
        if (!runs.isEmpty() && runs.last().second + 1 == row)
            runs.last().second = row;
        else
            runs.append({row, row});
    }
    if (runs.size() > kMaxRemovedRuns) {
        beginResetModel();
        size_t kept = 0;
        qsizetype next = 0;
        // Compacts in one pass: next is the first run that does not end before i, and kept is
        // where the next surviving row goes. Removing 1 and 3-4 from six rows moves row 2 to 1 and
        // row 5 to 2, leaving kept at 3.
        for (size_t i = 0; i < m_rows.size(); ++i) {
            while (next < runs.size() && size_t(runs[next].second) < i)
                ++next;
            if (next < runs.size() && size_t(runs[next].first) <= i)
                continue;
            if (kept != i) {
                m_rows[kept] = m_rows[i];
                m_live[kept] = m_live[i];
            }
            ++kept;
        }
        m_rows.resize(kept);
        m_live.resize(kept);
        m_live.shrink_to_fit();
        endResetModel();
        return;
    }
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        beginRemoveRows(QModelIndex(), run->first, run->second);
        // The views are told an inclusive last row, but erase() takes an exclusive end, hence the
        // + 1.
        m_rows.erase(m_rows.begin() + run->first, m_rows.begin() + run->second + 1);
        m_live.erase(m_live.begin() + run->first, m_live.begin() + run->second + 1);
        endRemoveRows();
    }
    m_live.shrink_to_fit();
}

QUuid ClientListModel::guid(const QModelIndex& index) const
{
    // An index of another model could carry a valid row number here and name the wrong client, so
    // its model is compared too.
    if (!index.isValid() || index.model() != this || size_t(index.row()) >= m_rows.size())
        return {};
    return m_rows[size_t(index.row())].guid;
}

} // namespace vorn
