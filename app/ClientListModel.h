#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QUuid>

#include <deque>
#include <vector>

namespace vorn {

// The window's list of WebSocket clients: one row per client listed by the server ("Live" or
// "Dead", GUID, time of connection). Rows are appended, and removed when the server lets go of a
// departed client's record; a view lays out only what it shows.
class ClientListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A client by its GUID; the time of connection (a day number) is written with the process's
    // format settings when shown.
    struct Row {
        QUuid guid;
        double time = 0;
        bool live = true;
    };

    explicit ClientListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends rows in one insertion; answers the first new row's number.
    int append(QList<Row> rows);
    Row row(int i) const;
    // Changes a row; changed() tells the views about the rows changed since.
    void setRow(int i, const Row& row);
    void changed(int first, int last);
    // Removes the rows (ascending numbers), each run of neighbours in one removal; many runs
    // reset the model instead.
    void remove(const QList<int>& rows);

    // The GUID of the client of a row; null for no row of this model.
    QUuid guid(const QModelIndex& index) const;
    // The text of a cell, as the view shows it.
    QString text(int row, int column) const;

private:
    // A row in 24 bytes, its status in m_live; blocks of rows, not one block that grows by doubling.
    struct Stored {
        QUuid guid;
        double time;
    };
    std::deque<Stored> m_rows;
    std::vector<bool> m_live;
};

} // namespace vorn
