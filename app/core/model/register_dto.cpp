#include "core/model/register_dto.h"

Json RegisterDto::toJson() const {
    return ModelWriter()
        .add("alias", alias)
        .add("deviceModel", deviceModel)
        .add("deviceType", deviceType)
        .add("fingerprint", fingerprint)
        .add("port", port)
        .add("version", version)
        .take();
}

QString RegisterDto::toJsonText() const {
    return encodeJson(toJson());
}

RegisterDto RegisterDto::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return RegisterDto{
        .alias = r.requiredString("alias"),
        .deviceModel = r.nullableString("deviceModel"),
        .deviceType = r.nullableEnum<DeviceType>("deviceType"),
        .fingerprint = r.requiredString("fingerprint"),
        .port = r.nullableInt("port"),
        .version = r.requiredString("version"),
    };
}

QString RegisterDto::toText() const {
    return TextForm(className)
        .add("alias", alias)
        .add("deviceModel", deviceModel)
        .add("deviceType", deviceType)
        .add("fingerprint", fingerprint)
        .add("port", port)
        .add("version", version)
        .str();
}

size_t RegisterDto::hash(size_t seed) const {
    return HashBuilder(seed)
        .add(alias)
        .add(deviceModel)
        .add(deviceType)
        .add(fingerprint)
        .add(port)
        .add(version)
        .result();
}
