#pragma once

#include "core/model/device_type.h"
#include "core/model_mapping.h"

// What a device tells about itself in "info", "hello" and "pair".
struct RegisterDto {
    static constexpr const char *className = "RegisterDto";

    QString alias{};
    std::optional<QString> deviceModel{};
    std::optional<DeviceType> deviceType{};
    QString fingerprint{};
    std::optional<qint64> port{};
    QString version{};

    Json toJson() const;
    QString toJsonText() const;
    static RegisterDto fromJson(const Json &json, const QString &path = {});
    QString toText() const;
    size_t hash(size_t seed = 0) const;

    friend bool operator==(const RegisterDto &, const RegisterDto &) = default;
};

inline size_t qHash(const RegisterDto &value, size_t seed = 0) {
    return value.hash(seed);
}
