#pragma once

#include "core/errors.h"

#include <QString>
#include <QVariantMap>
#include <memory>
#include <qcoro/qcorotask.h>

// The host's second opinion on a record file, as the host channel's "probeRecordMedia" answers it:
// arguments {"path", "kind": "jpeg" | "mp4"}; the reply map holds "width", "height", "codec", "hasAudio"
// and, for MP4, "durationMs". A file the platform's own decoders refuse fails with MediaProbeError.
class MediaProbe {
public:
    virtual ~MediaProbe() = default;
    virtual QCoro::Task<QVariantMap> probeRecordMedia(QVariantMap arguments) = 0;
};

// The host's one answer to any refusal.
class MediaProbeError : public AppError {
public:
    MediaProbeError() : AppError(QStringLiteral("Media validation failed")) {}
};

// Linux: JPEG through QImageReader on a worker thread; MP4 through GStreamer's discoverer and a one-frame
// decode in a helper process, killed after 15 s so that a file that hangs a decoder cannot hang the app.
class LinuxMediaProbe : public MediaProbe {
public:
    static constexpr int helperTimeLimitMs = 15'000;

    explicit LinuxMediaProbe(QString helperPath = defaultHelperPath()) : helperPath_(std::move(helperPath)) {}
    QCoro::Task<QVariantMap> probeRecordMedia(QVariantMap arguments) override;

    // "lumivex-media-probe" beside the running executable.
    static QString defaultHelperPath();

    static QVariantMap probeRecordJpeg(const QString &path);
    QCoro::Task<QVariantMap> probeRecordMp4(QString path);

private:
    QString helperPath_;
};
