#pragma once

#include "core/model_mapping.h"

// The app's brightness: follow the platform, or always light or dark.
enum class ThemeMode { system, light, dark };

template <> struct EnumNames<ThemeMode> {
    static constexpr const char *typeName = "ThemeMode";
    static constexpr std::array names{"system", "light", "dark"};
};
