#pragma once

#include <QByteArray>
#include <QString>

namespace vorn::rest {

// The Swagger UI's files, compiled into the binary. False when there is no such file.
bool swaggerAsset(const QString& name, QByteArray& content, QByteArray& contentType);

// The UI's page and start script for a server whose base path is basePath.
QByteArray swaggerIndexPage(const QString& basePath, const QString& title);
QByteArray swaggerInitializer(const QString& basePath, bool tryItOut);

} // namespace vorn::rest
