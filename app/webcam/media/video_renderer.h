#pragma once

#include "webcam/media/video_track.h"

#include <QObject>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>

// Shows a track: turns its frames into QVideoFrames and hands them to a QVideoSink (what QML's
// VideoOutput shows) on the main thread. Frames are not clock-synced: each is shown as soon as it is
// decoded, which keeps the preview's latency at the decoder's.
class VideoRenderer : public QObject {
    Q_OBJECT
public:
    explicit VideoRenderer(QObject *parent = nullptr);
    ~VideoRenderer() override;

    // The track to show, or null; a new source counts its first frame again.
    void setSource(std::shared_ptr<VideoTrack> track);
    const std::shared_ptr<VideoTrack> &source() const { return source_; }
    // Where frames go; may be null (frames are still counted).
    void setVideoSink(QVideoSink *sink);
    QVideoSink *videoSink() const { return sink_; }

    int videoWidth() const { return width_; }
    int videoHeight() const { return height_; }
    quint64 framesRendered() const { return framesRendered_; }
    const QVideoFrame &lastFrame() const { return lastFrame_; }

    // Detaches from the source and stops delivering.
    void dispose();

Q_SIGNALS:
    // Once per source, when its first frame has been handed to the sink.
    void firstFrameRendered();
    void resized(int width, int height);
    void frameRendered(const QVideoFrame &frame);

private:
    struct Delivery;
    void present(QVideoFrame frame);
    void applyLimits();

    std::shared_ptr<VideoTrack> source_;
    std::shared_ptr<Delivery> delivery_;
    QPointer<QVideoSink> sink_;
    QMetaObject::Connection limitsConnection_;
    int width_ = 0;
    int height_ = 0;
    quint64 framesRendered_ = 0;
    bool firstFrameSeen_ = false;
    QVideoFrame lastFrame_;
};

// A QVideoFrame holding a copy of a raw video sample, converted when Qt has no matching pixel format
// and scaled down to fit maxWidth x maxHeight when they are given; invalid on failure.
QVideoFrame videoFrameFromSample(GstSample *sample, int maxWidth = 0, int maxHeight = 0);
