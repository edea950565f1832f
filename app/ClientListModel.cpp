#include "ClientListModel.h"

#include "core/DateTimeText.h"
#include "server/ws/WSS.h"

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

int ClientListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString ClientListModel::text(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    const Row& r = m_rows[row];
    switch (column) {
    case 0:
        return r.live ? QStringLiteral("Live") : QStringLiteral("Dead");
    case 1:
        return r.client ? r.client->Guid() : QString();
    case 2:
        return FormatDateTime(processFormatSettings().longTimeFormat, r.time);
    default:
        return {};
    }
}

QVariant ClientListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        if (index.column() == kGuidColumn)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return {};
    case ClientRole:
        return QVariant::fromValue(static_cast<void*>(m_rows[index.row()].client));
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

int ClientListModel::append(QList<Row> rows)
{
    const int first = int(m_rows.size());
    if (rows.isEmpty())
        return first;
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
    return first;
}

void ClientListModel::changed(int first, int last)
{
    if (first > last)
        return;
    emit dataChanged(index(first, 0), index(last, kColumns - 1), {Qt::DisplayRole});
}

void ClientListModel::remove(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    // Runs of neighbouring rows, last first, so that the numbers before a run stay.
    QList<QPair<int, int>> runs;
    for (int row : rows) {
        if (row < 0 || row >= m_rows.size())
            continue;
        if (!runs.isEmpty() && runs.last().second + 1 == row)
            runs.last().second = row;
        else
            runs.append({row, row});
    }
    if (runs.size() > kMaxRemovedRuns) {
        beginResetModel();
        qsizetype kept = 0;
        qsizetype next = 0;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            while (next < runs.size() && runs[next].second < i)
                ++next;
            if (next < runs.size() && runs[next].first <= i)
                continue;
            if (kept != i)
                m_rows[kept] = std::move(m_rows[i]);
            ++kept;
        }
        m_rows.resize(kept);
        m_rows.squeeze();
        endResetModel();
        return;
    }
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        beginRemoveRows(QModelIndex(), run->first, run->second);
        m_rows.remove(run->first, run->second - run->first + 1);
        endRemoveRows();
    }
    m_rows.squeeze();
}

TWSclient* ClientListModel::client(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size())
        return nullptr;
    return m_rows[index.row()].client;
}

} // namespace vorn
