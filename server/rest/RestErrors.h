#pragma once

#include "core/VornException.h"

#include <QString>

namespace vorn::rest {

// The HTTP transport could not start: a bad URL prefix, or an address or port it may not take.
class EHttpServerError : public Exception {
public:
    using Exception::Exception;
};

// A service contract or implementation that the framework cannot publish.
class ERestRegistrationError : public Exception {
public:
    using Exception::Exception;
};

// The "code" of an error answer for an exception class: the name without its leading "E" when a
// capital letter follows it ("EFOpenError" -> "FOpenError", "Exception" stays).
QString errorCodeOf(const QString& exceptionClassName);

} // namespace vorn::rest
