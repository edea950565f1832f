/*
 * Turns each failure that the transport answers itself into a status, a code, a message and extra
 * headers. The detail is put into messages with a blank, is the whole message for a failed
 * handler, and is ignored where the text is fixed.
 */
#include "TransportErrors.h"

namespace vorn::rest::transport {

ErrorAnswer transportError(TransportError error, const QString& detail)
{
    // One second; the 503 answers carry it, as their cause can pass and the same request may
    // succeed later.
    const HeaderList retry{{"Retry-After", "1"}};
    switch (error) {
    case TransportError::HeaderTooLarge:
        return {431, QStringLiteral("RequestHeaderFieldsTooLarge"), QStringLiteral("The request header exceeds %1 bytes").arg(detail), {}};
    case TransportError::MalformedRequest:
        return {400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: %1").arg(detail), {}};
    case TransportError::UnsupportedCoding:
        return {400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: unsupported transfer coding"), {}};
    case TransportError::HostHeader:
        return {400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request: a request needs exactly one Host header"), {}};
    case TransportError::MalformedBody:
        return {400, QStringLiteral("BadRequest"), QStringLiteral("Malformed request body: %1").arg(detail), {}};
    case TransportError::BodyTooLarge:
        return {413, QStringLiteral("PayloadTooLarge"), QStringLiteral("The request body exceeds %1 bytes").arg(detail), {}};
    case TransportError::Busy:
        return {503, QStringLiteral("ServiceUnavailable"), QStringLiteral("The server is busy; try again later"), retry};
    case TransportError::SpoolFull:
        return {503, QStringLiteral("ServiceUnavailable"), QStringLiteral("The server has no room for the request body; try again later"), retry};
    case TransportError::TooManyConnections:
        return {503, QStringLiteral("ServiceUnavailable"), QStringLiteral("Too many connections"), retry};
    case TransportError::HandlerFailed:
        // Here detail is the entire message, so an empty detail gives an empty message.
        return {500, QStringLiteral("Exception"), detail, {}};
    case TransportError::NoAnswer:
        return {500, QStringLiteral("NoAnswer"), QStringLiteral("The request was not answered"), {}};
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator lacks a case.
    return {500, QStringLiteral("Exception"), detail, {}};
}

} // namespace vorn::rest::transport
