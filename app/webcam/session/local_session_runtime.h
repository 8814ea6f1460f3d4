#pragma once

#include "core/completer.h"
#include "webcam/media/camera_registry.h"
#include "webcam/media/video_renderer.h"

#include <QMetaObject>
#include <QTimer>
#include <memory>
#include <optional>

class SessionDiagnostics;

// The mutable part of a local session: its camera registry and open camera, what the page shows, the
// capture events subscription and the recording tick. Disposed once (disposeLocalRuntime); handlers that can
// still run afterwards check `disposed`.
class LocalSessionRuntime {
public:
    LocalSessionRuntime() = default;
    ~LocalSessionRuntime();
    LocalSessionRuntime(const LocalSessionRuntime &) = delete;
    LocalSessionRuntime &operator=(const LocalSessionRuntime &) = delete;

    // Makes binding the open camera (or none) and shows its track.
    void setBinding(std::shared_ptr<CaptureBinding> next);

    std::shared_ptr<SessionDiagnostics> diagnostics;
    std::shared_ptr<CameraRegistry> registry;
    std::shared_ptr<CaptureBinding> binding;
    // What the page displays: the open camera's own track, no encoder in between.
    VideoRenderer renderer;
    QMetaObject::Connection captureEventsSubscription;
    std::unique_ptr<QTimer> recordingTimer;
    bool disposed = false;
    // Set when disposeLocalRuntime begins; a second call waits for the first to finish.
    std::optional<Completer<>> disposal;
};
