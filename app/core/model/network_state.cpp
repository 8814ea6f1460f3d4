/*
 * Reads the address list and its flag from JSON; neither has a fallback when absent.
 */
#include "core/model/network_state.h"

NetworkState NetworkState::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return NetworkState{.localIps = r.requiredStringList("localIps"),
                        .initialized = r.requiredBool("initialized")};
}
