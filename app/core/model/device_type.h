#pragma once

#include "core/model_mapping.h"

// The kind of a device. The declaration order is also the bit index of the hidden device types.
enum class DeviceType { android, ios, mac, windows, unknown, thisDevice };

template <> struct EnumNames<DeviceType> {
    static constexpr const char *typeName = "DeviceType";
    static constexpr std::array names{"android", "ios", "mac", "windows", "unknown", "thisDevice"};
};

// Peers may run newer builds with types we do not know: they read as unknown instead of failing.
template <> struct EnumUnknownFallback<DeviceType> {
    static constexpr std::optional<DeviceType> value = DeviceType::unknown;
};
