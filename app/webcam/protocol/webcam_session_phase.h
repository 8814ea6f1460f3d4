#pragma once

#include "core/model_mapping.h"

// Where a webcam session stands, as the capture device publishes it.
enum class WebcamSessionPhase {
    connecting,
    negotiating,
    previewing,
    reconnecting,
    windingDown,
    ended,
    failed
};

template <> struct EnumNames<WebcamSessionPhase> {
    static constexpr const char *typeName = "WebcamSessionPhase";
    static constexpr std::array names{"connecting",  "negotiating", "previewing", "reconnecting",
                                      "windingDown", "ended",       "failed"};
};
