/*
 * Defines the records for a session's permissions, artifacts and state, the limits on their
 * values, and the function pairs that carry them to and from JSON. The records are plain data and
 * enforce nothing themselves; ranges and forbidden combinations are checked when JSON is read. A
 * state owns its permissions and artifacts by value, and an empty optional means that the key is
 * absent from the JSON.
 */
#pragma once

#include "core/model/capture_quality.h"
#include "core/model/record_kind.h"
#include "core/model_mapping.h"
#include "core/utc_time.h"
#include "webcam/protocol/webcam_artifact_status.h"
#include "webcam/protocol/webcam_recording_state.h"
#include "webcam/protocol/webcam_session_phase.h"
#include "webcam/protocol/webcam_transfer_phase.h"

#include <QList>
#include <QString>
#include <optional>

// What the controller may do in a session.
struct SessionPermissionsDto {
    // All flags start as false, so a default record permits nothing.
    bool canView = false;
    bool canTakePhotos = false;
    bool canRecordVideo = false;
    bool canSelectWebcam = false;

    friend bool operator==(const SessionPermissionsDto &, const SessionPermissionsDto &) = default;
};

// One photo or video of a session.
struct SessionArtifactDto {
    QString artifactId{};
    RecordKind kind = RecordKind::photo;
    CaptureQuality quality = CaptureQuality::standard;
    WebcamArtifactStatus status = WebcamArtifactStatus::reserved;
    std::optional<UtcTime> capturedAt{};
    // Set together with height or not at all; the upper limit depends on the kind.
    std::optional<qint64> width{};
    std::optional<qint64> height{};
    // For videos only; the reader refuses it on a photo.
    std::optional<qint64> durationMs{};
    std::optional<qint64> sizeBytes{};
    bool posterAvailable = false;
    WebcamTransferPhase transferPhase = WebcamTransferPhase::idle;
    bool retryAvailable = false;
    std::optional<QString> stableErrorCode{};

    friend bool operator==(const SessionArtifactDto &, const SessionArtifactDto &) = default;
};

// The state of one session as the capture device publishes it; the revision grows with every change.
struct WebcamSessionStateDto {
    QString sessionId{};
    qint64 revision = 0;
    WebcamSessionPhase phase = WebcamSessionPhase::connecting;
    QString selectedCameraId{};
    QString selectedCameraName{};
    qint64 previewWidth = 0;
    qint64 previewHeight = 0;
    qint64 previewFps = 0;
    WebcamRecordingState recordingState = WebcamRecordingState::idle;
    // Empty while recordingState is idle, required in every other recording state.
    std::optional<QString> recordingArtifactId{};
    std::optional<UtcTime> recordingStartedAt{};
    std::optional<qint64> recordingElapsedMs{};
    SessionPermissionsDto permissions{};
    QList<SessionArtifactDto> artifacts{};
    std::optional<QString> stableErrorCode{};

    // Compares member by member, so states that differ only in revision, or in the order of their
    // artifacts, are unequal.
    friend bool operator==(const WebcamSessionStateDto &, const WebcamSessionStateDto &) = default;
};

inline constexpr qint64 maxRevision = 2147483647;
// 30 minutes: 30 * 60 * 1000.
inline constexpr qint64 maxRecordingDurationMs = 1800000;
// 32 MiB: 32 * 1024 * 1024.
inline constexpr qint64 maxPhotoBytes = 33554432;
// 4 GiB, one more than an unsigned 32-bit integer can hold, so sizes need qint64.
inline constexpr qint64 maxVideoBytes = 4294967296;
inline constexpr int maxSessionArtifacts = 100;
inline constexpr int maxCameraNameLength = 128;

// Writers never fail; readers throw FormatError on the first check that fails.
Json encodePermissions(const SessionPermissionsDto &permissions);
SessionPermissionsDto parsePermissions(const Json &value);
Json encodeSessionArtifact(const SessionArtifactDto &artifact);
SessionArtifactDto parseSessionArtifact(const Json &value);
Json encodeSessionState(const WebcamSessionStateDto &state);
WebcamSessionStateDto parseSessionState(const Json &value);
