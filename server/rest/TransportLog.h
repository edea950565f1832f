#pragma once

#include <QString>

class QObject;

namespace vorn::rest::transport {

// Logs a failure of the transport or the framework through the owner's class logger. A log call
// that fails itself (the logging link cannot start, say) is counted, never thrown, so it is safe in
// catch handlers; HttpDispatcher::logFailures() reads the count.
void logError(const QObject* owner, const QString& context, const QString& message) noexcept;
// The same for a warning.
void logWarning(const QObject* owner, const QString& context, const QString& message) noexcept;

} // namespace vorn::rest::transport
