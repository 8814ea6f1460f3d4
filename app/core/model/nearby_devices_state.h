#pragma once

#include "core/model/device.h"
#include "core/model_mapping.h"

// The peers found on the network, keyed by IP address text, and the discovery going on.
struct NearbyDevicesState {
    static constexpr const char *className = "NearbyDevicesState";

    QSet<QString> runningIps{};
    QMap<QString, Device> devices{};
    bool scanningNow = false;
    bool discoverable = false;

    struct Changes {
        std::optional<QSet<QString>> runningIps{};
        std::optional<QMap<QString, Device>> devices{};
        std::optional<bool> scanningNow{};
        std::optional<bool> discoverable{};
    };
    NearbyDevicesState copyWith(const Changes &changes) const;

    Json toJson() const;
    static NearbyDevicesState fromJson(const Json &json, const QString &path = {});
    QString toText() const;
    // Independent of the order in which IPs and devices were inserted.
    size_t hash(size_t seed = 0) const;

    friend bool operator==(const NearbyDevicesState &, const NearbyDevicesState &) = default;
};

inline size_t qHash(const NearbyDevicesState &value, size_t seed = 0) {
    return value.hash(seed);
}
