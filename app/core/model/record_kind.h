/*
 * Tells photos from videos; the names must keep the enumerators' order.
 */
#pragma once

#include "core/model_mapping.h"

enum class RecordKind { photo, video };

template <> struct EnumNames<RecordKind> {
    static constexpr const char *typeName = "RecordKind";
    static constexpr std::array names{"photo", "video"};
};
