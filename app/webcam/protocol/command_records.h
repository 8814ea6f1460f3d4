#pragma once

#include "core/model/capture_quality.h"
#include "core/model/webcam_frame_rate.h"
#include "core/model/webcam_preview_codec.h"
#include "core/model_mapping.h"
#include "webcam/protocol/camera_records.h"
#include "webcam/protocol/session_state_records.h"
#include "webcam/protocol/webcam_command_name.h"

#include <QList>
#include <QString>
#include <optional>

// The preview a controller asks for.
struct PreviewRequestDto {
    qint64 maxWidth = 0;
    qint64 maxHeight = 0;
    WebcamPreviewCodec codec = WebcamPreviewCodec::vp8;
    WebcamFrameRate frameRate = WebcamFrameRate::auto_;

    friend bool operator==(const PreviewRequestDto &, const PreviewRequestDto &) = default;
};

// One command of the controller. Which optional fields a command carries: takePhoto and startVideo
// artifactId and quality, stopVideo artifactId, selectCamera cameraId, setPreview preview, end none.
struct CommandRequestDto {
    QString commandId{};
    qint64 expectedRevision = 0;
    WebcamCommandName command = WebcamCommandName::end;
    std::optional<QString> artifactId{};
    std::optional<CaptureQuality> quality{};
    std::optional<QString> cameraId{};
    std::optional<PreviewRequestDto> preview{};

    friend bool operator==(const CommandRequestDto &, const CommandRequestDto &) = default;
};

// The reply to a command that ran; cameras only after selectCamera.
struct CommandResultDto {
    QString commandId{};
    qint64 revision = 0;
    WebcamSessionStateDto state{};
    std::optional<QList<CameraDto>> cameras{};

    friend bool operator==(const CommandResultDto &, const CommandResultDto &) = default;
};

Json encodePreviewRequest(const PreviewRequestDto &request);
PreviewRequestDto parsePreviewRequest(const Json &value);
// The payload holds only the fields its command uses.
Json encodeCommand(const CommandRequestDto &command);
CommandRequestDto parseCommand(const Json &value);
Json encodeCommandResult(const CommandResultDto &result);
CommandResultDto parseCommandResult(const Json &value);
