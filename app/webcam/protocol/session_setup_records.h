#pragma once

#include "core/model_mapping.h"
#include "webcam/protocol/camera_records.h"
#include "webcam/protocol/command_records.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/protocol/session_state_records.h"

#include <QList>
#include <QString>
#include <optional>

inline constexpr const char *webcamProtocolVersion = "W10";

// The controller's request to open a session. Both tokens are secrets: never log this record.
struct CreateSessionRequestDto {
    QString sessionId{};
    QString sessionToken{};
    QString transferLeaseToken{};
    qint64 controllerPort = 0;
    QString offerSdp{};
    PreviewRequestDto preferredPreview{};
    QList<IceCandidateDto> initialCandidateBatch{};

    friend bool operator==(const CreateSessionRequestDto &, const CreateSessionRequestDto &) = default;
};

// The capture device's answer to it.
struct CreateSessionResponseDto {
    QString sessionId{};
    QString answerSdp{};
    WebcamSessionStateDto state{};
    QList<CameraDto> cameras{};
    QString selectedCameraId{};
    bool canTakePhotos = false;
    bool canRecordVideo = false;
    bool canSelectWebcam = false;

    friend bool operator==(const CreateSessionResponseDto &, const CreateSessionResponseDto &) = default;
};

// The preflight reply. The supports, maxPreview and limits objects are constants: always written,
// checked when read, not kept.
struct CapabilitiesDto {
    QString protocolVersion = QString::fromLatin1(webcamProtocolVersion);
    bool captureAvailable = false;
    bool busy = false;
    std::optional<bool> hasCamera{};
    SessionPermissionsDto permissions{};

    friend bool operator==(const CapabilitiesDto &, const CapabilitiesDto &) = default;
};

Json encodeCreateSessionRequest(const CreateSessionRequestDto &request);
CreateSessionRequestDto parseCreateSessionRequest(const Json &value);
Json encodeCreateSessionResponse(const CreateSessionResponseDto &response);
CreateSessionResponseDto parseCreateSessionResponse(const Json &value);
// Always writes protocol version "W10".
Json encodeCapabilities(const CapabilitiesDto &capabilities);
CapabilitiesDto parseCapabilities(const Json &value);
