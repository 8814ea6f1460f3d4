#pragma once

#include "core/model_mapping.h" // Json

#include <QString>
#include <QStringView>
#include <string_view>

// The SDP and candidate checks the strict readers apply to what a peer sends. The negotiation code has
// its own entry points for the same rules on locally made SDP; these take the decoded JSON value and keep
// the codecs free of the media layer.
namespace wire_checks {

inline constexpr int maxSdpBytes = 262144;
inline constexpr int maxCandidateBytes = 4096;
// Candidates one SDP may carry, as many as a session hands its peer connection by trickling.
inline constexpr int maxSdpCandidates = 128;

// Text of at most 262,144 UTF-8 bytes that starts with "v=0", has a video section, no audio section, a
// fingerprint and ICE credentials ("Invalid SDP"), and the DTLS setup attribute its role needs ("Invalid
// SDP setup": an offer must offer actpass), and then the structure checkSdpStructure asks for ("Invalid
// SDP"). Returns the text.
QString validateSdp(const Json &sdp, bool isOffer);

// What a remote description may make the engine build, checked before it reads one: a single media
// section, the video one (the engine builds a transport, with its sockets and threads, per section), and
// at most 128 candidates written into the SDP, at any level, each a host candidate. Lines are taken as
// the engine's SDP parser takes them (leading white space skipped, a value ends at CR or LF), so no
// section or candidate it would see escapes the count. Fails with "Invalid SDP".
void checkSdpStructure(std::string_view sdp);

// At most 4096 UTF-8 bytes, starting with "candidate:", with "host" after the first "typ" token.
bool isHostCandidate(QStringView candidate);

} // namespace wire_checks
