#include "core/model/network_state.h"

Json NetworkState::toJson() const {
    return ModelWriter().add("localIps", localIps).add("initialized", initialized).take();
}

NetworkState NetworkState::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return NetworkState{.localIps = r.requiredStringList("localIps"),
                        .initialized = r.requiredBool("initialized")};
}

QString NetworkState::toText() const {
    return TextForm(className).add("localIps", localIps).add("initialized", initialized).str();
}

size_t NetworkState::hash(size_t seed) const {
    return HashBuilder(seed).add(localIps).add(initialized).result();
}
