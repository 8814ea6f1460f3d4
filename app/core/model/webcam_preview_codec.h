#pragma once

#include "core/model_mapping.h"

// The video codec of the live preview stream.
enum class WebcamPreviewCodec { vp8, h264 };

template <> struct EnumNames<WebcamPreviewCodec> {
    static constexpr const char *typeName = "WebcamPreviewCodec";
    static constexpr std::array names{"vp8", "h264"};
};
