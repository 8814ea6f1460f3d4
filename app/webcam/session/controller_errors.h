#pragma once

#include "core/errors.h"
#include "net/peer/peer_http_client.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <exception>
#include <optional>

// A peer's reply whose status is not a success: the client's "bad response", with the reply it carried.
class PeerReplyError : public AppError {
public:
    explicit PeerReplyError(PeerResponse response);
    const PeerResponse &response() const { return response_; }

private:
    PeerResponse response_;
};

// A request or sequence stopped by its cancel token, with the token's reason.
class RequestCanceledError : public AppError {
public:
    explicit RequestCanceledError(const QString &reason);
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};

// Whether the error is an HTTP client failure: the request's own failure, a cancel or a refused reply.
bool isClientError(const std::exception_ptr &error);

// The controller's translation of a client failure: canceled by the 30 s start limit ("startup-timeout")
// 409 "connection-timeout", canceled otherwise 409 "startup-canceled", any time limit 408
// "connection-timeout", a connection error 503 "connection-failed", a certificate that is not the paired
// one 403 "connection-untrusted", anything else as protocolErrorFromReply.
WebcamProtocolError protocolErrorFromClientError(const std::exception_ptr &error);
// The reply's status with its "code" when that is a stable code; else (no reply, no object, no stable
// code) 409 "session-not-ready".
WebcamProtocolError protocolErrorFromReply(const std::exception_ptr &error);
WebcamProtocolError protocolErrorFromReply(const std::optional<PeerResponse> &reply);
// The reply a failure carried, if any.
std::optional<PeerResponse> replyOf(const std::exception_ptr &error);
