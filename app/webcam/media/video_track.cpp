/*
 * Distributes a track's samples to its sinks and keeps the track's one-way states, first frame and
 * ended. Samples enter through FrameFanout::deliver() on the pushing thread, which records the
 * size in atomics and calls the sinks under a lock. The flags, reason and limits in VideoTrack
 * have no lock and belong to the main thread. waitForFirstFrame() turns the flags and their
 * signals into something a coroutine can await.
 */
#include "webcam/media/video_track.h"

#include "core/secure_random.h"
#include "webcam/media/capture_error.h"

#include <gst/video/video.h>

#include <algorithm>

void FrameFanout::add(std::shared_ptr<FrameSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
}

// Blocks while deliver() is running, since both take the same non-recursive mutex; a sink must
// therefore not call this from onFrame(). An unknown sink is ignored.
void FrameFanout::remove(const FrameSink *sink) {
    std::shared_ptr<FrameSink> removed; // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const auto &s) { return s.get() == sink; });
    if (it != sinks_.end()) {
        removed = std::move(*it);
        sinks_.erase(it);
    }
}

void FrameFanout::deliver(GstSample *sample) {
    ++frames_;
    const SampleFormat format = sampleFormat(sample);
    width_.store(format.width);
    height_.store(format.height);
    // Held across all the onFrame() calls, which is what lets remove() promise that no call
    // follows it. The price is that a slow sink delays add() and remove().
    std::lock_guard lock(mutex_);
    for (const auto &sink : sinks_)
        sink->onFrame(sample);
}

// Reads only the first caps structure. A missing field keeps its default, and a zero denominator
// becomes 1 so that the rate can be divided.
SampleFormat sampleFormat(GstSample *sample) {
    SampleFormat format;
    GstCaps *caps = sample ? gst_sample_get_caps(sample) : nullptr;
    if (!caps || gst_caps_get_size(caps) == 0)
        return format;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(s, "width", &format.width);
    gst_structure_get_int(s, "height", &format.height);
    gst_structure_get_fraction(s, "framerate", &format.fpsNumerator, &format.fpsDenominator);
    if (format.fpsDenominator == 0)
        format.fpsDenominator = 1;
    return format;
}

VideoTrack::VideoTrack(QString label, QObject *parent)
    : QObject(parent), id_(newUuid()), label_(std::move(label)) {}

VideoTrack::~VideoTrack() = default;

QVariantMap VideoTrack::settings() const {
    QVariantMap settings;
    // A width of 0 means no sample with a known size has come through, so the size is left out.
    if (fanout_->width() > 0) {
        settings.insert(QStringLiteral("width"), fanout_->width());
        settings.insert(QStringLiteral("height"), fanout_->height());
    }
    if (nominalFps_ > 0)
        settings.insert(QStringLiteral("frameRate"), nominalFps_);
    return settings;
}

void VideoTrack::setPreviewLimits(PreviewLimits limits) {
    if (limits == limits_)
        return;
    limits_ = limits;
    Q_EMIT previewLimitsChanged();
}

PreviewLimits VideoTrack::previewLimits() const {
    return limits_;
}

QCoro::Task<> VideoTrack::stop() {
    markEnded(QString());
    co_return;
}

// The first call wins and later reasons are dropped. An empty reason, as stop() passes, ends the
// track without emitting ended().
void VideoTrack::markEnded(const QString &reason) {
    if (ended_)
        return;
    ended_ = true;
    endReason_ = reason;
    if (!reason.isEmpty())
        Q_EMIT ended(reason);
}

void VideoTrack::markFirstFrame() {
    if (firstFrame_ || ended_)
        return;
    firstFrame_ = true;
    Q_EMIT firstFrameArrived();
}

namespace {

QCoro::Task<> awaitCompletion(Completer<> done) {
    co_await done;
}

} // namespace

QCoro::Task<> waitForFirstFrame(std::shared_ptr<VideoTrack> track) {
    Completer<> done;
    auto endedWith = [done](const QString &reason) mutable {
        done.completeError(reason.isEmpty()
                               ? std::make_exception_ptr(StateError(QStringLiteral("The video track ended")))
                               : std::make_exception_ptr(CameraError(reason)));
    };
    if (track->hasFirstFrame()) {
        done.complete();
    } else if (track->isEnded()) {
        endedWith(track->endReason());
    } else {
        // The handlers capture the completer and not the track, so the connections do not keep the
        // track alive.
        QObject::connect(track.get(), &VideoTrack::firstFrameArrived, track.get(),
                         [done]() mutable { done.complete(); });
        QObject::connect(track.get(), &VideoTrack::ended, track.get(), endedWith);
        QObject::connect(track.get(), &QObject::destroyed, [endedWith]() mutable { endedWith(QString()); });
    }
    // The parameter lives in the coroutine frame, so it is dropped before suspending. Otherwise
    // the waiter itself would keep the track alive while it waits.
    track.reset();
    co_await awaitCompletion(done);
}

QCoro::Task<> MediaStream::dispose() {
    for (const auto &track : videoTracks_)
        co_await track->stop();
}
