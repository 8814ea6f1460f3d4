#pragma once

#include "core/model_mapping.h" // Json

#include <QString>
#include <QStringView>

// The SDP and candidate checks the strict readers apply to what a peer sends. The negotiation code has
// its own entry points for the same rules on locally made SDP; these take the decoded JSON value and keep
// the codecs free of the media layer.
namespace wire_checks {

inline constexpr int maxSdpBytes = 262144;
inline constexpr int maxCandidateBytes = 4096;

// Text of at most 262,144 UTF-8 bytes that starts with "v=0", has a video section, no audio section, a
// fingerprint and ICE credentials ("Invalid SDP"), and the DTLS setup attribute its role needs ("Invalid
// SDP setup": an offer must offer actpass). Returns the text.
QString validateSdp(const Json &sdp, bool isOffer);

// At most 4096 UTF-8 bytes, starting with "candidate:", with "host" after the first "typ" token.
bool isHostCandidate(QStringView candidate);

} // namespace wire_checks
