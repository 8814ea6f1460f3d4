/*
 * Holds a device's self-description and offers it as JSON, text and a hash. The member list in
 * fields() is what the shared mapping helpers walk for all three.
 */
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

    // A new member has to be added here and in fromJson under the same key, or it is lost between
    // writing and reading. Equality compares the members directly and does not use this list.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("alias", alias);
        visit("deviceModel", deviceModel);
        visit("deviceType", deviceType);
        visit("fingerprint", fingerprint);
        visit("port", port);
        visit("version", version);
    }

    Json toJson() const { return writeModel(*this); }
    QString toJsonText() const { return encodeJson(toJson()); }
    static RegisterDto fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const RegisterDto &, const RegisterDto &) = default;
};

inline size_t qHash(const RegisterDto &value, size_t seed = 0) {
    return value.hash(seed);
}
