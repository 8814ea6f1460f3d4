/*
 * Holds the device's address list with a flag that tells an empty result from a lookup not yet
 * done.
 */
#pragma once

#include "core/model_mapping.h"

// This device's own addresses, once they have been looked up.
struct NetworkState {
    static constexpr const char *className = "NetworkState";

    QStringList localIps{};
    // Test this before reading meaning into an empty localIps.
    bool initialized = false;

    template <typename Visit> void fields(Visit &&visit) const {
        visit("localIps", localIps);
        visit("initialized", initialized);
    }

    Json toJson() const { return writeModel(*this); }
    static NetworkState fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    // The list compares in order, so the same addresses in another order make an unequal state.
    friend bool operator==(const NetworkState &, const NetworkState &) = default;
};

inline size_t qHash(const NetworkState &value, size_t seed = 0) {
    return value.hash(seed);
}
