#pragma once

#include "core/model_mapping.h"

// Where a record is in its life, from the request to a final state.
enum class RecordStatus {
    requested,
    capturing,
    recording,
    finalizing,
    awaitingTransfer,
    transferring,
    complete,
    failed,
    missingFile,
    canceled
};

template <> struct EnumNames<RecordStatus> {
    static constexpr const char *typeName = "RecordStatus";
    static constexpr std::array names{"requested",        "capturing",    "recording", "finalizing",
                                      "awaitingTransfer", "transferring", "complete",  "failed",
                                      "missingFile",      "canceled"};
};
