#pragma once

#include "net/http/http_types.h"
#include "webcam/protocol/webcam_protocol_error.h"

// The JSON error reply of a WebcamProtocolError: its status, {"message": code, "code": code}, no-store.
HttpResponse protocolErrorReply(const WebcamProtocolError &error);
