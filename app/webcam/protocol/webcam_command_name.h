#pragma once

#include "core/model_mapping.h"

// The commands a controller sends to a running session.
enum class WebcamCommandName { takePhoto, startVideo, stopVideo, selectCamera, setPreview, end };

template <> struct EnumNames<WebcamCommandName> {
    static constexpr const char *typeName = "WebcamCommandName";
    static constexpr std::array names{"takePhoto",    "startVideo", "stopVideo",
                                      "selectCamera", "setPreview", "end"};
};
