/*
 * Pairs each artifact state with its text name for the model mapping; both lists follow the same
 * order, so a new state needs its name at the matching position.
 */
#pragma once

#include "core/model_mapping.h"

// The life of one photo or video of a session.
enum class WebcamArtifactStatus {
    reserved,
    capturing,
    recording,
    finalizing,
    awaitingTransfer,
    transferring,
    complete,
    failed,
    canceled,
};

template <> struct EnumNames<WebcamArtifactStatus> {
    static constexpr const char *typeName = "WebcamArtifactStatus";
    static constexpr std::array names{"reserved",   "capturing",        "recording",
                                      "finalizing", "awaitingTransfer", "transferring",
                                      "complete",   "failed",           "canceled"};
};
