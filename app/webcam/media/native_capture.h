#pragma once

#include "webcam/media/media_engine.h"

#include <QHash>
#include <memory>

// The native side of the "webcamCapture" methods: a capture pipeline attached to a video track keeps
// its newest frame and counts frames; photos are that frame as JPEG, recordings H.264 in MP4 without
// audio, finished with end-of-stream so the file is complete, with a JPEG poster of the first frame.
class NativeCaptureChannel : public WebrtcMethodChannel {
public:
    explicit NativeCaptureChannel(MediaEngine &engine);
    ~NativeCaptureChannel() override;

    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override;

    // Poster limits: the long side and the file size.
    static constexpr int posterMaxSide = 640;
    static constexpr qint64 posterMaxBytes = 2 * 1024 * 1024;

private:
    struct Attachment;
    struct Tap;
    struct Recorder;
    Attachment &attachment(const QVariantMap &arguments);

    QCoro::Task<QVariant> attach(QVariantMap arguments);
    QCoro::Task<QVariant> photo(QVariantMap arguments);
    QCoro::Task<QVariant> startRecording(QVariantMap arguments);
    QCoro::Task<QVariant> stopRecording(QVariantMap arguments);
    QCoro::Task<QVariant> detach(QVariantMap arguments);

    MediaEngine &engine_;
    QHash<QString, std::shared_ptr<Attachment>> attachments_;
};

// Encodes one raw frame as JPEG at that size and quality. Blocking: for background threads.
QByteArray encodeJpeg(GstSample *sample, int width, int height, int quality);
// The lower-case hex SHA-256 of a file. Blocking.
QString sha256OfFile(const QString &path);
