#pragma once

#include "HttpExchange.h"

#include <QString>

namespace vorn::rest::transport {

// Every failure the transport answers itself, before or instead of a handler.
enum class TransportError {
    HeaderTooLarge,    // 431: the request line and header pass their bound
    MalformedRequest,  // 400: the header cannot be parsed
    UnsupportedCoding, // 400: a transfer coding without a final "chunked"
    HostHeader,        // 400: an HTTP/1.1 request needs exactly one Host header
    MalformedBody,     // 400: bad chunk framing
    BodyTooLarge,      // 413: a buffered body passes its limit
    Busy,              // 503: no room for a buffered body, or the handler queue is full
    SpoolFull,         // 503: the spool budget or the spool folder has no room for the body
    TooManyConnections,// 503: beyond the connection limit or the descriptor budget
    HandlerFailed,     // 500: an exception left the handler
    NoAnswer,          // 500: the handler returned without answering
};

struct ErrorAnswer {
    int status = 500;
    QString code;
    QString message;
    HeaderList extra;
};

// The answer for an error; detail fills the message where it has a blank (a byte limit, a parser's
// text).
ErrorAnswer transportError(TransportError error, const QString& detail = {});

} // namespace vorn::rest::transport
