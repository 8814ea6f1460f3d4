/*
 * Describes one peer as a plain value that converts to JSON, text and a hash through shared model
 * helpers. Equality compares every member, so a peer whose address changed is a different value
 * even with the same fingerprint.
 */
#pragma once

#include "core/model/device_type.h"
#include "core/model_mapping.h"

// A peer as seen on the network.
struct Device {
    static constexpr const char *className = "Device";

    QString ip{};
    qint64 port = 0;
    QString fingerprint{};
    QString alias{};
    std::optional<QString> deviceModel{};
    DeviceType deviceType = DeviceType::unknown;

    // These names must match the keys fromJson reads, or written JSON no longer reads back.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("ip", ip);
        visit("port", port);
        visit("fingerprint", fingerprint);
        visit("alias", alias);
        visit("deviceModel", deviceModel);
        visit("deviceType", deviceType);
    }

    Json toJson() const { return writeModel(*this); }
    static Device fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const Device &, const Device &) = default;
};

inline size_t qHash(const Device &value, size_t seed = 0) {
    return value.hash(seed);
}
