#pragma once

#include "core/VornException.h"

#include <QString>

namespace vorn {

// Run-time errors with the run time's own texts.

// Text that is no number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    // "'abc' is not a valid floating point value"
    static EConvertError invalidFloat(const QString& text)
    {
        return EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
};

// A floating-point value that an operation cannot take (rounding out of range, not a number).
class EInvalidOp : public Exception {
public:
    EInvalidOp() : Exception(QStringLiteral("Invalid floating point operation")) {}
};

// A stream that holds fewer bytes than asked for.
class EReadError : public Exception {
public:
    EReadError() : Exception(QStringLiteral("Stream read error")) {}
};

} // namespace vorn
