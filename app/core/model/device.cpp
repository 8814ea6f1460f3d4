/*
 * Reads a peer from JSON; only deviceModel may be absent, and a device type this build does not
 * know becomes unknown.
 */
#include "core/model/device.h"

Device Device::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return Device{
        .ip = r.requiredString("ip"),
        .port = r.requiredInt("port"),
        .fingerprint = r.requiredString("fingerprint"),
        .alias = r.requiredString("alias"),
        .deviceModel = r.nullableString("deviceModel"),
        .deviceType = r.requiredEnum<DeviceType>("deviceType"),
    };
}
