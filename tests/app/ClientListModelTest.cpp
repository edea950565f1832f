// The window's client list as a model: its columns and cells, the rows it tells a view of, and
// removals by row number at the ends of the list and of the runs.

#include "app/ClientListModel.h"

#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

QUuid guidOf(int i)
{
    return QUuid(uint(i + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

QList<ClientListModel::Row> rowsOf(int count)
{
    QList<ClientListModel::Row> rows;
    for (int i = 0; i < count; ++i)
        rows.append({guidOf(i), 0.5, i % 2 == 0});
    return rows;
}

// The numbers of the rows left, by their GUIDs.
QList<int> rowsLeft(const ClientListModel& model)
{
    QList<int> left;
    for (int i = 0; i < model.rowCount(); ++i)
        left.append(int(model.row(i).guid.data1) - 1);
    return left;
}

const QVariant kRight = QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));

} // namespace

// Columns "Status", "Guid" (right-aligned, its cells too) and "Time"; rows say "Live" or "Dead".
TEST(ClientListModel, ColumnsAndCells)
{
    ClientListModel model;
    model.append(rowsOf(2));
    ASSERT_EQ(model.columnCount(), 3);
    const QStringList names{QStringLiteral("Status"), QStringLiteral("Guid"), QStringLiteral("Time")};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), names[c]);
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole), c == 1 ? kRight : QVariant());
        EXPECT_FALSE(model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).isValid());
        EXPECT_FALSE(model.headerData(c, Qt::Vertical).isValid());
        EXPECT_FALSE(model.headerData(c, Qt::Vertical, Qt::TextAlignmentRole).isValid());
        for (int r = 0; r < 2; ++r) {
            const QModelIndex cell = model.index(r, c);
            EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole), c == 1 ? kRight : QVariant());
            EXPECT_EQ(model.data(cell).toString(), model.text(r, c));
            EXPECT_TRUE(model.flags(cell).testFlag(Qt::ItemIsSelectable));
        }
    }
    EXPECT_FALSE(model.headerData(3, Qt::Horizontal).isValid());
    EXPECT_EQ(model.text(0, 0), QStringLiteral("Live"));
    EXPECT_EQ(model.text(1, 0), QStringLiteral("Dead"));
    EXPECT_EQ(model.text(1, 1), guidOf(1).toString(QUuid::WithoutBraces));
    EXPECT_EQ(model.text(2, 0), QString());
    EXPECT_EQ(model.text(-1, 0), QString());
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
}

// A row's GUID only for an index of this model's own rows.
TEST(ClientListModel, GuidsOnlyForItsOwnRows)
{
    ClientListModel model;
    model.append(rowsOf(2));
    QStandardItemModel other(2, 3);
    EXPECT_EQ(model.guid(model.index(1, 2)), guidOf(1));
    EXPECT_TRUE(model.guid(other.index(1, 2)).isNull());
    EXPECT_TRUE(model.guid(QModelIndex()).isNull());
}

// Rows appended in one insertion that names exactly the new rows.
TEST(ClientListModel, AppendTellsTheNewRows)
{
    ClientListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(model.append(rowsOf(3)), 0);
    EXPECT_EQ(model.append({}), 3);
    EXPECT_EQ(model.append(rowsOf(1)), 3);
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(inserted[1][1].toInt(), 3);
    EXPECT_EQ(inserted[1][2].toInt(), 3);
    EXPECT_EQ(model.rowCount(), 4);
}

// Row numbers outside the list are passed over; neighbours go in one removal; up to 32 runs go
// one by one, more in one reset.
TEST(ClientListModel, RemovalsByRowNumber)
{
    const struct {
        const char* name;
        int rows;
        QList<int> gone;
        qsizetype removals; // -1: one reset
    } cases[] = {
        {"outside the list", 4, {-1, 4, 100}, 0},
        {"the first and the last", 4, {0, 3}, 2},
        {"the last and one past it", 4, {3, 4}, 1},
        {"neighbours", 6, {1, 2, 3}, 1},
        {"32 runs", 64, {}, 32},
        {"33 runs", 66, {}, -1},
        {"33 runs ending at the last row", 66, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> gone = c.gone;
        if (gone.isEmpty()) // every other row, from the first or the second
            for (int i = QByteArrayView(c.name).endsWith("row") ? 1 : 0; i < c.rows; i += 2)
                gone.append(i);
        ClientListModel model;
        model.append(rowsOf(c.rows));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.remove(gone);

        QList<int> expected;
        for (int i = 0; i < c.rows; ++i)
            if (!gone.contains(i))
                expected.append(i);
        EXPECT_EQ(rowsLeft(model), expected);
        EXPECT_EQ(reset.size(), c.removals < 0 ? 1 : 0);
        EXPECT_EQ(removed.size(), c.removals < 0 ? 0 : c.removals);
        for (int i = 0; i < model.rowCount(); ++i)
            EXPECT_EQ(model.text(i, 0), expected[i] % 2 == 0 ? QStringLiteral("Live") : QStringLiteral("Dead"));
    }
}
