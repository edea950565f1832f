#pragma once

// The database service contract, published under the path segment "DBService". The program has no
// implementation of it: every call answers the framework's missing-implementation error.

#include <QObject>
#include <QString>
#include <QVariant>

namespace vorn {

class IDBService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("GUID", "{6868155C-D46E-444F-AE72-37AE0ADB74B7}")
    Q_CLASSINFO("HttpGet", "Sum,GetHotTable,GetHotRow,GetHotTableCount")
    Q_CLASSINFO("HttpPost", "UpdateTable")

public:
    Q_INVOKABLE virtual double Sum(double A, double B) = 0;
    Q_INVOKABLE virtual QString EchoString(const QString& Value) = 0;
    Q_INVOKABLE virtual QString GetHotTable(const QString& atable) = 0;
    Q_INVOKABLE virtual QString GetHotRow(const QString& atable) = 0;
    Q_INVOKABLE virtual int GetHotTableCount(const QString& atable) = 0;
    Q_INVOKABLE virtual QVariant UpdateTable(const QString& atable, const QString& aKF, const QString& aJO) = 0;
};

// Registers the contract with the REST framework; the program's start-up calls it once.
void RegisterDBService();

} // namespace vorn
