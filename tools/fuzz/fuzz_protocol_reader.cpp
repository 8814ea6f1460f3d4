// One libFuzzer target per strict protocol reader; each binary links this driver with a one-line source
// that names its reader (fuzzReaderName). Every input goes through the decoder and the reader; whatever the
// reader accepts must come back unchanged through its writer, and nothing may escape but FormatError.

#include "webcam/protocol/command_records.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/session_setup_records.h"
#include "webcam/protocol/transfer_records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace {

// Runs the reader; true when it accepted the value. Round-trip failures abort.
using Reader = std::function<bool(const Json &, uint8_t variant)>;

[[noreturn]] void roundTripFailed() {
    std::fprintf(stderr, "accepted record did not survive encode and parse\n");
    std::abort();
}

template <typename Parse, typename Encode> Reader reader(Parse parse, Encode encode) {
    return [parse, encode](const Json &value, uint8_t variant) {
        std::optional<decltype(parse(value, variant))> record;
        try {
            record = parse(value, variant);
        } catch (const FormatError &) {
            return false;
        }
        // Outside the try: a FormatError here means the writer produced what the reader refuses.
        const QByteArray written = encodeProtocolJson(encode(*record));
        const auto again = parse(decodeProtocolJson(written), variant);
        if (!(again == *record) || encodeProtocolJson(encode(again)) != written)
            roundTripFailed();
        return true;
    };
}

template <typename T> auto plain(T (*parse)(const Json &)) {
    return [parse](const Json &value, uint8_t) { return parse(value); };
}

// The variant byte picks the form of readers that take one: a quality profile's photo or video form; a
// media object of a photo, a video, a video's poster or (never sent, still readable) a photo's poster.
RecordKind mediaKind(uint8_t variant) {
    return variant % 4 == 1 || variant % 4 == 2 ? RecordKind::video : RecordKind::photo;
}

Reader readerNamed(std::string_view name) {
    if (name == "permissions")
        return reader(plain(parsePermissions), encodePermissions);
    if (name == "session_artifact")
        return reader(plain(parseSessionArtifact), encodeSessionArtifact);
    if (name == "session_state")
        return reader(plain(parseSessionState), encodeSessionState);
    if (name == "camera")
        return reader(plain(parseCamera), encodeCamera);
    if (name == "preview_profile")
        return reader(plain(parsePreviewProfile), encodePreviewProfile);
    if (name == "quality_profile")
        return reader([](const Json &v, uint8_t variant) { return parseQualityProfile(v, variant % 2 == 1); },
                      encodeQualityProfile);
    if (name == "preview_request")
        return reader(plain(parsePreviewRequest), encodePreviewRequest);
    if (name == "command")
        return reader(plain(parseCommand), encodeCommand);
    if (name == "command_result")
        return reader(plain(parseCommandResult), encodeCommandResult);
    if (name == "ice_candidate")
        return reader(plain(parseIceCandidate), encodeIceCandidate);
    if (name == "ice_candidate_batch")
        return reader(plain(parseIceCandidateBatch), encodeIceCandidateBatch);
    if (name == "create_session_request")
        return reader(plain(parseCreateSessionRequest), encodeCreateSessionRequest);
    if (name == "create_session_response")
        return reader(plain(parseCreateSessionResponse), encodeCreateSessionResponse);
    if (name == "capabilities")
        return reader(plain(parseCapabilities), encodeCapabilities);
    if (name == "artifact_manifest")
        return reader(plain(parseArtifactManifest), encodeArtifactManifest);
    if (name == "artifact_media")
        return reader(
            [](const Json &v, uint8_t variant) {
                return parseArtifactMedia(v, mediaKind(variant), variant % 4 >= 2);
            },
            encodeArtifactMedia);
    if (name == "prepared_content")
        return reader(plain(parsePreparedContent), encodePreparedContent);
    if (name == "prepare_response")
        return reader(plain(parsePrepareResponse), encodePrepareResponse);
    if (name == "transfer_status")
        return reader(plain(parseTransferStatus), encodeTransferStatus);
    std::fprintf(stderr, "unknown reader %.*s\n", int(name.size()), name.data());
    std::abort();
}

} // namespace

extern const char *const fuzzReaderName;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string_view readerName = fuzzReaderName;
    static const Reader run = readerNamed(readerName);
    static const bool takesVariant = readerName == "quality_profile" || readerName == "artifact_media";
    // Seeds must be records the reader accepts; the short CI run checks that with this switch.
    static const bool seedsMustPass = std::getenv("LUMIVEX_FUZZ_SEEDS_VALID") != nullptr;

    // libFuzzer always tries the empty input first; it is no seed.
    if (size == 0)
        return 0;
    uint8_t variant = 0;
    if (takesVariant) {
        variant = data[0];
        ++data;
        --size;
    }
    Json value;
    try {
        value = decodeProtocolJson(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const FormatError &) {
        if (seedsMustPass)
            std::abort();
        return 0;
    }
    // The cache key of commands and manifests must be computable for any decoded value.
    (void)canonicalJson(value);
    if (!run(value, variant) && seedsMustPass)
        std::abort();
    return 0;
}
