#pragma once

#include "core/model_mapping.h"

// The recording of a session, from the capture device's point of view.
enum class WebcamRecordingState { idle, starting, recording, stopping, encoderFinalizing };

template <> struct EnumNames<WebcamRecordingState> {
    static constexpr const char *typeName = "WebcamRecordingState";
    static constexpr std::array names{"idle", "starting", "recording", "stopping", "encoderFinalizing"};
};
