#pragma once

#include "core/model_mapping.h"

// Where the transfer of one artifact to the controller stands.
enum class WebcamTransferPhase { idle, queued, preparing, poster, media, complete, failed, canceled };

template <> struct EnumNames<WebcamTransferPhase> {
    static constexpr const char *typeName = "WebcamTransferPhase";
    static constexpr std::array names{"idle",  "queued",   "preparing", "poster",
                                      "media", "complete", "failed",    "canceled"};
};
