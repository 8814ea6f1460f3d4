#pragma once

#include "core/errors.h"

#include <QString>
#include <exception>

// The stable codes that camera capture and preview negotiation raise, spelled as they cross the wire.
namespace capture_codes {
inline const QString cameraPermissionDenied = QStringLiteral("camera-permission-denied");
inline const QString cameraUnavailable = QStringLiteral("camera-unavailable");
inline const QString cameraInUse = QStringLiteral("camera-in-use");
inline const QString cameraDisconnected = QStringLiteral("camera-disconnected");
inline const QString unsupportedCameraProfile = QStringLiteral("unsupported-camera-profile");
inline const QString previewCodecUnavailable = QStringLiteral("preview-codec-unavailable");
inline const QString previewCodecMismatch = QStringLiteral("preview-codec-mismatch");
} // namespace capture_codes

// A failure of camera capture, carrying one stable code.
class CameraError : public AppError {
public:
    explicit CameraError(QString code)
        : AppError(QStringLiteral("Webcam capture failure (") + code + QLatin1Char(')')),
          code_(std::move(code)) {}
    const QString &code() const { return code_; }

private:
    QString code_;
};

// The error a native method call reports: a code and an optional message, as the method channel gives
// them.
class PlatformChannelError : public AppError {
public:
    PlatformChannelError(QString code, QString message)
        : AppError(code + QStringLiteral(": ") + message), code_(std::move(code)),
          channelMessage_(std::move(message)) {}
    const QString &code() const { return code_; }
    const QString &channelMessage() const { return channelMessage_; }

private:
    QString code_;
    QString channelMessage_;
};
