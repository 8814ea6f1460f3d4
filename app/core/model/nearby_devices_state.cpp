/*
 * Builds discovery states, either from an old one with some parts replaced or from JSON in which
 * all four parts are required.
 */
#include "core/model/nearby_devices_state.h"

// Sets and maps are replaced whole, not merged: to add one peer, pass a copy of the current
// devices with that peer inserted.
NearbyDevicesState NearbyDevicesState::copyWith(const Changes &changes) const {
    return NearbyDevicesState{
        .runningIps = changes.runningIps.value_or(runningIps),
        .devices = changes.devices.value_or(devices),
        .scanningNow = changes.scanningNow.value_or(scanningNow),
        .discoverable = changes.discoverable.value_or(discoverable),
    };
}

NearbyDevicesState NearbyDevicesState::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return NearbyDevicesState{
        .runningIps = r.requiredStringSet("runningIps"),
        .devices = r.requiredObject<OrderedMap<Device>>("devices"),
        .scanningNow = r.requiredBool("scanningNow"),
        .discoverable = r.requiredBool("discoverable"),
    };
}
