/*
 * Reduces capture failures to a small set of text codes and pairs a code with a numeric status for
 * the protocol error.
 */
#include "webcam/protocol/camera_error_code.h"

#include "webcam/protocol/stable_error_codes.h"

// Rethrows the failure to sort it by type. A null pointer throws nothing and ends at the final
// camera-unavailable.
QString cameraErrorCode(const std::exception_ptr &failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const CameraError &e) {
        return e.code();
    } catch (const PlatformChannelError &e) {
        // Lower-cased so that "NotAllowedError" matches "notallowed". Permission words are tested
        // first and win over busy words in the same text.
        const QString text = (e.code() + QLatin1Char(' ') + e.channelMessage()).toLower();
        const auto has = [&text](const char *word) { return text.contains(QLatin1String(word)); };
        if (has("permission") || has("denied") || has("notallowed"))
            return QStringLiteral("camera-permission-denied");
        if (has("busy") || has("in use") || has("notreadable"))
            return QStringLiteral("camera-in-use");
    } catch (...) {
    }
    return QStringLiteral("camera-unavailable");
}

WebcamProtocolError protocolErrorFromCaptureCode(const CameraError &error) {
    // Replaced before the status is chosen, so an unlisted code ends as 422.
    const QString code =
        isStableErrorCode(error.code()) ? error.code() : QStringLiteral("camera-unavailable");
    int status = 422;
    if (code == QLatin1String("camera-permission-denied"))
        status = 403;
    else if (code == QLatin1String("camera-in-use"))
        status = 409;
    return WebcamProtocolError(status, code);
}
