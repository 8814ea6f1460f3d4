#pragma once

#include "core/model_mapping.h"

// The frame rate a capture device is asked for; automatic lets the camera choose.
enum class WebcamFrameRate {
    auto_, // "auto" is a keyword here; the stored and wire name stays "auto"
    fps10,
    fps15,
    fps20,
    fps30,
};

template <> struct EnumNames<WebcamFrameRate> {
    static constexpr const char *typeName = "WebcamFrameRate";
    static constexpr std::array names{"auto", "fps10", "fps15", "fps20", "fps30"};
};
