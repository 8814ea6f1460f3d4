#pragma once

#include <QStringView>
#include <array>
#include <string_view>

// The only error codes that may cross the wire, in their fixed order. The controller's own codes for its
// connection failures (connection-timeout, startup-canceled, connection-failed, connection-untrusted) are
// deliberately not members.
inline constexpr std::array<std::string_view, 41> stableErrorCodes{
    "preview-codec-unavailable",
    "preview-codec-mismatch",
    "unpaired-devices",
    "capture-device-required",
    "view-webcam-not-allowed",
    "take-photos-not-allowed",
    "record-video-not-allowed",
    "select-webcam-not-allowed",
    "webcam-busy",
    "session-not-found",
    "invalid-session-token",
    "session-not-ready",
    "invalid-session-state",
    "invalid-command",
    "stale-revision",
    "camera-permission-denied",
    "camera-unavailable",
    "camera-in-use",
    "camera-disconnected",
    "unsupported-camera-profile",
    "unsupported-capture-quality",
    "encoder-failed",
    "capture-write-failed",
    "finalization-failed",
    "preview-negotiation-failed",
    "ice-failed",
    "recording-not-active",
    "recording-already-active",
    "recording-too-long",
    "artifact-not-found",
    "artifact-not-ready",
    "invalid-artifact-manifest",
    "invalid-upload-token",
    "upload-in-progress",
    "artifact-size-mismatch",
    "artifact-hash-mismatch",
    "artifact-too-large",
    "invalid-media",
    "insufficient-storage",
    "transfer-expired",
    "rate-limited",
};

// Exact text.
bool isStableErrorCode(std::string_view code);
bool isStableErrorCode(QStringView code);
