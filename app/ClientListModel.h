#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace vorn {

class TWSclient;

// The window's list of WebSocket clients: one row per client listed by the server ("Live" or
// "Dead", GUID, time of connection). Rows are appended, and removed when the server lets go of a
// departed client's record; a view lays out only what it shows.
class ClientListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The client a row stands for (a TWSclient*, as void*), on every column.
    static constexpr int ClientRole = Qt::UserRole + 1;

    // The GUID is the record's (a row goes before its record is freed); the time of connection
    // (a day number) is written with the process's format settings when shown.
    struct Row {
        TWSclient* client = nullptr;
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
    // A row to change in place; changed() tells the views about the rows changed since.
    Row& row(int i) { return m_rows[i]; }
    void changed(int first, int last);
    // Removes the rows (ascending numbers), each run of neighbours in one removal; many runs
    // reset the model instead.
    void remove(const QList<int>& rows);

    TWSclient* client(const QModelIndex& index) const;
    // The text of a cell, as the view shows it.
    QString text(int row, int column) const;

private:
    QList<Row> m_rows;
};

} // namespace vorn
