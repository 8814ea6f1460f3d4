/*
 * Reads a device's self-description from JSON; alias, fingerprint and version must be present,
 * while deviceModel and port stay unset when null or absent.
 */
#include "core/model/register_dto.h"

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
