/*
 * Pairs a log text with its time as a plain value that can be stored, compared and hashed.
 */
#pragma once

#include "core/model_mapping.h"
#include "core/utc_time.h"

// One line of the network log and the moment it was stored.
struct LogEntry {
    static constexpr const char *className = "LogEntry";

    UtcTime timestamp;
    QString log;

    // The names are the keys fromJson requires, so a rename must be made in both places.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("timestamp", timestamp);
        visit("log", log);
    }

    Json toJson() const { return writeModel(*this); }
    static LogEntry fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    // Equal texts stored at different times are different entries.
    friend bool operator==(const LogEntry &, const LogEntry &) = default;
};

inline size_t qHash(const LogEntry &value, size_t seed = 0) {
    return value.hash(seed);
}
