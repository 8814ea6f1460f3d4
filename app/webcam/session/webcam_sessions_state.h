#pragma once

#include "core/model/device.h"
#include "core/model_mapping.h"
#include "core/utc_time.h"
#include "webcam/media/camera_registry.h"
#include "webcam/protocol/camera_records.h"
#include "webcam/protocol/session_state_records.h"
#include "webcam/protocol/webcam_recording_state.h"
#include "webcam/session/outgoing_webcam_session.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

class IncomingSessionRuntime;
class OutgoingSessionRuntime;
class LocalSessionRuntime;

// The reply a command produced: an HTTP status and its JSON body.
struct CommandReply {
    int status = 200;
    Json body = Json::object();
    bool operator==(const CommandReply &) const = default;
};

// A finished command kept for repeats of its command id.
struct CachedCommandResult {
    QString canonicalRequest;
    int status = 200;
    Json body = Json::object();
    bool operator==(const CachedCommandResult &) const = default;
};

inline constexpr int maxCachedCommands = 256;

// The session a paired controller opened on this capture device. Immutable: every change stores a copy;
// the runtime is the same object in every copy. Holds the session's tokens: never log it.
struct IncomingWebcamSession {
    QString sessionId;
    QString sessionToken;
    QString transferLeaseToken;
    Device controller;
    QString pairedDeviceId;
    QString pairId;
    qint64 controllerPort = 0;
    WebcamSessionStateDto state;
    QList<CameraDto> cameras;
    QMap<QString, CachedCommandResult> commandResults;
    UtcTime createdAt;
    std::optional<UtcTime> interruptedAt;
    std::shared_ptr<IncomingSessionRuntime> runtime;

    struct Changes {
        std::optional<WebcamSessionStateDto> state{};
        std::optional<QList<CameraDto>> cameras{};
        std::optional<QMap<QString, CachedCommandResult>> commandResults{};
        std::optional<UtcTime> interruptedAt{};
        bool clearInterruptedAt = false;
    };
    IncomingWebcamSession copyWith(const Changes &changes) const;

    bool operator==(const IncomingWebcamSession &) const = default;
};

// This computer's own camera shown, photographed and recorded here, straight into its records. Immutable:
// every change stores a copy; sessionId and the runtime never change.
struct LocalWebcamSession {
    static constexpr qint64 maxRecordingMs = 1'800'000;

    QString sessionId;
    QList<CameraInfo> cameras;
    std::optional<QString> selectedCameraId;
    std::optional<QString> selectedCameraName;
    std::optional<NativeCameraProfile> profile;
    // idle, recording, stopping or encoderFinalizing.
    WebcamRecordingState recordingState = WebcamRecordingState::idle;
    std::optional<QString> recordingRecordId;
    std::optional<UtcTime> recordingStartedAt;
    qint64 recordingElapsedMs = 0;
    // The records made in this session, in order.
    QList<QString> capturedRecordIds;
    // The record the page shows; always one of capturedRecordIds.
    std::optional<QString> openedRecordId;
    bool previewMirrored = true;
    // Until the camera is open and its preview profile set.
    bool starting = true;
    // The last camera error of the session.
    std::optional<QString> errorCode;
    std::shared_ptr<LocalSessionRuntime> runtime;

    struct Changes {
        std::optional<QList<CameraInfo>> cameras{};
        std::optional<QString> selectedCameraId{};
        std::optional<QString> selectedCameraName{};
        std::optional<NativeCameraProfile> profile{};
        std::optional<WebcamRecordingState> recordingState{};
        std::optional<QString> recordingRecordId{};
        std::optional<UtcTime> recordingStartedAt{};
        std::optional<qint64> recordingElapsedMs{};
        std::optional<QList<QString>> capturedRecordIds{};
        std::optional<QString> openedRecordId{};
        std::optional<bool> previewMirrored{};
        std::optional<bool> starting{};
        std::optional<QString> errorCode{};
        // Clears recordingRecordId and recordingStartedAt and sets recordingElapsedMs to 0.
        bool clearRecording = false;
        bool clearOpenedRecordId = false;
        bool clearErrorCode = false;
    };
    LocalWebcamSession copyWith(const Changes &changes) const;

    bool operator==(const LocalWebcamSession &) const = default;
};

// Why the last outgoing session was cleared: (reason, session id).
using EndedOutgoing = std::pair<QString, QString>;

// The coordinator's state: one slot per kind of session; at most one of them is filled at a time.
struct WebcamSessionsState {
    std::optional<OutgoingWebcamSession> outgoing;
    std::optional<IncomingWebcamSession> incoming;
    std::optional<LocalWebcamSession> local;
    std::optional<EndedOutgoing> lastEndedOutgoing;

    // An absent replacement keeps its field; a clearing flag wins over a replacement of the same slot.
    // lastEndedOutgoing can be replaced, never cleared.
    struct Changes {
        std::optional<OutgoingWebcamSession> outgoing{};
        std::optional<IncomingWebcamSession> incoming{};
        std::optional<LocalWebcamSession> local{};
        std::optional<EndedOutgoing> lastEndedOutgoing{};
        bool clearOutgoing = false;
        bool clearIncoming = false;
        bool clearLocal = false;
    };
    WebcamSessionsState copyWith(const Changes &changes) const;

    bool hasSession() const { return outgoing || incoming || local; }
    // The peers of the outgoing and incoming sessions (the capture device and the controller), in lower
    // case; the local session has none.
    QSet<QString> activeSessionFingerprints() const;
    bool operator==(const WebcamSessionsState &) const = default;
};
