#pragma once

#include "webcam/media/camera_devices.h"
#include "webcam/media/video_track.h"

#include <QPointer>
#include <chrono>
#include <memory>

// A camera's video track: the camera pipeline ends in an appsink whose frames go to the track's sinks.
class CameraVideoTrack : public VideoTrack {
    Q_OBJECT
public:
    // How long opening waits for the first frame or the first error once the pipeline plays. A device
    // refuses within milliseconds; a camera still silent then is handed out, and its user's own
    // first-frame wait decides.
    static constexpr std::chrono::milliseconds startLimit{5000};

    // Opens the camera in that mode and waits for its first frame or its first error; fails with a
    // CameraError whose code says why (access denied, busy, gone).
    static QCoro::Task<std::shared_ptr<CameraVideoTrack>> open(CameraDevice camera, CameraMode mode);
    ~CameraVideoTrack() override;

    const QString &deviceId() const { return camera_.deviceId; }
    const CameraMode &mode() const { return mode_; }
    QVariantMap settings() const override;
    QCoro::Task<> stop() override;
    // The camera went away: no more frames, and the track ends with "camera-disconnected".
    void sourceGone();

private:
    CameraVideoTrack(CameraDevice camera, CameraMode mode);
    struct Shared;
    void onBusError(const media::BusError &error);

    CameraDevice camera_;
    CameraMode mode_;
    GstElement *pipeline_ = nullptr;
    std::shared_ptr<Shared> shared_;
    bool started_ = false;
    std::optional<QString> openFailure_;
};

// The stable code of a camera pipeline's error, by its cause.
QString cameraCodeForBusError(const media::BusError &error, bool started);
