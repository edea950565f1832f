#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace vorn {

class TWSclient;

// The window's list of WebSocket clients: one row per client ever connected ("Live" or "Dead",
// GUID, time of connection). Rows are appended, never removed; a view lays out only what it shows.
class ClientListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The client a row stands for (a TWSclient*, as void*), on every column.
    static constexpr int ClientRole = Qt::UserRole + 1;

    struct Row {
        TWSclient* client = nullptr;
        QString guid;
        QString time;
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

    TWSclient* client(const QModelIndex& index) const;
    // The text of a cell, as the view shows it.
    QString text(int row, int column) const;

private:
    QList<Row> m_rows;
};

} // namespace vorn
