/*
 * Writes and reads the JSON records of an artifact transfer: the manifest, the answer to it and
 * the transfer status. Manifest and answer have the same layout, one block for the main file and
 * an optional one for the poster, and each record uses a single function pair for both blocks.
 * Reading a manifest depends on order, because the kind decides which content type, sizes and
 * duration its blocks may have. The photo, video and duration limits are shared with the session
 * state, so both descriptions of an artifact accept the same ranges.
 */
#include "webcam/protocol/transfer_records.h"

#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/session_state_records.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

[[noreturn]] void fail(const char *message) {
    throw FormatError(QString::fromLatin1(message));
}

// The status stays text in the record, so this list is what defines a valid one for the reader.
// The comparison is exact, including case.
constexpr std::array<std::string_view, 6> transferStatusNames{"reserved", "awaitingTransfer", "transferring",
                                                              "complete", "failed",           "canceled"};

} // namespace

Json encodeArtifactMedia(const ArtifactMediaDto &media) {
    Json json = Json::object();
    json["contentType"] = textJson(media.contentType);
    json["sizeBytes"] = media.sizeBytes;
    json["sha256"] = textJson(media.sha256);
    json["width"] = media.width;
    json["height"] = media.height;
    if (media.durationMs)
        json["durationMs"] = *media.durationMs;
    return json;
}

// Reads one file block under the rules that kind and isPoster select. isPoster takes precedence:
// the poster of a video is held to JPEG and to the poster limits although the kind is video.
ArtifactMediaDto parseArtifactMedia(const Json &value, RecordKind kind, bool isPoster) {
    const Json &json = requireObject(value);
    requireKeys(json, {"contentType", "sizeBytes", "sha256", "width", "height"}, {"durationMs"});
    const bool jpeg = isPoster || kind == RecordKind::photo;
    const Json &contentType = keyValue(json, "contentType");
    // The string test has to come first, because get_ref on another JSON type throws the library's
    // own exception instead of FormatError. The type must match exactly, so one with parameters
    // added is refused.
    if (!contentType.is_string() ||
        contentType.get_ref<const std::string &>() != (jpeg ? "image/jpeg" : "video/mp4"))
        fail("Invalid artifact content type");

    ArtifactMediaDto media;
    media.contentType = QString::fromLatin1(jpeg ? "image/jpeg" : "video/mp4");
    // At their limits a photo has 4096 * 4096 = 16777216 pixels and a video 1920 * 1080 = 2073600,
    // both below maxArtifactPixels.
    const qint64 maxWidth = isPoster ? maxPosterSide : kind == RecordKind::photo ? 4096 : 1920;
    const qint64 maxHeight = isPoster ? maxPosterSide : kind == RecordKind::photo ? 4096 : 1080;
    media.width = readBoundedInt(keyValue(json, "width"), 1, maxWidth);
    media.height = readBoundedInt(keyValue(json, "height"), 1, maxHeight);
    // Cannot trigger within the side limits above; kept so a wider side limit cannot outgrow it.
    if (media.width * media.height > maxArtifactPixels)
        fail("Invalid artifact pixel count");

    // Only the video file itself has a duration, and there it is mandatory. A video's poster
    // counts as JPEG and must not have one.
    const Json *duration = findKey(json, "durationMs");
    if (jpeg && duration)
        fail("JPEG content cannot have a duration");
    if (!jpeg && !duration)
        fail("Video duration is required");

    // The poster case is tested first; otherwise a video's poster would fall through to the 4 GiB
    // video limit. The lower bound of 1 refuses an empty file.
    const qint64 maxSize = isPoster                    ? maxPosterBytes
                           : kind == RecordKind::photo ? maxPhotoBytes
                                                       : maxVideoBytes;
    media.sizeBytes = readBoundedInt(keyValue(json, "sizeBytes"), 1, maxSize);
    media.sha256 = parseDigest(keyValue(json, "sha256"));
    if (duration)
        media.durationMs = readBoundedInt(*duration, 1, maxRecordingDurationMs);
    return media;
}

Json encodeArtifactManifest(const ArtifactManifestDto &manifest) {
    Json json = Json::object();
    json["artifactId"] = textJson(manifest.artifactId);
    json["kind"] = enumJson(manifest.kind);
    json["quality"] = enumJson(manifest.quality);
    json["capturedAt"] = formatUtcTimestamp(manifest.capturedAt).toStdString();
    json["media"] = encodeArtifactMedia(manifest.media);
    if (manifest.poster)
        json["poster"] = encodeArtifactMedia(*manifest.poster);
    return json;
}

ArtifactManifestDto parseArtifactManifest(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"artifactId", "kind", "quality", "capturedAt", "media"}, {"poster"});
    ArtifactManifestDto manifest;
    // Read first, since it decides whether a poster is allowed and which limits apply to the media
    // block.
    manifest.kind = parseEnumByName<RecordKind>(keyValue(json, "kind"));
    const Json *poster = findKey(json, "poster");
    if (manifest.kind == RecordKind::photo && poster)
        fail("Photo cannot have a poster");
    manifest.artifactId = parseOpaqueId(keyValue(json, "artifactId"));
    manifest.quality = parseEnumByName<CaptureQuality>(keyValue(json, "quality"));
    manifest.capturedAt = parseUtcTimestamp(keyValue(json, "capturedAt"));
    manifest.media = parseArtifactMedia(keyValue(json, "media"), manifest.kind, false);
    // A video may come without a poster, which leaves the optional empty.
    if (poster)
        manifest.poster = parseArtifactMedia(*poster, manifest.kind, true);
    return manifest;
}

// Callers set either committed or a token, never both and never neither; parsePreparedContent
// refuses the other combinations.
Json encodePreparedContent(const PreparedContentDto &content) {
    Json json = Json::object();
    json["committed"] = content.committed;
    if (content.uploadToken)
        json["uploadToken"] = textJson(*content.uploadToken);
    return json;
}

PreparedContentDto parsePreparedContent(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"committed"}, {"uploadToken"});
    PreparedContentDto content;
    content.committed = readBool(keyValue(json, "committed"));
    if (const Json *token = findKey(json, "uploadToken"))
        content.uploadToken = parseToken(*token);
    // Exactly one of the two must hold. Committed with a token compares true with true and fails,
    // not committed without a token compares false with false and fails, and the two mixed cases
    // pass.
    if (content.committed == content.uploadToken.has_value())
        fail("Invalid prepared content state");
    return content;
}

Json encodePrepareResponse(const PrepareResponseDto &response) {
    Json json = Json::object();
    json["artifactId"] = textJson(response.artifactId);
    json["media"] = encodePreparedContent(response.media);
    if (response.poster)
        json["poster"] = encodePreparedContent(*response.poster);
    return json;
}

// The answer names the artifact but not its kind, so a poster block is accepted for any artifact
// here. Matching the answer to the manifest is left to the caller.
PrepareResponseDto parsePrepareResponse(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"artifactId", "media"}, {"poster"});
    PrepareResponseDto response;
    response.artifactId = parseOpaqueId(keyValue(json, "artifactId"));
    response.media = parsePreparedContent(keyValue(json, "media"));
    if (const Json *poster = findKey(json, "poster"))
        response.poster = parsePreparedContent(*poster);
    return response;
}

Json encodeTransferStatus(const TransferStatusDto &status) {
    Json json = Json::object();
    json["artifactId"] = textJson(status.artifactId);
    json["status"] = textJson(status.status);
    json["progress"] = double(status.progress);
    json["retryAvailable"] = status.retryAvailable;
    if (status.stableErrorCode)
        json["stableErrorCode"] = textJson(*status.stableErrorCode);
    return json;
}

TransferStatusDto parseTransferStatus(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"artifactId", "status", "progress", "retryAvailable"}, {"stableErrorCode"});
    const Json &statusValue = keyValue(json, "status");
    const Json &progressValue = keyValue(json, "progress");
    // The string test guards get_ref, which runs only if the value is a string.
    const bool knownStatus =
        statusValue.is_string() &&
        std::find(transferStatusNames.begin(), transferStatusNames.end(),
                  statusValue.get_ref<const std::string &>()) != transferStatusNames.end();
    // Anything that isn't a number becomes -1 and so fails the range check below. Whole numbers
    // count as numbers, so 0 and 1 are accepted as well as 0.0 and 1.0.
    const double progress = progressValue.is_number() ? progressValue.get<double>() : -1;
    // The isfinite test is needed for NaN, which is neither below 0 nor above 1 and would pass the
    // two comparisons.
    if (!knownStatus || !std::isfinite(progress) || progress < 0 || progress > 1)
        fail("Invalid artifact transfer status");

    TransferStatusDto status;
    status.status = QString::fromStdString(statusValue.get_ref<const std::string &>());
    status.progress = progress;
    status.artifactId = parseOpaqueId(keyValue(json, "artifactId"));
    status.retryAvailable = readBool(keyValue(json, "retryAvailable"));
    if (const Json *code = findKey(json, "stableErrorCode"))
        status.stableErrorCode = parseStableErrorCode(*code);
    return status;
}
