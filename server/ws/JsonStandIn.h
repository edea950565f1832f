#pragma once
// Temporary: object JSON through the persistence until the front end lands.
#include <QObject>
#include <QString>
namespace vorn {
QString vornj(QObject* aobject);
bool vornjtoObject(const QString& j, QObject* aobject);
}
