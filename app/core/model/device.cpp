#include "core/model/device.h"

Json Device::toJson() const {
    return ModelWriter()
        .add("ip", ip)
        .add("port", port)
        .add("fingerprint", fingerprint)
        .add("alias", alias)
        .add("deviceModel", deviceModel)
        .add("deviceType", deviceType)
        .take();
}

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

QString Device::toText() const {
    return TextForm(className)
        .add("ip", ip)
        .add("port", port)
        .add("fingerprint", fingerprint)
        .add("alias", alias)
        .add("deviceModel", deviceModel)
        .add("deviceType", deviceType)
        .str();
}

size_t Device::hash(size_t seed) const {
    return HashBuilder(seed)
        .add(ip)
        .add(port)
        .add(fingerprint)
        .add(alias)
        .add(deviceModel)
        .add(deviceType)
        .result();
}
