#pragma once

#include "net/http/http_types.h"

// The status line's reason phrase ("Not Found"); empty for a code without one.
QByteArrayView reasonPhrase(int status);

// Whether a handler's response can go on the wire: a final status (200-599) and header names and values
// that cannot break the framing.
bool isWellFormedResponse(const HttpResponse &response);

// Status line, the response's headers in order, then Content-Length and Connection, which only the server
// sets, and the body.
QByteArray serializeResponse(const HttpResponse &response, bool keepAlive);
