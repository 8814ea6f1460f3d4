/*
 * Turns a protocol error's status and code into an HTTP reply.
 */
#include "webcam/protocol/protocol_error_reply.h"

#include "net/http/json_reply.h"

HttpResponse protocolErrorReply(const WebcamProtocolError &error) {
    return errorReply(error.httpStatus(), error.code());
}
