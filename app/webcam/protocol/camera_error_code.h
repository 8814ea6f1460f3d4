#pragma once

#include "webcam/media/capture_error.h" // CameraError, PlatformChannelError
#include "webcam/protocol/webcam_protocol_error.h"

#include <QString>
#include <exception>

// Classifies a failure to open a camera: a CameraError keeps its code, a platform error is read for
// permission and busy wording, everything else is camera-unavailable.
QString cameraErrorCode(const std::exception_ptr &failure);

// The error that ends a request because of a capture failure; never carries a code outside the stable set.
WebcamProtocolError protocolErrorFromCaptureCode(const CameraError &error);
