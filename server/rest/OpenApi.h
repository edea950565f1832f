#pragma once

#include "ServiceRegistry.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace vorn::rest {

// The OpenAPI 3.0 document of the contracts: every operation with its method, its parameters with
// their sources and types, and the schemas of its answers. basePath is the servers' URL. With
// bearer, every operation needs the bearer security scheme "bearerAuth".
QByteArray openApiDocument(const std::vector<std::shared_ptr<const ContractInfo>>& contracts, const QString& title,
                           const QString& basePath, bool bearer = false);

} // namespace vorn::rest
