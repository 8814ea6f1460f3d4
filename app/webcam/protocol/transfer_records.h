#pragma once

#include "core/model/artifact_limits.h"
#include "core/model/capture_quality.h"
#include "core/model/record_kind.h"
#include "core/model_mapping.h"
#include "core/utc_time.h"

#include <QString>
#include <optional>

// One file of an artifact: the photo, the video or a video's poster.
struct ArtifactMediaDto {
    QString contentType{};
    qint64 sizeBytes = 0;
    QString sha256{};
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> durationMs{};

    friend bool operator==(const ArtifactMediaDto &, const ArtifactMediaDto &) = default;
};

// What the capture device is about to transfer; a poster only for a video.
struct ArtifactManifestDto {
    QString artifactId{};
    RecordKind kind = RecordKind::photo;
    CaptureQuality quality = CaptureQuality::standard;
    UtcTime capturedAt{};
    ArtifactMediaDto media{};
    std::optional<ArtifactMediaDto> poster{};

    friend bool operator==(const ArtifactManifestDto &, const ArtifactManifestDto &) = default;
};

// The controller's answer for one file: already held, or an upload token for it. The token is a secret.
struct PreparedContentDto {
    bool committed = false;
    std::optional<QString> uploadToken{};

    friend bool operator==(const PreparedContentDto &, const PreparedContentDto &) = default;
};

// The controller's answer to "prepare".
struct PrepareResponseDto {
    QString artifactId{};
    PreparedContentDto media{};
    std::optional<PreparedContentDto> poster{};

    friend bool operator==(const PrepareResponseDto &, const PrepareResponseDto &) = default;
};

// Where the transfer of one artifact stands on the controller. status is the wire name of the transfer
// status (reserved, awaitingTransfer, transferring, complete, failed, canceled), kept as text.
struct TransferStatusDto {
    QString artifactId{};
    QString status{};
    double progress = 0;
    bool retryAvailable = false;
    std::optional<QString> stableErrorCode{};

    friend bool operator==(const TransferStatusDto &, const TransferStatusDto &) = default;
};

inline constexpr qint64 maxArtifactPixels = 33000000;

Json encodeArtifactMedia(const ArtifactMediaDto &media);
ArtifactMediaDto parseArtifactMedia(const Json &value, RecordKind kind, bool isPoster);
Json encodeArtifactManifest(const ArtifactManifestDto &manifest);
ArtifactManifestDto parseArtifactManifest(const Json &value);
Json encodePreparedContent(const PreparedContentDto &content);
PreparedContentDto parsePreparedContent(const Json &value);
Json encodePrepareResponse(const PrepareResponseDto &response);
PrepareResponseDto parsePrepareResponse(const Json &value);
// progress is written as a floating-point number (0.0, 0.5, 1.0).
Json encodeTransferStatus(const TransferStatusDto &status);
TransferStatusDto parseTransferStatus(const Json &value);
