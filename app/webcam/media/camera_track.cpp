/*
 * Runs one camera as a GStreamer pipeline and passes its frames to the track's sinks. open()
 * builds the pipeline, installs a frame callback, a first-frame probe and a bus handler, then
 * starts it and waits for a frame, an error or the time limit. The GStreamer callbacks never touch
 * the track directly: they hold Shared and post to the main thread whatever concerns the track. A
 * bus error, sourceGone() and stop() each set the shared gone flag before marking the track ended.
 */
#include "webcam/media/camera_track.h"

#include "core/task_util.h"
#include "webcam/media/capture_error.h"

#include <gst/app/gstappsink.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// State that may outlive the track. The frame callback owns a strong reference, so a frame
// arriving during destruction still finds a live fanout; the probe and the bus handler hold weak
// ones.
struct CameraVideoTrack::Shared {
    std::shared_ptr<FrameFanout> fanout;
    // Atomic because the main thread sets it while GStreamer's streaming thread reads it. It is
    // never cleared, so an ended track cannot resume.
    std::atomic<bool> gone{false};
    QPointer<CameraVideoTrack> track; // read on the main thread only
};

QString cameraCodeForBusError(const media::BusError &error, bool started) {
    // Error codes are unique only within their domain, so the domain is compared first. Busy and
    // unauthorized keep their meaning at any time; any other error means unavailable before the
    // start and disconnected after it.
    if (error.domain == GST_RESOURCE_ERROR) {
        switch (error.code) {
        case GST_RESOURCE_ERROR_BUSY:
            return capture_codes::cameraInUse;
        case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
            return capture_codes::cameraPermissionDenied;
        default:
            break;
        }
    }
    return started ? capture_codes::cameraDisconnected : capture_codes::cameraUnavailable;
}

CameraVideoTrack::CameraVideoTrack(CameraDevice camera, CameraMode mode)
    : VideoTrack(camera.label), camera_(std::move(camera)), mode_(mode), shared_(std::make_shared<Shared>()) {
    nominalFps_ = mode_.fps;
    shared_->fanout = fanout_;
    shared_->track = this;
}

// A destructor cannot await, so the shutdown is started and left to finish by itself. After stop()
// the pointer is already null and nothing happens here.
CameraVideoTrack::~CameraVideoTrack() {
    if (pipeline_) {
        GstElement *pipeline = std::exchange(pipeline_, nullptr);
        media::shutDownPipeline(pipeline);
    }
}

QCoro::Task<std::shared_ptr<CameraVideoTrack>> CameraVideoTrack::open(CameraDevice camera, CameraMode mode) {
    media::ensureInitialized();
    if (!camera.synthetic) {
        // The cause of a refused open is known here, by its errno (a driver that allows one user at a
        // time refuses with EBUSY); the pipeline's error would tell it only in its text.
        const QByteArray path = camera.path.toLocal8Bit();
        // The global qualifier is needed because a plain open would name this member function. The
        // descriptor serves only as a test and is closed at once, so that the pipeline's source
        // can open the device itself.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                throw CameraError(capture_codes::cameraPermissionDenied);
            if (errno == EBUSY)
                throw CameraError(capture_codes::cameraInUse);
            throw CameraError(capture_codes::cameraUnavailable);
        }
        ::close(fd);
    }
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<CameraVideoTrack> track(new CameraVideoTrack(camera, mode));

    GstElement *pipeline = gst_pipeline_new("camera");
    GstElement *source = createCameraSource(camera, mode);
    GstElement *sink = gst_element_factory_make("appsink", "frames");
    // Favours fresh frames: no waiting on the clock, and a slow consumer loses the oldest of two
    // queued buffers instead of blocking the camera. Without a last sample the sink does not hold
    // on to a buffer.
    g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    gst_element_link(source, sink);
    track->pipeline_ = pipeline;

    GstAppSinkCallbacks callbacks{};
    // The sample is pulled even when the track is gone, so the appsink's queue keeps draining; it
    // is then dropped undelivered.
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        auto *shared = static_cast<std::shared_ptr<Shared> *>(data);
        SampleRef sample(gst_app_sink_pull_sample(appsink));
        if (sample && !(*shared)->gone.load())
            (*shared)->fanout->deliver(sample.get());
        return GST_FLOW_OK;
    };
    // GStreamer copies the callbacks struct, so a local one suffices. The heap-allocated reference
    // is freed by the destroy function when the appsink lets go of its callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Shared>(track->shared_),
                               [](gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); });

    // The first frame is learnt from a probe that removes itself, so frames cost nothing for it.
    GstRef<GstPad> sinkPad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
            // Copied out because removing the probe frees data, while the posted task runs later.
            std::weak_ptr<Shared> weak = *static_cast<std::weak_ptr<Shared> *>(data);
            media::postToMain([weak] {
                if (auto shared = weak.lock(); shared && shared->track)
                    shared->track->markFirstFrame();
            });
            return GST_PAD_PROBE_REMOVE;
        },
        new std::weak_ptr<Shared>(track->shared_),
        [](gpointer data) { delete static_cast<std::weak_ptr<Shared> *>(data); });

    std::weak_ptr<Shared> weak = track->shared_;
    media::setBusHandler(pipeline, [weak](GstMessage *message) {
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
            return false;
        const media::BusError error = media::parseBusError(message);
        media::postToMain([weak, error] {
            if (auto shared = weak.lock(); shared && shared->track)
                shared->track->onBusError(error);
        });
        return true;
    });

    // Changing state can block while the device opens, hence the background thread. Only FAILURE
    // counts as refusal; an asynchronous or live-source result means the start goes on.
    std::function<bool()> start = [pipeline] {
        return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    };
    const bool playing = co_await media::runInBackground<bool>(std::move(start));
    // A live source accepts PLAYING before it touches the device: a device held by another process
    // refuses only later, on the bus.
    if (playing && !track->isEnded()) {
        // A timeout is no failure here. Both handlers stay empty because C++ forbids co_await
        // inside a catch block; the awaited cleanup follows below.
        try {
            auto firstFrame = waitForFirstFrame(track);
            const QString what = QStringLiteral("The camera's start");
            co_await withTimeLimit(std::move(firstFrame), startLimit, what);
        } catch (const TimeoutError &) {
        } catch (const AppError &) {
            // the track ended; its reason is read below
        }
    }
    if (!playing || track->isEnded()) {
        // Prefers the first bus error, then the track's end reason, then camera-unavailable. Must
        // be read before stop(), which marks the track ended with an empty reason.
        const QString code = track->openFailure_.value_or(
            track->endReason().isEmpty() ? capture_codes::cameraUnavailable : track->endReason());
        co_await track->stop();
        throw CameraError(code);
    }
    // From here on an unspecific bus error is reported as camera-disconnected.
    track->started_ = true;
    co_return track;
}

void CameraVideoTrack::onBusError(const media::BusError &error) {
    const QString code = cameraCodeForBusError(error, started_);
    if (!started_ && !openFailure_)
        openFailure_ = code;
    shared_->gone = true;
    markEnded(code);
}

// The mode's size is only a fallback for when the base class reports no width; frame rate and
// device id come from this class in either case.
QVariantMap CameraVideoTrack::settings() const {
    QVariantMap settings = VideoTrack::settings();
    if (!settings.contains(QStringLiteral("width"))) {
        settings.insert(QStringLiteral("width"), mode_.width);
        settings.insert(QStringLiteral("height"), mode_.height);
    }
    settings.insert(QStringLiteral("frameRate"), mode_.fps);
    settings.insert(QStringLiteral("deviceId"), camera_.deviceId);
    return settings;
}

// Leaves the pipeline in place; stop() or the destructor shuts it down.
void CameraVideoTrack::sourceGone() {
    shared_->gone = true;
    markEnded(capture_codes::cameraDisconnected);
}

QCoro::Task<> CameraVideoTrack::stop() {
    shared_->gone = true;
    markEnded(QString());
    // Cleared before the await, so a second stop() or the destructor cannot shut the same pipeline
    // down twice.
    if (GstElement *pipeline = std::exchange(pipeline_, nullptr))
        co_await media::shutDownPipeline(pipeline);
}
