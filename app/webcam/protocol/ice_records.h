/*
 * Holds ICE candidates and batches of them as plain values, with the functions that carry them to
 * and from JSON.
 */
#pragma once

#include "core/model_mapping.h"

#include <QList>
#include <QString>
#include <optional>

// One ICE candidate; only host candidates are read.
struct IceCandidateDto {
    QString candidate{};
    // Both fields below may be absent on the wire; unset means absent, not empty or zero.
    std::optional<QString> sdpMid{};
    std::optional<qint64> sdpMLineIndex{};

    friend bool operator==(const IceCandidateDto &, const IceCandidateDto &) = default;
};

struct IceCandidateBatchDto {
    QList<IceCandidateDto> candidates{};

    friend bool operator==(const IceCandidateBatchDto &, const IceCandidateBatchDto &) = default;
};

// The largest list the readers accept; the encoders do not enforce it.
inline constexpr int maxIceBatch = 64;

Json encodeIceCandidate(const IceCandidateDto &candidate);
IceCandidateDto parseIceCandidate(const Json &value);
Json encodeIceCandidateBatch(const IceCandidateBatchDto &batch);
IceCandidateBatchDto parseIceCandidateBatch(const Json &value);

// A list of candidates, element by element.
Json encodeIceCandidates(const QList<IceCandidateDto> &candidates);
