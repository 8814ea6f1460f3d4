#pragma once

#include "core/model/register_dto.h"
#include "core/model_mapping.h"

// Body and reply of "pair": who asks (or answers) and the local id the other side must send back.
struct PairDto {
    static constexpr const char *className = "PairDto";

    RegisterDto info{};
    QString pairId{};

    Json toJson() const;
    QString toJsonText() const;
    static PairDto fromJson(const Json &json, const QString &path = {});
    // The pair id is a credential: never shown.
    QString toText() const;
    size_t hash(size_t seed = 0) const;

    friend bool operator==(const PairDto &, const PairDto &) = default;
};

inline size_t qHash(const PairDto &value, size_t seed = 0) {
    return value.hash(seed);
}
