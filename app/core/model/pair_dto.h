#pragma once

#include "core/model/register_dto.h"
#include "core/model_mapping.h"

// Body and reply of "pair": who asks (or answers) and the local id the other side must send back.
struct PairDto {
    static constexpr const char *className = "PairDto";

    RegisterDto info{};
    QString pairId{};

    // The pair id is a credential: never shown.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("info", info);
        visit("pairId", secret(pairId));
    }

    Json toJson() const { return writeModel(*this); }
    QString toJsonText() const { return encodeJson(toJson()); }
    static PairDto fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const PairDto &, const PairDto &) = default;
};

inline size_t qHash(const PairDto &value, size_t seed = 0) {
    return value.hash(seed);
}
