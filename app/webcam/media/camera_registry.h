#pragma once

#include "core/completer.h"
#include "core/model/capture_quality.h"
#include "webcam/media/capture_result.h"
#include "webcam/media/media_engine.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One camera found by listCameras. The id is new at every listing; deviceId is the platform's.
struct CameraInfo {
    QString id;
    QString deviceId;
    QString label;
    bool operator==(const CameraInfo &) const = default;
};

// What an opened camera delivers.
struct NativeCameraProfile {
    int width = 640;
    int height = 480;
    int fps = 30;
    QList<CaptureQuality> photoQualities{CaptureQuality::standard};
    QList<CaptureQuality> videoQualities{CaptureQuality::standard};
    bool operator==(const NativeCameraProfile &) const = default;
};

enum class WebcamCaptureEventType { opened, closed, recordingStarted, recordingStopped, error };

struct CaptureEvent {
    WebcamCaptureEventType type = WebcamCaptureEventType::opened;
    std::optional<QString> code;
    bool operator==(const CaptureEvent &) const = default;
};

// One open camera: its stream and track (what the peer connection sends) and the native capture
// pipeline (handle) attached to the track.
struct CaptureBinding {
    QString handle;
    QString deviceId;
    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<VideoTrack> track;
    NativeCameraProfile profile;
    int previewWidth = 0;
    int previewHeight = 0;
    int previewFps = 30;
    bool recording = false;
    // The file the running recording was asked to write; the native side's report of it is not trusted.
    QString recordingPath;
    // The stop under way: a second stop waits for it and gets its result.
    std::optional<Completer<CaptureResult>> stopping;
    bool closed = false;
    // A detach is under way: nobody sends another; set before its first native call.
    bool detaching = false;
    // Completes when the detach has finished; a second detach waits for it.
    Completer<> detached;
};

// The cameras of one user (a session, or one listing): lists them, opens one at a time, takes photos
// and records through the native capture calls, watches that the open camera stays connected.
class CameraRegistry : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds firstFrameLimit{15000};
    static constexpr std::chrono::milliseconds readyLimit{5000};
    static constexpr std::chrono::milliseconds readyPollInterval{50};
    static constexpr std::chrono::milliseconds photoLimit{30000};
    static constexpr std::chrono::milliseconds startRecordingLimit{20000};
    static constexpr std::chrono::milliseconds stopRecordingLimit{45000};
    static constexpr std::chrono::milliseconds detachLimit{20000};
    static constexpr std::chrono::milliseconds watchPeriod{2000};

    // initCameraRegistry: captureRoot is the directory for captured files, or none for listing only.
    CameraRegistry(MediaEngine &engine, WebrtcMethodChannel &channel, std::optional<QString> captureRoot,
                   QObject *parent = nullptr);
    ~CameraRegistry() override;

    QCoro::Task<QList<CameraInfo>> listCameras();
    QCoro::Task<std::shared_ptr<CaptureBinding>> openCamera(QString cameraId);
    // Fails with "The capture handle is closed" unless binding is this registry's open binding.
    void requireOpenBinding(const std::shared_ptr<CaptureBinding> &binding) const;
    const std::shared_ptr<CaptureBinding> &openBinding() const { return openBinding_; }

    QCoro::Task<QVariantMap> readCaptureCounters(std::shared_ptr<CaptureBinding> binding);
    QCoro::Task<CaptureResult> takeNativePhoto(std::shared_ptr<CaptureBinding> binding,
                                               CaptureQuality quality);
    QCoro::Task<QVariantMap> startNativeRecording(std::shared_ptr<CaptureBinding> binding,
                                                  CaptureQuality quality);
    QCoro::Task<CaptureResult> stopNativeRecording(std::shared_ptr<CaptureBinding> binding);
    QCoro::Task<> setDirectPreviewProfile(std::shared_ptr<CaptureBinding> binding, bool highQuality);

    QString captureDirectory();

    void startCameraWatch(std::shared_ptr<CaptureBinding> binding);
    // One presence check (the watch's tick).
    QCoro::Task<> checkCameraPresent(std::shared_ptr<CaptureBinding> binding);

    QCoro::Task<> detachCaptureBinding(std::shared_ptr<CaptureBinding> binding);
    // Detaches the open binding and closes the event stream.
    QCoro::Task<> releaseCameraRegistry();
    bool isReleased() const { return released_; }

Q_SIGNALS:
    // The captureEvents stream.
    void captureEvent(const CaptureEvent &event);
    // The stream is closed: no event follows.
    void captureEventsClosed();

private:
    void addEvent(WebcamCaptureEventType type, std::optional<QString> code = std::nullopt);
    void cancelWatch();
    void reportCameraDisconnected(const std::shared_ptr<CaptureBinding> &binding);
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments);
    QCoro::Task<QVariant> callWithin(QString method, QVariantMap arguments, std::chrono::milliseconds limit);

    MediaEngine &engine_;
    WebrtcMethodChannel &channel_;
    std::optional<QString> captureRoot_;
    QHash<QString, QString> deviceIds_;
    QHash<QString, QString> labels_;
    std::shared_ptr<CaptureBinding> openBinding_;
    std::optional<QString> captureDir_;
    std::unique_ptr<QTimer> watchTimer_;
    bool watchBusy_ = false;
    bool released_ = false;
};

// The camera to open: the preferred one of the settings, else an integrated one that is not infrared,
// else the first that is not infrared, else the first. cameras must not be empty.
CameraInfo chooseDefaultCamera(const QList<CameraInfo> &cameras,
                               const std::optional<QString> &defaultWebcamId);
