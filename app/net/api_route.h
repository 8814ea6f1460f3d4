#pragma once

#include "core/model_mapping.h"

// The device and pairing routes.
enum class ApiRoute { hello, info, pair, show };

template <> struct EnumNames<ApiRoute> {
    static constexpr const char *typeName = "ApiRoute";
    static constexpr std::array names{"hello", "info", "pair", "show"};
};

inline QString apiRoutePath(ApiRoute route) {
    return QStringLiteral("/orvane/remote/") + enumName(route);
}

// The protocol version every device of this build speaks.
inline QString protocolVersion() {
    return QStringLiteral("W10");
}
