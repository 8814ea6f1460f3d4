#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

// The metadata of one written photo or recording, as the native capture reports it.
struct CaptureResult {
    QString path;
    int width = 0;
    int height = 0;
    qint64 sizeBytes = 0;
    QString sha256;
    std::optional<qint64> durationMs;
    std::shared_ptr<const CaptureResult> poster; // recordings only

    bool operator==(const CaptureResult &other) const;
};

// Reads a capture metadata map; fails with the format error "Invalid native capture metadata", or a
// type error for a counter of the wrong type.
CaptureResult parseCaptureResult(const QVariant &value);
