#pragma once

#include "webcam/media/gst_util.h"

#include <gst/gst.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Receives the frames of a track. onFrame runs on a streaming thread and must return quickly: hand the
// frame over to a queue or a pipeline, never wait on the main thread.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void onFrame(GstSample *sample) = 0;
};

// Hands every frame of a track to its sinks. The sink list is shared between the main thread (which
// adds and removes) and the streaming thread (which delivers), hence the small lock.
class FrameFanout {
public:
    void add(std::shared_ptr<FrameSink> sink);
    // After remove returns, the sink is not called any more.
    void remove(const FrameSink *sink);
    void deliver(GstSample *sample);
    quint64 framesDelivered() const { return frames_.load(); }
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FrameSink>> sinks_;
    std::atomic<quint64> frames_{0};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};

// Limits a local preview may ask of a track's renderers.
struct PreviewLimits {
    int maxWidth = 0; // 0: no limit
    int maxHeight = 0;
    int maxFps = 0;
    bool operator==(const PreviewLimits &) const = default;
};

// One video track: a camera, a remote stream, or frames pushed by their owner. Lives on the main thread.
class VideoTrack : public QObject {
    Q_OBJECT
public:
    explicit VideoTrack(QString label, QObject *parent = nullptr);
    ~VideoTrack() override;

    const QString &id() const { return id_; }
    QString kind() const { return QStringLiteral("video"); }
    const QString &label() const { return label_; }
    // "width", "height", "frameRate" (and "deviceId" for cameras), as far as known.
    virtual QVariantMap settings() const;

    void addSink(std::shared_ptr<FrameSink> sink) { fanout_->add(std::move(sink)); }
    void removeSink(const FrameSink *sink) { fanout_->remove(sink); }
    quint64 framesDelivered() const { return fanout_->framesDelivered(); }

    void setPreviewLimits(PreviewLimits limits);
    PreviewLimits previewLimits() const;

    // Whether the source has produced its first frame (firstFrameArrived tells when); camera tracks learn
    // it from their pipeline.
    bool hasFirstFrame() const { return firstFrame_; }
    bool isEnded() const { return ended_; }
    const QString &endReason() const { return endReason_; }
    // Stops the source and releases it; the track delivers nothing afterwards.
    virtual QCoro::Task<> stop();

    // Frames pushed by the owner of a pushed track, from any thread.
    void pushFrame(GstSample *sample) { fanout_->deliver(sample); }

Q_SIGNALS:
    // The source stopped by itself (a camera error, a removed camera, a closed connection).
    void ended(const QString &reason);
    void previewLimitsChanged();
    void firstFrameArrived();

protected:
    void markEnded(const QString &reason);
    // On the main thread, once the source's first frame has come out of it.
    void markFirstFrame();
    std::shared_ptr<FrameFanout> fanout_ = std::make_shared<FrameFanout>();
    int nominalFps_ = 0;

private:
    QString id_;
    QString label_;
    bool ended_ = false;
    bool firstFrame_ = false;
    QString endReason_;
    PreviewLimits limits_;
};

// Completes once the track has its first frame; fails when the source ends by itself (a CameraError of its
// reason) or the track goes away (a StateError) first. Holds no reference to the
// track, so a waiter left behind by a time limit keeps nothing alive.
QCoro::Task<> waitForFirstFrame(std::shared_ptr<VideoTrack> track);

// A camera stream or a remote stream: an id and its tracks (video only here).
class MediaStream {
public:
    explicit MediaStream(QString id) : id_(std::move(id)) {}
    const QString &id() const { return id_; }
    QList<std::shared_ptr<VideoTrack>> videoTracks() const { return videoTracks_; }
    QList<std::shared_ptr<VideoTrack>> audioTracks() const { return {}; }
    void addTrack(std::shared_ptr<VideoTrack> track) { videoTracks_ << std::move(track); }
    // Stops every track.
    QCoro::Task<> dispose();

private:
    QString id_;
    QList<std::shared_ptr<VideoTrack>> videoTracks_;
};

// Video size and rate of a sample's caps; zeros when unknown.
struct SampleFormat {
    int width = 0;
    int height = 0;
    int fpsNumerator = 0;
    int fpsDenominator = 1;
};
SampleFormat sampleFormat(GstSample *sample);
