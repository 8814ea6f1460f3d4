#pragma once

#include "webcam/media/camera_devices.h"
#include "webcam/media/video_track.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariant>
#include <functional>
#include <memory>

class AppContainer;
class NativeCaptureChannel;

struct MediaDeviceInfo {
    QString deviceId;
    QString label;
    QString kind; // "videoinput"
    bool operator==(const MediaDeviceInfo &) const = default;
};

// The engine's method channel: a method name and an argument map in, a reply out. A native call that
// fails raises a PlatformChannelError with its code and message.
class WebrtcMethodChannel {
public:
    virtual ~WebrtcMethodChannel() = default;
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) = 0;
};

// The media engine: camera enumeration and opening (GStreamer devices, plus synthetic cameras when
// LUMIVEX_SYNTHETIC_CAMERAS asks for them), the live tracks by id, and the native capture methods.
class MediaEngine : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<MediaEngine> create(AppContainer &container);
    // Reads LUMIVEX_SYNTHETIC_CAMERAS once; fails with a MediaEngineError when GStreamer lacks elements.
    explicit MediaEngine(QObject *parent = nullptr);
    ~MediaEngine() override;

    // The video inputs, platform cameras first, in a stable order.
    QCoro::Task<QList<MediaDeviceInfo>> enumerateDevices();
    // {"audio": false, "video": {"optional": [{"sourceId": id}] or "deviceId": id, "width": w,
    // "height": h, "frameRate": fps}}: a stream with one video track of that camera at exactly that
    // size. Fails with a CameraError: "unsupported-camera-profile" when the camera has no such mode,
    // "camera-unavailable" for an unknown camera, or the code of the camera's own failure.
    QCoro::Task<std::shared_ptr<MediaStream>> getUserMedia(QVariantMap constraints);

    std::shared_ptr<VideoTrack> findTrack(const QString &trackId) const;
    WebrtcMethodChannel &webrtcMethodChannel();

    // Test and demo hook: a synthetic camera unplugged (false) or plugged back in (true).
    void setSyntheticCameraConnected(const QString &deviceId, bool connected);
    // Test hook: every native capture call first waits for gate(method), so that a test can hold a camera's
    // opening or detach at a known step. None: no wait.
    using NativeCallGate = std::function<QCoro::Task<>(QString method)>;
    void setNativeCallGate(NativeCallGate gate) { nativeCallGate_ = std::move(gate); }
    const NativeCallGate &nativeCallGate() const { return nativeCallGate_; }
    // The cameras whose track still runs (opened and not yet stopped).
    int openCameraCount() const;

private:
    QCoro::Task<QList<CameraDevice>> currentCameras();

    QList<CameraDevice> synthetic_;
    QSet<QString> unplugged_;
    QHash<QString, std::weak_ptr<VideoTrack>> tracks_;
    std::unique_ptr<NativeCaptureChannel> channel_;
    NativeCallGate nativeCallGate_;
};
