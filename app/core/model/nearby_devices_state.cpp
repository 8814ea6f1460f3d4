#include "core/model/nearby_devices_state.h"

NearbyDevicesState NearbyDevicesState::copyWith(const Changes &changes) const {
    return NearbyDevicesState{
        .runningIps = changes.runningIps.value_or(runningIps),
        .devices = changes.devices.value_or(devices),
        .scanningNow = changes.scanningNow.value_or(scanningNow),
        .discoverable = changes.discoverable.value_or(discoverable),
    };
}

Json NearbyDevicesState::toJson() const {
    return ModelWriter()
        .add("runningIps", runningIps)
        .add("devices", devices)
        .add("scanningNow", scanningNow)
        .add("discoverable", discoverable)
        .take();
}

NearbyDevicesState NearbyDevicesState::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return NearbyDevicesState{
        .runningIps = r.requiredStringSet("runningIps"),
        .devices = r.requiredObjectMap<Device>("devices"),
        .scanningNow = r.requiredBool("scanningNow"),
        .discoverable = r.requiredBool("discoverable"),
    };
}

QString NearbyDevicesState::toText() const {
    return TextForm(className)
        .add("runningIps", runningIps)
        .add("devices", devices)
        .add("scanningNow", scanningNow)
        .add("discoverable", discoverable)
        .str();
}

size_t NearbyDevicesState::hash(size_t seed) const {
    return HashBuilder(seed).add(runningIps).add(devices).add(scanningNow).add(discoverable).result();
}
