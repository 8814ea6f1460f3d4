#pragma once

#include "core/model/device.h"
#include "core/model/ordered_map.h"
#include "core/model_mapping.h"

// The peers found on the network, keyed by IP address text in the order their addresses were found, and
// the discovery going on.
struct NearbyDevicesState {
    static constexpr const char *className = "NearbyDevicesState";

    QSet<QString> runningIps{};
    OrderedMap<Device> devices{};
    bool scanningNow = false;
    bool discoverable = true;

    struct Changes {
        std::optional<QSet<QString>> runningIps{};
        std::optional<OrderedMap<Device>> devices{};
        std::optional<bool> scanningNow{};
        std::optional<bool> discoverable{};
    };
    NearbyDevicesState copyWith(const Changes &changes) const;

    template <typename Visit> void fields(Visit &&visit) const {
        visit("runningIps", runningIps);
        visit("devices", devices);
        visit("scanningNow", scanningNow);
        visit("discoverable", discoverable);
    }

    Json toJson() const { return writeModel(*this); }
    static NearbyDevicesState fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    // Like equality, independent of the order in which IPs and devices were inserted.
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const NearbyDevicesState &, const NearbyDevicesState &) = default;
};

inline size_t qHash(const NearbyDevicesState &value, size_t seed = 0) {
    return value.hash(seed);
}
