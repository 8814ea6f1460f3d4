#pragma once

#include "core/model/capture_quality.h"
#include "core/model_mapping.h"

#include <QList>
#include <QString>
#include <optional>

// A preview size a camera delivers.
struct PreviewProfileDto {
    qint64 width = 0;
    qint64 height = 0;
    qint64 fps = 0;

    friend bool operator==(const PreviewProfileDto &, const PreviewProfileDto &) = default;
};

// The size a photo or video quality gives; fps only in the video form.
struct CaptureQualityProfileDto {
    CaptureQuality quality = CaptureQuality::standard;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> fps{};

    friend bool operator==(const CaptureQualityProfileDto &, const CaptureQualityProfileDto &) = default;
};

// One camera the capture device offers; its id is valid within one session.
struct CameraDto {
    QString id{};
    QString name{};
    QList<PreviewProfileDto> profiles{};
    QList<CaptureQualityProfileDto> photoQualities{};
    QList<CaptureQualityProfileDto> videoQualities{};

    friend bool operator==(const CameraDto &, const CameraDto &) = default;
};

inline constexpr int maxCameraProfiles = 32;
inline constexpr int maxQualityProfiles = 2;
inline constexpr int maxCameras = 32;

Json encodePreviewProfile(const PreviewProfileDto &profile);
PreviewProfileDto parsePreviewProfile(const Json &value);
Json encodeQualityProfile(const CaptureQualityProfileDto &profile);
CaptureQualityProfileDto parseQualityProfile(const Json &value, bool video);
Json encodeCamera(const CameraDto &camera);
CameraDto parseCamera(const Json &value);

// Lists of cameras, element by element.
Json encodeCameras(const QList<CameraDto> &cameras);
