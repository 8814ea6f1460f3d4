/*
 * Lists cameras, opens one at a time and drives photos, recording and preview through a native
 * method channel. listCameras hands out the ids that openCamera accepts; a successful open yields
 * a CaptureBinding, which the other calls need and which must still be the registry's open one.
 * The binding carries the shared state: its recording, detaching and closed flags and the
 * completers that let a second stop or detach wait for the first. A timer watches for the device's
 * disappearance, and releasing the registry detaches the binding before the event stream ends.
 */
#include "webcam/media/camera_registry.h"

#include "core/secure_random.h"
#include "core/task_util.h"
#include "webcam/media/camera_label.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/capture_sizes.h"
#include "webcam/protocol/camera_error_code.h"
#include "webcam/protocol/format_error.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>

#include <QDir>

namespace {

// The preset ladder: 16:9 sizes first, largest first, then 4:3.
const QList<std::pair<int, int>> presets{{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {4096, 3072},
                                         {3840, 2880}, {2560, 1920}, {1920, 1440}, {1280, 960}, {640, 480}};

FormatError missingResponse() {
    return FormatError(QStringLiteral("Missing native response"));
}

// Covers a reply that never held a value as well as one that holds a null.
bool isNone(const QVariant &value) {
    return !value.isValid() || value.isNull();
}

// The user-media request of one preset.
QVariantMap presetConstraints(const QString &deviceId, int width, int height) {
    QVariantMap source;
    source.insert(QStringLiteral("sourceId"), deviceId);
    QVariantMap video;
    video.insert(QStringLiteral("webcamCapture"), true);
    video.insert(QStringLiteral("optional"), QVariantList{source});
    video.insert(QStringLiteral("width"), width);
    video.insert(QStringLiteral("height"), height);
    // Every preset asks for 30 fps; only the size changes from one attempt to the next.
    video.insert(QStringLiteral("frameRate"), 30);
    QVariantMap constraints;
    constraints.insert(QStringLiteral("audio"), false);
    constraints.insert(QStringLiteral("video"), video);
    return constraints;
}

// Returns a fresh map, to which callers add the other arguments of their call.
QVariantMap handleArguments(const QString &handle) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("handle"), handle);
    return arguments;
}

// Drops the value so that a channel call can be handed to detachTask as a plain Task<>, like the
// disposal of a stream. A failure still passes through to whoever runs the task.
QCoro::Task<> discardReply(QCoro::Task<QVariant> call) {
    co_await call;
}

// Holds the stream until its tracks are stopped.
QCoro::Task<> disposeStream(std::shared_ptr<MediaStream> stream) {
    co_await stream->dispose();
}

bool isUnsupportedProfile(const std::exception_ptr &failure) {
    // An exception_ptr can be examined only by throwing it again.
    try {
        std::rethrow_exception(failure);
    } catch (const CameraError &error) {
        return error.code() == capture_codes::unsupportedCameraProfile;
    } catch (...) {
        return false;
    }
}

// A camera without a preset's mode says less than a camera that failed (held elsewhere, refused): a
// later "no such mode" does not hide the device's own failure.
void keepFailure(std::exception_ptr &kept, std::exception_ptr failure) {
    // If 3840x2160 fails as busy and 2560x1440 as unsupported, busy is kept. In the reverse order
    // busy replaces unsupported, and between two failures of the same kind the later one stays.
    if (kept && !isUnsupportedProfile(kept) && isUnsupportedProfile(failure))
        return;
    kept = std::move(failure);
}

const Logger sessionLog(QStringLiteral("WebcamSession"));

} // namespace

// Tries the saved default, then an integrated camera that is not infrared by its label, then any
// camera without "ir" in its label, then the first. With "Integrated IR Camera" before "Integrated
// Camera" the second is chosen. The list must not be empty, because the last resort takes its
// first element.
CameraInfo chooseDefaultCamera(const QList<CameraInfo> &cameras,
                               const std::optional<QString> &defaultWebcamId) {
    // Compared with deviceId, since the id of a CameraInfo is new in every listing. A default that
    // is not in the list falls through to the labels.
    if (defaultWebcamId)
        for (const CameraInfo &camera : cameras)
            if (camera.deviceId == *defaultWebcamId)
                return camera;
    for (const CameraInfo &camera : cameras) {
        const QString label = camera.label.toLower();
        if (label.contains(QLatin1String("integrated")) && !label.contains(QLatin1String("ir")))
            return camera;
    }
    for (const CameraInfo &camera : cameras)
        if (!camera.label.toLower().contains(QLatin1String("ir")))
            return camera;
    return cameras.first();
}

CameraRegistry::CameraRegistry(MediaEngine &engine, WebrtcMethodChannel &channel,
                               std::optional<QString> captureRoot, QObject *parent)
    : QObject(parent), engine_(engine), channel_(channel), captureRoot_(std::move(captureRoot)) {}

CameraRegistry::~CameraRegistry() {
    // A destructor cannot wait, so the native detach and the stream disposal are started here and
    // left to finish by themselves.
    cancelWatch();
    // Last resort when nobody released the registry: the native side still lets go of the track. A
    // detach under way finishes by itself and is not sent twice.
    if (openBinding_ && !openBinding_->closed && !openBinding_->detaching) {
        auto binding = openBinding_;
        binding->detaching = true;
        binding->closed = true;
        detachTask(discardReply(channel_.invokeMethod(QStringLiteral("webcamCaptureDetach"),
                                                      handleArguments(binding->handle))),
                   sessionLog, QStringLiteral("Camera detach"));
        // The task holds its own reference to the stream, which therefore outlives the registry
        // until disposal ends.
        if (binding->stream)
            detachTask(disposeStream(binding->stream), sessionLog, QStringLiteral("Camera stream disposal"));
        binding->detached.complete();
    }
}

void CameraRegistry::addEvent(WebcamCaptureEventType type, std::optional<QString> code) {
    // Nothing may follow captureEventsClosed, so events are dropped once the registry is released.
    if (released_)
        return;
    Q_EMIT captureEvent(CaptureEvent{type, std::move(code)});
}

// Sets no time limit: the caller waits as long as the channel takes. Use callWithin where a silent
// native side must not block.
QCoro::Task<QVariant> CameraRegistry::call(QString method, QVariantMap arguments) {
    co_return co_await channel_.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<QVariant> CameraRegistry::callWithin(QString method, QVariantMap arguments,
                                                 std::chrono::milliseconds limit) {
    // Copied first, because the name is moved into the call and is needed again to describe a
    // timeout.
    const QString what = method;
    auto invoked = channel_.invokeMethod(std::move(method), std::move(arguments));
    co_return co_await withTimeLimit(std::move(invoked), limit, what);
}

// Enumerates the devices and gives each video input a new random id, remembered in deviceIds_ for
// openCamera. Ids from an earlier listing stop working as soon as a newer one completes.
QCoro::Task<QList<CameraInfo>> CameraRegistry::listCameras() {
    QPointer<CameraRegistry> self = this;
    const QList<MediaDeviceInfo> devices = co_await engine_.enumerateDevices();
    if (!self)
        throw StateError(QStringLiteral("The camera registry is gone"));
    // Cleared only after the enumeration has succeeded, so a failed one leaves the earlier ids
    // usable.
    deviceIds_.clear();
    labels_.clear();
    QList<CameraInfo> cameras;
    for (const MediaDeviceInfo &device : devices) {
        // Skipped before counting, so microphones do not shift the numbers: a named camera, a
        // microphone and an unnamed camera make the last one number 2.
        if (device.kind != QLatin1String("videoinput"))
            continue;
        CameraInfo camera{newUuid(), device.deviceId, device.label};
        // An unnamed camera is named by its place in the list, in the app's language.
        if (camera.label.isEmpty())
            camera.label = numberedCameraLabel(cameras.size() + 1);
        deviceIds_.insert(camera.id, camera.deviceId);
        labels_.insert(camera.id, camera.label);
        cameras << camera;
    }
    co_return cameras;
}

// The guard of every operation on a binding. Comparing with openBinding_ also refuses a binding
// left from an earlier open, even if its closed flag was never set.
void CameraRegistry::requireOpenBinding(const std::shared_ptr<CaptureBinding> &binding) const {
    if (!binding || binding->closed || binding != openBinding_)
        throw StateError(QStringLiteral("The capture handle is closed"));
}

// Checks permission, tries presets until the camera delivers one video track, waits for a first
// frame, attaches the native capture, polls until it is ready and reads its profile. The binding
// is published only after all of that, so a failure on the way leaves no camera open. On failure,
// whatever had been acquired is released.
QCoro::Task<std::shared_ptr<CaptureBinding>> CameraRegistry::openCamera(QString cameraId) {
    // The registry may be destroyed while this waits: every resumption checks it before touching a
    // member, and the failure path uses only what this frame holds (the channel, the handle, the stream).
    QPointer<CameraRegistry> self = this;
    const auto alive = [&self] {
        if (!self)
            throw StateError(QStringLiteral("The camera registry is gone"));
    };
    // Local references, because members cannot be reached through a destroyed registry. The
    // channel and the engine must therefore outlive this coroutine.
    WebrtcMethodChannel &channel = channel_;
    MediaEngine &engine = engine_;
    if (openBinding_)
        throw StateError(QStringLiteral("A camera is already open"));
    if (!deviceIds_.contains(cameraId))
        throw StateError(QStringLiteral("The selected camera is unavailable"));
    const QString deviceId = deviceIds_.value(cameraId);

    const QString accessMethod = QStringLiteral("webcamCaptureAccess");
    const QVariantMap noArguments;
    const QVariant access = co_await channel.invokeMethod(accessMethod, noArguments);
    alive();
    // Anything but the exact string "granted" counts as a refusal, including a reply of another
    // type.
    if (access.typeId() != QMetaType::QString || access.toString() != QLatin1String("granted"))
        throw CameraError(capture_codes::cameraPermissionDenied);

    std::shared_ptr<MediaStream> stream;
    std::exception_ptr lastFailure;
    // The opening track already waits a while for its first frame; that time counts against the
    // first-frame limit, so a silent camera fails after the limit, not after both waits.
    std::chrono::steady_clock::time_point openedAt;
    // The first preset that works wins. A camera that offers only 1920x1080 and 1280x720 fails
    // twice and opens at the third; one with only 4:3 sizes first fails all four 16:9 presets.
    for (const auto &preset : presets) {
        const QVariantMap constraints = presetConstraints(deviceId, preset.first, preset.second);
        std::shared_ptr<MediaStream> candidate;
        // Restarted for each attempt, so time lost on failed presets does not shorten the wait for
        // the first frame.
        openedAt = std::chrono::steady_clock::now();
        try {
            candidate = co_await engine.getUserMedia(constraints);
        } catch (...) {
            keepFailure(lastFailure, std::current_exception());
            // Ends the search if the registry has gone; otherwise the next preset is tried.
            alive();
            continue;
        }
        // If the registry is gone, even a good stream falls through to disposal below, so its
        // tracks are stopped before alive() throws.
        if (self && candidate->videoTracks().size() == 1) {
            stream = candidate;
            break;
        }
        co_await disposeStream(candidate);
        alive();
        keepFailure(lastFailure,
                    std::make_exception_ptr(CameraError(capture_codes::unsupportedCameraProfile)));
    }
    if (!stream) {
        // One code serves both the event and the exception, so listeners and the caller hear the
        // same reason.
        const QString code = cameraErrorCode(
            lastFailure ? lastFailure
                        : std::make_exception_ptr(CameraError(capture_codes::cameraUnavailable)));
        addEvent(WebcamCaptureEventType::error, code);
        throw CameraError(code);
    }

    const std::shared_ptr<VideoTrack> track = stream->videoTracks().first();
    std::optional<QString> handle;
    try {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - openedAt);
        auto firstFrame = waitForFirstFrame(track);
        const QString firstFrameWhat = QStringLiteral("The camera's first frame");
        // With a limit of 10 seconds and 4 spent opening, 6 would remain. The lower bound of 0
        // keeps the wait from turning negative when opening took longer than the limit.
        co_await withTimeLimit(std::move(firstFrame),
                               std::max(firstFrameLimit - spent, std::chrono::milliseconds(0)),
                               firstFrameWhat);
        alive();
        QVariantMap attachArguments;
        attachArguments.insert(QStringLiteral("trackId"), track->id());
        const QString attachMethod = QStringLiteral("webcamCaptureAttach");
        const QVariant attached = co_await channel.invokeMethod(attachMethod, attachArguments);
        // Taken before the liveness check, so that a failure below still releases the native pipeline.
        const QVariant reply = attached.typeId() == QMetaType::QVariantMap
                                   ? attached.toMap().value(QStringLiteral("handle"))
                                   : QVariant();
        // An empty string does not count as a handle. Once one is stored, the failure path below
        // knows it has something to detach.
        if (reply.typeId() == QMetaType::QString && !reply.toString().isEmpty())
            handle = reply.toString();
        alive();
        if (!handle)
            throw FormatError(QStringLiteral("Invalid native capture handle"));

        const auto deadline = std::chrono::steady_clock::now() + readyLimit;
        // The deadline is looked at only after a reply that is not ready, so the native side is
        // asked at least once. A reply that is not a bool counts as not ready.
        for (;;) {
            const QString readyMethod = QStringLiteral("webcamCaptureReady");
            const QVariantMap readyArguments = handleArguments(*handle);
            const QVariant ready = co_await channel.invokeMethod(readyMethod, readyArguments);
            // Checked after each wait in the loop, since the registry can go away during the call
            // as well as during the pause.
            alive();
            if (ready.typeId() == QMetaType::Bool && ready.toBool())
                break;
            if (std::chrono::steady_clock::now() > deadline)
                throw AppError(QStringLiteral("The native archive frame did not become ready"));
            co_await QCoro::sleepFor(readyPollInterval);
            alive();
        }

        const QString profileMethod = QStringLiteral("webcamCaptureProfile");
        const QVariantMap profileArguments = handleArguments(*handle);
        const QVariant profileReply = co_await channel.invokeMethod(profileMethod, profileArguments);
        alive();
        const QVariantMap profileMap = profileReply.toMap();
        const QVariantMap settings = track->settings();
        NativeCameraProfile profile;
        // The native profile comes first, then the track's settings, then 640x480. A reply that is
        // not a map turns into an empty one and so ends in the same fallbacks.
        profile.width = readIntOr(profileMap.value(QStringLiteral("width")),
                                  readIntOr(settings.value(QStringLiteral("width")), 640));
        profile.height = readIntOr(profileMap.value(QStringLiteral("height")),
                                   readIntOr(settings.value(QStringLiteral("height")), 480));
        // Kept between 1 and 30: a track at 60 fps is recorded as 30 and one that reports 0 as 1.
        profile.fps = std::clamp(readIntOr(settings.value(QStringLiteral("frameRate")), 30), 1, 30);
        // High quality is offered only where it would change the size; for a small camera both
        // qualities have the same bounds and the choice would mean nothing.
        if (photoBoundsFor(profile.width, profile.height, CaptureQuality::standard) !=
            photoBoundsFor(profile.width, profile.height, CaptureQuality::high))
            profile.photoQualities << CaptureQuality::high;
        if (previewBoundsFor(profile.width, profile.height, CaptureQuality::standard) !=
            previewBoundsFor(profile.width, profile.height, CaptureQuality::high))
            profile.videoQualities << CaptureQuality::high;

        auto binding = std::make_shared<CaptureBinding>();
        binding->handle = *handle;
        binding->deviceId = deviceId;
        binding->stream = stream;
        binding->track = track;
        binding->profile = profile;
        const FrameSize preview = defaultPreviewBounds(profile.width, profile.height);
        binding->previewWidth = preview.width;
        binding->previewHeight = preview.height;
        binding->previewFps = 30;
        // Set before the watch starts and the event goes out, because the presence check compares
        // with openBinding_ and a listener may use the camera at once.
        openBinding_ = binding;
        startCameraWatch(binding);
        addEvent(WebcamCaptureEventType::opened);
        co_return binding;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // A catch block cannot contain co_await, so the cleanup runs as detached tasks. The tasks
        // keep the stream and arguments they need, and the original failure goes on to the caller
        // without waiting for them.
        if (handle)
            detachTask(discardReply(channel.invokeMethod(QStringLiteral("webcamCaptureDetach"),
                                                         handleArguments(*handle))),
                       sessionLog, QStringLiteral("Camera detach after a failed open"));
        detachTask(disposeStream(stream), sessionLog, QStringLiteral("Camera stream disposal"));
        std::rethrow_exception(failure);
    }
}

// Asks for the same native profile as opening does, but returns the whole map instead of picking
// out the size. An empty reply is an error, not an empty set of counters.
QCoro::Task<QVariantMap> CameraRegistry::readCaptureCounters(std::shared_ptr<CaptureBinding> binding) {
    requireOpenBinding(binding);
    const QString method = QStringLiteral("webcamCaptureProfile");
    const QVariantMap arguments = handleArguments(binding->handle);
    const QVariant reply = co_await call(method, arguments);
    if (isNone(reply))
        throw missingResponse();
    co_return reply.toMap();
}

// Creates the directory on first use and remembers it only once that has worked, so a failed
// attempt is repeated at the next call.
QString CameraRegistry::captureDirectory() {
    if (captureDir_)
        return *captureDir_;
    const QString dir =
        captureRoot_ ? *captureRoot_ : QDir(QDir::tempPath()).filePath(QStringLiteral("lumivex/capture"));
    if (!QDir().mkpath(dir))
        throw AppError(QStringLiteral("The capture directory could not be created"));
    captureDir_ = dir;
    return dir;
}

// Sends one photo request and returns its result. The checks and the path come before the wait;
// afterwards only local values are used, so the registry may go away meanwhile.
QCoro::Task<CaptureResult> CameraRegistry::takeNativePhoto(std::shared_ptr<CaptureBinding> binding,
                                                           CaptureQuality quality) {
    requireOpenBinding(binding);
    if (binding->recording)
        throw StateError(QStringLiteral("Photos cannot be taken while recording"));
    // The quality must be one the profile listed at opening.
    if (!binding->profile.photoQualities.contains(quality))
        throw StateError(QStringLiteral("The photo quality is unavailable"));
    // A new random name for each photo, so results never overwrite one another.
    const QString path = QDir(captureDirectory()).filePath(newUuid() + QStringLiteral(".jpg"));
    const FrameSize bounds = photoBoundsFor(binding->profile.width, binding->profile.height, quality);
    QVariantMap arguments = handleArguments(binding->handle);
    arguments.insert(QStringLiteral("path"), path);
    arguments.insert(QStringLiteral("maxWidth"), bounds.width);
    arguments.insert(QStringLiteral("maxHeight"), bounds.height);
    arguments.insert(QStringLiteral("jpegQuality"), quality == CaptureQuality::high ? 92 : 90);
    const QString method = QStringLiteral("webcamCapturePhoto");
    // Fails after photoLimit instead of waiting for a native side that does not answer.
    const QVariant reply = co_await callWithin(method, arguments, photoLimit);
    if (isNone(reply))
        throw missingResponse();
    // The file is the one asked for, whatever path the native side reports.
    CaptureResult result = parseCaptureResult(reply);
    result.path = path;
    co_return result;
}

// Starts a recording into a new file and marks the binding, so that photos and a second start are
// refused until it is stopped. The path is kept there for stopNativeRecording, which returns it as
// the result's path.
QCoro::Task<QVariantMap> CameraRegistry::startNativeRecording(std::shared_ptr<CaptureBinding> binding,
                                                              CaptureQuality quality) {
    requireOpenBinding(binding);
    if (binding->recording)
        throw StateError(QStringLiteral("Recording is already active"));
    if (!binding->profile.videoQualities.contains(quality))
        throw StateError(QStringLiteral("The video quality is unavailable"));
    const QString path = QDir(captureDirectory()).filePath(newUuid() + QStringLiteral(".mp4"));
    const FrameSize bounds = previewBoundsFor(binding->profile.width, binding->profile.height, quality);
    QPointer<CameraRegistry> self = this;
    QVariantMap arguments = handleArguments(binding->handle);
    arguments.insert(QStringLiteral("path"), path);
    arguments.insert(QStringLiteral("maxWidth"), bounds.width);
    arguments.insert(QStringLiteral("maxHeight"), bounds.height);
    arguments.insert(QStringLiteral("fps"), 30);
    arguments.insert(QStringLiteral("bitrate"), quality == CaptureQuality::high ? 8000000 : 4000000);
    const QString method = QStringLiteral("webcamCaptureStartRecording");
    const QVariant reply = co_await callWithin(method, arguments, startRecordingLimit);
    // Marked before the reply is examined: even when an empty reply makes this call fail, a later
    // stop or detach still ends the recording.
    binding->recording = true;
    binding->recordingPath = path;
    // The binding is held by this frame and can be changed above in any case; only the event needs
    // the registry.
    if (self)
        addEvent(WebcamCaptureEventType::recordingStarted);
    if (isNone(reply))
        throw missingResponse();
    co_return reply.toMap();
}

// Ends the recording and returns its file, with a poster if the native side made one. The first
// caller does the work; callers that arrive meanwhile get the same result or the same error.
QCoro::Task<CaptureResult> CameraRegistry::stopNativeRecording(std::shared_ptr<CaptureBinding> binding) {
    // A second stop (the session's end racing a stop command, a detach) waits for the first.
    if (binding && binding->stopping) {
        // Copied, because the first stop resets the binding's field when it ends, while this one
        // still waits.
        const Completer<CaptureResult> running = *binding->stopping;
        co_return co_await running;
    }
    requireOpenBinding(binding);
    if (!binding->recording)
        throw StateError(QStringLiteral("Recording is not active"));
    // The poster has a random name of its own, not one derived from the video's.
    const QString posterPath = QDir(captureDirectory()).filePath(newUuid() + QStringLiteral("_poster.jpg"));
    QPointer<CameraRegistry> self = this;
    Completer<CaptureResult> stopping;
    // Set before the first wait, so no second stop can slip past the check at the top and send
    // another request.
    binding->stopping = stopping;
    struct ClearRecording {
        std::shared_ptr<CaptureBinding> binding;
        Completer<CaptureResult> stopping;
        // Runs however the coroutine ends, even if its frame is destroyed while suspended. The
        // recording then counts as over, also after a failed stop, and the error keeps waiting
        // callers from hanging if no result was ever delivered.
        ~ClearRecording() {
            binding->recording = false;
            binding->stopping.reset();
            stopping.completeError(
                std::make_exception_ptr(StateError(QStringLiteral("Recording is not active"))));
        }
    } clear{binding, stopping};
    QVariantMap arguments = handleArguments(binding->handle);
    arguments.insert(QStringLiteral("posterPath"), posterPath);
    arguments.insert(QStringLiteral("posterQuality"), 85);
    try {
        const QString method = QStringLiteral("webcamCaptureStopRecording");
        // Ends with an error after stopRecordingLimit, which also keeps a detach that waits for
        // this stop from blocking without end.
        const QVariant reply = co_await callWithin(method, arguments, stopRecordingLimit);
        if (isNone(reply))
            throw missingResponse();
        // The files are the ones asked for, whatever paths the native side reports.
        CaptureResult result = parseCaptureResult(reply);
        result.path = binding->recordingPath;
        if (result.poster) {
            // The poster is shared as const, so its path is changed in a copy that then replaces
            // it.
            CaptureResult poster = *result.poster;
            poster.path = posterPath;
            result.poster = std::make_shared<const CaptureResult>(std::move(poster));
        }
        if (self)
            addEvent(WebcamCaptureEventType::recordingStopped);
        stopping.complete(result);
        co_return result;
    } catch (...) {
        // Hands the failure to the stops that wait, then lets it reach this caller too.
        stopping.completeError(std::current_exception());
        throw;
    }
}

// Chooses how large the direct preview may be: within 3840x2160 for high quality, within 1280x720
// otherwise, at the camera's own rate. It addresses the track by its id rather than the capture by
// its handle.
QCoro::Task<> CameraRegistry::setDirectPreviewProfile(std::shared_ptr<CaptureBinding> binding,
                                                      bool highQuality) {
    requireOpenBinding(binding);
    const NativeCameraProfile &profile = binding->profile;
    const FrameSize bounds = highQuality ? fitSize(profile.width, profile.height, 3840, 2160)
                                         : fitSize(profile.width, profile.height, 1280, 720);
    QVariantMap arguments;
    arguments.insert(QStringLiteral("trackId"), binding->track->id());
    arguments.insert(QStringLiteral("maxWidth"), bounds.width);
    arguments.insert(QStringLiteral("maxHeight"), bounds.height);
    arguments.insert(QStringLiteral("maxFps"), profile.fps);
    const QString method = QStringLiteral("webcamCaptureSetDirectPreviewProfile");
    co_await call(method, arguments);
    // Recorded only after the native side has accepted the change, so a failed call leaves the
    // binding with its earlier preview size and rate.
    binding->previewWidth = bounds.width;
    binding->previewHeight = bounds.height;
    binding->previewFps = profile.fps;
}

// Checks every watchPeriod that the opened device is still listed. Any earlier watch is replaced,
// so at most one timer runs.
void CameraRegistry::startCameraWatch(std::shared_ptr<CaptureBinding> binding) {
    cancelWatch();
    watchTimer_ = std::make_unique<QTimer>();
    watchTimer_->setInterval(watchPeriod);
    // The timer must not keep the binding alive: with a strong reference, the stream would stay
    // held for as long as the watch runs.
    std::weak_ptr<CaptureBinding> weak = binding;
    QObject::connect(watchTimer_.get(), &QTimer::timeout, this, [this, weak] {
        // A timer's slot cannot wait, so the check runs as a task of its own; watchBusy_ keeps
        // these tasks from overlapping.
        if (auto current = weak.lock())
            detachTask(checkCameraPresent(current), sessionLog, QStringLiteral("Camera presence check"));
    });
    watchTimer_->start();
}

// Can be called at any time, since it does nothing when no watch is running.
void CameraRegistry::cancelWatch() {
    if (watchTimer_) {
        watchTimer_->stop();
        watchTimer_.reset();
    }
}

QCoro::Task<> CameraRegistry::checkCameraPresent(std::shared_ptr<CaptureBinding> binding) {
    // If an enumeration takes longer than the timer's period, the ticks in between return here
    // instead of piling up.
    if (watchBusy_ || binding->closed || binding != openBinding_)
        co_return;
    watchBusy_ = true;
    QPointer<CameraRegistry> self = this;
    bool present = true;
    try {
        const QList<MediaDeviceInfo> devices = co_await engine_.enumerateDevices();
        present = std::any_of(devices.begin(), devices.end(), [&](const MediaDeviceInfo &device) {
            return device.kind == QLatin1String("videoinput") && device.deviceId == binding->deviceId;
        });
    } catch (...) {
        present = true; // a failed enumeration says nothing about the camera
    }
    // Must come before watchBusy_ is touched below, as that member is gone with the registry.
    if (!self)
        co_return;
    if (!present)
        reportCameraDisconnected(binding);
    watchBusy_ = false;
}

void CameraRegistry::reportCameraDisconnected(const std::shared_ptr<CaptureBinding> &binding) {
    // Checked again because the binding may have been closed, or another opened, while the devices
    // were being listed.
    if (binding->closed || binding != openBinding_)
        return;
    // Stopping the watch makes the loss reported once, not at every tick. The binding itself stays
    // open until someone detaches it.
    cancelWatch();
    addEvent(WebcamCaptureEventType::error, capture_codes::cameraDisconnected);
}

// Stops a running recording, detaches the native capture, marks the binding closed, disposes the
// stream and clears openBinding_, in that order. A failure in one step is swallowed so that the
// following ones still run. Calling it again is harmless: a closed binding returns at once, and a
// detach under way is waited for.
QCoro::Task<> CameraRegistry::detachCaptureBinding(std::shared_ptr<CaptureBinding> binding) {
    if (!binding || binding->closed)
        co_return;
    if (binding->detaching) {
        co_await binding->detached;
        co_return;
    }
    // Set before the first wait, so that a second detach, or the destructor, sees that this one is
    // already at work.
    binding->detaching = true;
    // As in opening: the registry may go away while this waits; the detach still finishes with what
    // this frame holds.
    QPointer<CameraRegistry> self = this;
    WebrtcMethodChannel &channel = channel_;
    if (binding == openBinding_)
        cancelWatch();
    // The recording goes first, while the handle is still valid and the binding not yet closed;
    // stopNativeRecording would refuse a closed one.
    if (binding->recording) {
        try {
            co_await stopNativeRecording(binding);
        } catch (...) {
        }
        // Cleared here too, for the case that the stop was refused before it could reset the flag.
        binding->recording = false;
    }
    try {
        const QString detachMethod = QStringLiteral("webcamCaptureDetach");
        const QVariantMap detachArguments = handleArguments(binding->handle);
        auto detached = channel.invokeMethod(detachMethod, detachArguments);
        // A native side that does not answer delays closing by no more than detachLimit.
        co_await withTimeLimit(std::move(detached), detachLimit, detachMethod);
    } catch (...) {
    }
    // Closed whether or not the native detach worked, so the handle is not used again.
    binding->closed = true;
    try {
        if (binding->stream)
            co_await disposeStream(binding->stream);
    } catch (...) {
    }
    if (self) {
        // Only this binding's own slot is emptied; another camera's binding stays.
        if (binding == openBinding_)
            openBinding_.reset();
        addEvent(WebcamCaptureEventType::closed);
    }
    // Last, so that whoever waited for the detach finds openBinding_ already cleared and can open
    // a camera again.
    binding->detached.complete();
}

// Detaches the open camera, if there is one, and then ends the event stream. No events come from
// the registry after that.
QCoro::Task<> CameraRegistry::releaseCameraRegistry() {
    cancelWatch();
    QPointer<CameraRegistry> self = this;
    if (openBinding_)
        co_await detachCaptureBinding(openBinding_);
    // Two releases can wait for the same detach. The first to resume sets released_ and the other
    // returns here, so captureEventsClosed is emitted once.
    if (!self || released_)
        co_return;
    // Set only after the detach, because addEvent drops everything from here on and the closed
    // event would otherwise be lost.
    released_ = true;
    Q_EMIT captureEventsClosed();
}
