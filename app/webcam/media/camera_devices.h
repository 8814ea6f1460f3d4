#pragma once

#include "webcam/media/gst_util.h"

#include <QList>
#include <QString>
#include <optional>

// One way a camera can deliver frames.
struct CameraMode {
    int width = 0;
    int height = 0;
    int fps = 0;
    bool jpeg = false; // compressed frames that need decoding
    bool operator==(const CameraMode &) const = default;
};

// A camera as the engine finds it: a platform device or a synthetic test camera.
struct CameraDevice {
    QString deviceId; // stable across enumerations
    QString label;
    QString path; // the device node, for platform cameras
    bool synthetic = false;
    // Synthetic only: fails like a camera that another process holds (a resource-busy error on the
    // pipeline's bus once it plays).
    bool busy = false;
    QList<CameraMode> modes;
};

// The environment variable that adds synthetic cameras: a count ("2") or a comma-separated list of names.
// A name may end in options in brackets, separated by spaces: sizes ("Studio [4096x3072 640x480]") are the
// camera's only modes (30 fps) instead of the common ones; "busy" makes it fail as held elsewhere.
inline constexpr const char *syntheticCamerasVariable = "LUMIVEX_SYNTHETIC_CAMERAS";

// Synthetic cameras only: when this variable is "1", every frame carries the low 32 bits of its time on
// CLOCK_MONOTONIC in microseconds as it leaves the source, drawn as a frame code (webcam/media/frame_code.h)
// into its top-left corner, so the time a frame takes to reach a viewer can be measured.
inline constexpr const char *syntheticTimeCodeVariable = "LUMIVEX_SYNTHETIC_CAMERA_TIME_CODE";

// The synthetic cameras a value of that variable asks for.
QList<CameraDevice> syntheticCameras(const QString &value);
// The modes every synthetic camera offers, those of a common webcam.
QList<CameraMode> syntheticCameraModes();

// The platform's video sources (GstDeviceMonitor, "Video/Source"), probed now. Blocking: call it off
// the main thread.
QList<CameraDevice> probePlatformCameras();

// The mode for a requested size and rate: that size exactly, at the rate when offered (uncompressed
// preferred), else at its highest rate; none when the camera has no mode of that size.
std::optional<CameraMode> chooseCameraMode(const QList<CameraMode> &modes, int width, int height, int fps);

// Reads a camera's caps into modes.
QList<CameraMode> cameraModesFromCaps(const GstCaps *caps);

// A source bin for the camera in that mode, with a "src" pad of raw video.
GstElement *createCameraSource(const CameraDevice &camera, const CameraMode &mode);
