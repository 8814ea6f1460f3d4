/*
 * Turns ICE candidates, single, as a bare list or wrapped in a batch object, into JSON and back.
 * Writing copies what the struct holds, while reading refuses unknown keys, overlong text,
 * non-host candidates and oversized batches with FormatError. A batch is read element by element
 * through parseIceCandidate, so one bad candidate rejects the whole batch.
 */
#include "webcam/protocol/ice_records.h"

#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/wire_sdp_checks.h"

Json encodeIceCandidate(const IceCandidateDto &candidate) {
    Json json = Json::object();
    json["candidate"] = textJson(candidate.candidate);
    // An unset field is left out rather than written as null, because the reader refuses null
    // here.
    if (candidate.sdpMid)
        json["sdpMid"] = textJson(*candidate.sdpMid);
    if (candidate.sdpMLineIndex)
        json["sdpMLineIndex"] = *candidate.sdpMLineIndex;
    return json;
}

IceCandidateDto parseIceCandidate(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"candidate"}, {"sdpMid", "sdpMLineIndex"});
    IceCandidateDto candidate;
    candidate.candidate = readBoundedText(keyValue(json, "candidate"), wire_checks::maxCandidateBytes);
    if (!wire_checks::isHostCandidate(candidate.candidate))
        throw FormatError(QStringLiteral("Non-host ICE candidate"));
    // An empty sdpMid is accepted and stays distinct from an absent one.
    if (const Json *mid = findKey(json, "sdpMid"))
        candidate.sdpMid = readBoundedText(*mid, 64, true);
    if (const Json *index = findKey(json, "sdpMLineIndex"))
        candidate.sdpMLineIndex = readBoundedInt(*index, 0, 16);
    return candidate;
}

Json encodeIceCandidates(const QList<IceCandidateDto> &candidates) {
    Json json = Json::array();
    for (const auto &candidate : candidates)
        json.push_back(encodeIceCandidate(candidate));
    return json;
}

Json encodeIceCandidateBatch(const IceCandidateBatchDto &batch) {
    Json json = Json::object();
    json["candidates"] = encodeIceCandidates(batch.candidates);
    return json;
}

IceCandidateBatchDto parseIceCandidateBatch(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"candidates"});
    const Json &candidates = keyValue(json, "candidates");
    // Checked before any element is parsed: 64 candidates pass, 65 fail, and an empty array gives
    // an empty batch.
    if (!candidates.is_array() || candidates.size() > size_t(maxIceBatch))
        throw FormatError(QStringLiteral("Invalid ICE batch"));
    IceCandidateBatchDto batch;
    for (const Json &item : candidates)
        batch.candidates.append(parseIceCandidate(item));
    return batch;
}
