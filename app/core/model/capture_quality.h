#pragma once

#include "core/model_mapping.h"

// The resolution class of a photo or a recording.
enum class CaptureQuality { standard, high };

template <> struct EnumNames<CaptureQuality> {
    static constexpr const char *typeName = "CaptureQuality";
    static constexpr std::array names{"standard", "high"};
};
