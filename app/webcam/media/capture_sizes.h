#pragma once

#include "core/model/capture_quality.h"

#include <QVariant>
#include <optional>

// Size rules of the camera capture. All sizes in pixels.

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize &) const = default;
};

// Fits a size into a box (never enlarging), optionally under a pixel limit; even sides, each at least 2.
FrameSize fitSize(int width, int height, int maxWidth, int maxHeight,
                  std::optional<qint64> maxPixels = std::nullopt);
FrameSize defaultPreviewBounds(int width, int height);
FrameSize previewBoundsFor(int width, int height, CaptureQuality quality);
FrameSize photoBoundsFor(int width, int height, CaptureQuality quality);

// An integer read leniently: integers as they are, other numbers truncated, texts parsed as decimals.
int readIntOr(const QVariant &value, int fallback);
