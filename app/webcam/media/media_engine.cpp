/*
 * Lists the cameras, opens one as a video track and keeps track of the opened ones. A device
 * listing and getUserMedia both start from currentCameras, which probes the platform in the
 * background and then appends the synthetic cameras still plugged in. getUserMedia picks a camera
 * and a mode from that list, opens the track and files it under its id. The registry holds weak
 * references, so the stream handed out owns the track and lookups must cope with one that has
 * gone.
 */
#include "webcam/media/media_engine.h"

#include "webcam/media/camera_track.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/capture_sizes.h"
#include "webcam/media/native_capture.h"

#include "core/errors.h"
#include "core/secure_random.h"

#include <QPointer>

std::unique_ptr<MediaEngine> MediaEngine::create(AppContainer &) {
    return std::make_unique<MediaEngine>();
}

MediaEngine::MediaEngine(QObject *parent) : QObject(parent) {
    // Comes first because a missing element throws here, before any camera or channel exists.
    media::ensureInitialized();
    synthetic_ = syntheticCameras(qEnvironmentVariable(syntheticCamerasVariable));
    channel_ = std::make_unique<NativeCaptureChannel>(*this);
}

// Defined here because the header only forward-declares NativeCaptureChannel, and destroying the
// unique_ptr needs the complete type.
MediaEngine::~MediaEngine() = default;

QCoro::Task<QList<CameraDevice>> MediaEngine::currentCameras() {
    QPointer<MediaEngine> self(this);
    std::function<QList<CameraDevice>()> probe = [] { return probePlatformCameras(); };
    QList<CameraDevice> cameras = co_await media::runInBackground<QList<CameraDevice>>(std::move(probe));
    // The probe runs on; the engine may have gone with its container meanwhile.
    if (!self)
        throw StateError(QStringLiteral("The media engine is disposed"));
    for (const CameraDevice &camera : synthetic_)
        if (!unplugged_.contains(camera.deviceId))
            cameras << camera;
    co_return cameras;
}

QCoro::Task<QList<MediaDeviceInfo>> MediaEngine::enumerateDevices() {
    QList<MediaDeviceInfo> devices;
    for (const CameraDevice &camera : co_await currentCameras())
        devices << MediaDeviceInfo{camera.deviceId, camera.label, QStringLiteral("videoinput")};
    co_return devices;
}

namespace {

// A constraint is either a plain number or a map. In a map the first key present in this order
// decides, even if its value is unreadable: {"ideal": 1280, "max": 1920} gives 1280.
int constraintInt(const QVariant &value, int fallback) {
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (const char *key : {"exact", "ideal", "max", "min"})
            if (map.contains(QLatin1String(key)))
                return readIntOr(map.value(QLatin1String(key)), fallback);
        return fallback;
    }
    return readIntOr(value, fallback);
}

// An "optional" sourceId wins over deviceId, and within deviceId "exact" wins over "ideal". An
// empty result means that no particular camera was asked for.
QString requestedDevice(const QVariantMap &video) {
    for (const QVariant &entry : video.value(QStringLiteral("optional")).toList()) {
        const QVariantMap map = entry.toMap();
        if (map.contains(QStringLiteral("sourceId")))
            return map.value(QStringLiteral("sourceId")).toString();
    }
    const QVariant deviceId = video.value(QStringLiteral("deviceId"));
    if (deviceId.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = deviceId.toMap();
        return map.value(QStringLiteral("exact"), map.value(QStringLiteral("ideal"))).toString();
    }
    return deviceId.toString();
}

} // namespace

QCoro::Task<std::shared_ptr<MediaStream>> MediaEngine::getUserMedia(QVariantMap constraints) {
    const QVariantMap video = constraints.value(QStringLiteral("video")).toMap();
    const QString deviceId = requestedDevice(video);
    const QList<CameraDevice> cameras = co_await currentCameras();
    // Points into the local list, which the coroutine frame keeps alive while the track opens.
    const CameraDevice *camera = nullptr;
    for (const CameraDevice &candidate : cameras)
        if (deviceId.isEmpty() || candidate.deviceId == deviceId) {
            camera = &candidate;
            break;
        }
    if (!camera)
        throw CameraError(capture_codes::cameraUnavailable);
    const int width = constraintInt(video.value(QStringLiteral("width")), 1280);
    const int height = constraintInt(video.value(QStringLiteral("height")), 720);
    const int fps = constraintInt(video.value(QStringLiteral("frameRate")), 30);
    const auto mode = chooseCameraMode(camera->modes, width, height, fps);
    if (!mode)
        throw CameraError(capture_codes::unsupportedCameraProfile);

    std::shared_ptr<CameraVideoTrack> track = co_await CameraVideoTrack::open(*camera, *mode);
    tracks_.insert(track->id(), track);
    // Dropped tracks leave expired entries behind, so each opening sweeps them out. The new track
    // survives the sweep because the local pointer still holds it.
    for (auto it = tracks_.begin(); it != tracks_.end();)
        it = it.value().expired() ? tracks_.erase(it) : std::next(it);
    auto stream = std::make_shared<MediaStream>(newUuid());
    stream->addTrack(track);
    co_return stream;
}

// An unknown id yields an empty weak pointer, so it returns null just as a destroyed track does.
std::shared_ptr<VideoTrack> MediaEngine::findTrack(const QString &trackId) const {
    return tracks_.value(trackId).lock();
}

WebrtcMethodChannel &MediaEngine::webrtcMethodChannel() {
    return *channel_;
}

int MediaEngine::openCameraCount() const {
    int open = 0;
    for (const std::weak_ptr<VideoTrack> &weak : tracks_)
        if (const std::shared_ptr<VideoTrack> track = weak.lock(); track && !track->isEnded())
            ++open;
    return open;
}

void MediaEngine::setSyntheticCameraConnected(const QString &deviceId, bool connected) {
    if (connected) {
        unplugged_.remove(deviceId);
        return;
    }
    unplugged_.insert(deviceId);
    // The cast gives null for expired entries and for tracks that are not camera tracks, so both
    // are skipped.
    for (const auto &weak : std::as_const(tracks_)) {
        auto track = std::dynamic_pointer_cast<CameraVideoTrack>(weak.lock());
        if (track && track->deviceId() == deviceId)
            track->sourceGone();
    }
}
