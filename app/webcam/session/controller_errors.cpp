/*
 * Turns failures of requests to the peer into the status and stable code that the webcam protocol
 * reports. The functions take an exception_ptr and rethrow it inside a try block to find its type,
 * so the pointer must not be null. Cancels and transport failures map by fixed rules. What is left
 * goes through replyOf, and the peer's own status and code are passed on only if the body proves
 * readable and the code stable.
 */
#include "webcam/session/controller_errors.h"

#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/stable_error_codes.h"

// The base class is initialized before response_, so the status is read before the response is
// moved from.
PeerReplyError::PeerReplyError(PeerResponse response)
    : AppError(QStringLiteral("The peer answered with status %1").arg(response.status)),
      response_(std::move(response)) {}

RequestCanceledError::RequestCanceledError(const QString &reason)
    : AppError(QStringLiteral("Canceled: ") + reason), reason_(reason) {}

bool isClientError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PeerRequestError &) {
        return true;
    } catch (const PeerReplyError &) {
        return true;
    } catch (const RequestCanceledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

WebcamProtocolError protocolErrorFromClientError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const RequestCanceledError &canceled) {
        // This reason alone tells the start limit from other cancels: both give 409, but with
        // different codes.
        return canceled.reason() == QLatin1String("startup-timeout")
                   ? WebcamProtocolError(409, QStringLiteral("connection-timeout"))
                   : WebcamProtocolError(409, QStringLiteral("startup-canceled"));
    } catch (const PeerRequestError &failure) {
        using Kind = PeerRequestError::Kind;
        switch (failure.kind()) {
        case Kind::Canceled:
            // A cancel without a token's reason: the client was closed under the request.
            return WebcamProtocolError(409, QStringLiteral("startup-canceled"));
        case Kind::ConnectTimeout:
        case Kind::SendTimeout:
        case Kind::ReceiveTimeout:
            return WebcamProtocolError(408, QStringLiteral("connection-timeout"));
        case Kind::ConnectionFailed:
            return WebcamProtocolError(503, QStringLiteral("connection-failed"));
        case Kind::BadCertificate:
            return WebcamProtocolError(403, QStringLiteral("connection-untrusted"));
        default:
            break;
        }
    } catch (...) {
    }
    // Reached by unlisted kinds, refused replies and foreign exceptions. Only a PeerReplyError
    // carries a reply, so the others end as "session-not-ready".
    return protocolErrorFromReply(error);
}

std::optional<PeerResponse> replyOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PeerReplyError &refused) {
        return refused.response();
    } catch (...) {
        return std::nullopt;
    }
}

WebcamProtocolError protocolErrorFromReply(const std::exception_ptr &error) {
    return protocolErrorFromReply(replyOf(error));
}

WebcamProtocolError protocolErrorFromReply(const std::optional<PeerResponse> &reply) {
    const WebcamProtocolError notReady(409, QStringLiteral("session-not-ready"));
    if (!reply)
        return notReady;
    try {
        const Json body = decodeProtocolJson(reply->body);
        // The order matters: the key may be indexed only once the body is known to be an object
        // that contains it.
        if (!body.is_object() || !body.contains("code") || !body["code"].is_string())
            return notReady;
        const QString code = QString::fromStdString(body["code"].get<std::string>());
        if (!isStableErrorCode(code))
            return notReady;
        // The peer's status is kept, so a 404 with a stable code stays a 404 with that code.
        return WebcamProtocolError(reply->status, code);
    } catch (const FormatError &) {
        return notReady;
    }
}
