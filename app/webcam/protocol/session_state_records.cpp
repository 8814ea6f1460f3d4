/*
 * Turns session permissions, artifacts and the whole session state into JSON and back. The writers
 * copy fields out one by one and leave an absent optional out of the object; the readers check the
 * object and its keys first, then pass each value through a typed or bounded reader. The state
 * functions call the artifact and permission ones, so a rule added to an artifact also applies
 * inside a state. Rules that span several fields, such as width with height or recording state
 * with its metadata, are checked here by hand, and a record is returned only once they all hold.
 */
#include "webcam/protocol/session_state_records.h"

#include "webcam/protocol/protocol_readers.h"

#include <QSet>

namespace {

[[noreturn]] void fail(const char *message) {
    throw FormatError(QString::fromLatin1(message));
}

// An empty optional writes no key at all, not a null, because the readers take the presence of a
// key to mean that there is a value. The QString and UtcTime overloads below are chosen over this
// template for those two types, which need converting to JSON text first.
template <typename T> void putOptional(Json &object, const char *key, const std::optional<T> &value) {
    if (value)
        object[key] = *value;
}
void putOptional(Json &object, const char *key, const std::optional<QString> &value) {
    if (value)
        object[key] = textJson(*value);
}
void putOptional(Json &object, const char *key, const std::optional<UtcTime> &value) {
    if (value)
        object[key] = formatUtcTimestamp(*value).toStdString();
}

} // namespace

Json encodePermissions(const SessionPermissionsDto &permissions) {
    Json json = Json::object();
    json["canView"] = permissions.canView;
    json["canTakePhotos"] = permissions.canTakePhotos;
    json["canRecordVideo"] = permissions.canRecordVideo;
    json["canSelectWebcam"] = permissions.canSelectWebcam;
    return json;
}

// The four flags are all required, so a missing permission is an error and not a silent "false".
SessionPermissionsDto parsePermissions(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"canView", "canTakePhotos", "canRecordVideo", "canSelectWebcam"});
    SessionPermissionsDto permissions;
    permissions.canView = readBool(keyValue(json, "canView"));
    permissions.canTakePhotos = readBool(keyValue(json, "canTakePhotos"));
    permissions.canRecordVideo = readBool(keyValue(json, "canRecordVideo"));
    permissions.canSelectWebcam = readBool(keyValue(json, "canSelectWebcam"));
    return permissions;
}

// Writes the artifact as it stands, without checking it. The caller keeps to the rules of
// parseSessionArtifact, such as width and height together and no duration on a photo, or the
// peer's reader refuses the whole record.
Json encodeSessionArtifact(const SessionArtifactDto &artifact) {
    Json json = Json::object();
    json["artifactId"] = textJson(artifact.artifactId);
    json["kind"] = enumJson(artifact.kind);
    json["quality"] = enumJson(artifact.quality);
    json["status"] = enumJson(artifact.status);
    putOptional(json, "capturedAt", artifact.capturedAt);
    putOptional(json, "width", artifact.width);
    putOptional(json, "height", artifact.height);
    putOptional(json, "durationMs", artifact.durationMs);
    putOptional(json, "sizeBytes", artifact.sizeBytes);
    json["posterAvailable"] = artifact.posterAvailable;
    json["transferPhase"] = enumJson(artifact.transferPhase);
    json["retryAvailable"] = artifact.retryAvailable;
    putOptional(json, "stableErrorCode", artifact.stableErrorCode);
    return json;
}

SessionArtifactDto parseSessionArtifact(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(
        json,
        {"artifactId", "kind", "quality", "status", "posterAvailable", "transferPhase", "retryAvailable"},
        {"capturedAt", "width", "height", "durationMs", "sizeBytes", "stableErrorCode"});
    SessionArtifactDto artifact;
    // The kind comes first because the side, duration and size limits below depend on it.
    artifact.kind = parseEnumByName<RecordKind>(keyValue(json, "kind"));
    const bool photo = artifact.kind == RecordKind::photo;

    // A width of 2560 passes for a photo (limit 4096) but fails for a video (limit 1920). The
    // lower bound is 1, so an unknown size is expressed by leaving the key out, not by sending 0.
    if (const Json *width = findKey(json, "width"))
        artifact.width = readBoundedInt(*width, 1, photo ? 4096 : 1920);
    if (const Json *height = findKey(json, "height"))
        artifact.height = readBoundedInt(*height, 1, photo ? 4096 : 1080);
    // Both sides or neither: a lone width or height is refused.
    if (artifact.width.has_value() != artifact.height.has_value())
        fail("Invalid artifact dimensions");

    if (const Json *duration = findKey(json, "durationMs")) {
        // The range is checked before the kind, so a photo with a duration of 0 fails on the range
        // and one with 5000 fails on the kind; neither gets through.
        artifact.durationMs = readBoundedInt(*duration, 1, maxRecordingDurationMs);
        if (photo)
            fail("Photo cannot have a duration");
    }
    // A size of 40000000 bytes is too large for a photo (33554432) but fine for a video
    // (4294967296).
    if (const Json *size = findKey(json, "sizeBytes"))
        artifact.sizeBytes = readBoundedInt(*size, 1, photo ? maxPhotoBytes : maxVideoBytes);

    artifact.artifactId = parseOpaqueId(keyValue(json, "artifactId"));
    artifact.quality = parseEnumByName<CaptureQuality>(keyValue(json, "quality"));
    artifact.status = parseEnumByName<WebcamArtifactStatus>(keyValue(json, "status"));
    if (const Json *capturedAt = findKey(json, "capturedAt"))
        artifact.capturedAt = parseUtcTimestamp(*capturedAt);

    artifact.posterAvailable = readBool(keyValue(json, "posterAvailable"));
    artifact.transferPhase = parseEnumByName<WebcamTransferPhase>(keyValue(json, "transferPhase"));
    artifact.retryAvailable = readBool(keyValue(json, "retryAvailable"));
    if (const Json *code = findKey(json, "stableErrorCode"))
        artifact.stableErrorCode = parseStableErrorCode(*code);
    return artifact;
}

// Nothing is checked while writing. A state whose recording is idle must come in with its three
// recording optionals empty, since parseSessionState refuses them in that state.
Json encodeSessionState(const WebcamSessionStateDto &state) {
    Json json = Json::object();
    json["sessionId"] = textJson(state.sessionId);
    json["revision"] = state.revision;
    json["phase"] = enumJson(state.phase);
    json["selectedCameraId"] = textJson(state.selectedCameraId);
    json["selectedCameraName"] = textJson(state.selectedCameraName);
    json["previewWidth"] = state.previewWidth;
    json["previewHeight"] = state.previewHeight;
    json["previewFps"] = state.previewFps;
    json["recordingState"] = enumJson(state.recordingState);
    putOptional(json, "recordingArtifactId", state.recordingArtifactId);
    putOptional(json, "recordingStartedAt", state.recordingStartedAt);
    putOptional(json, "recordingElapsedMs", state.recordingElapsedMs);
    // The permissions travel flat in the state.
    const Json permissions = encodePermissions(state.permissions);
    // The key names are taken from encodePermissions, so a permission added there is written here
    // without further change. parseSessionState spells the names out twice, in its key list and in
    // its loop, and has to be extended by hand.
    for (const auto &[key, flag] : permissions.items())
        json[key] = flag;
    Json artifacts = Json::array();
    for (const auto &artifact : state.artifacts)
        artifacts.push_back(encodeSessionArtifact(artifact));
    json["artifacts"] = std::move(artifacts);
    putOptional(json, "stableErrorCode", state.stableErrorCode);
    return json;
}

WebcamSessionStateDto parseSessionState(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json,
                {"sessionId", "revision", "phase", "selectedCameraId", "selectedCameraName", "previewWidth",
                 "previewHeight", "previewFps", "recordingState", "canView", "canTakePhotos",
                 "canRecordVideo", "canSelectWebcam", "artifacts"},
                {"recordingArtifactId", "recordingStartedAt", "recordingElapsedMs", "stableErrorCode"});
    WebcamSessionStateDto state;

    const Json &artifacts = keyValue(json, "artifacts");
    // The count is checked before any item is parsed, so an oversized list costs no parsing. An
    // empty list and one of 100 artifacts pass; 101 fail.
    if (!artifacts.is_array() || artifacts.size() > size_t(maxSessionArtifacts))
        fail("Invalid artifact list");
    for (const Json &item : artifacts)
        state.artifacts.append(parseSessionArtifact(item));
    // An artifact ID may occur only once in a state, so that it identifies one entry. The set
    // holds the IDs seen so far, and the second use of one ends the parse.
    QSet<QString> artifactIds;
    for (const auto &artifact : state.artifacts) {
        if (artifactIds.contains(artifact.artifactId))
            fail("Duplicate artifact ID");
        artifactIds.insert(artifact.artifactId);
    }

    state.recordingState = parseEnumByName<WebcamRecordingState>(keyValue(json, "recordingState"));
    const Json *artifactId = findKey(json, "recordingArtifactId");
    const Json *startedAt = findKey(json, "recordingStartedAt");
    const Json *elapsed = findKey(json, "recordingElapsedMs");
    if (artifactId)
        state.recordingArtifactId = parseOpaqueId(*artifactId);
    if (startedAt)
        state.recordingStartedAt = parseUtcTimestamp(*startedAt);
    // Zero is allowed here, unlike in an artifact's duration, so a recording that has only just
    // begun can be reported.
    if (elapsed)
        state.recordingElapsedMs = readBoundedInt(*elapsed, 0, maxRecordingDurationMs);
    // The test is on the presence of the keys, not their values: an idle state with
    // recordingElapsedMs 0 is still refused. Every other recording state needs the artifact ID,
    // while the start time and the elapsed time may each be missing.
    if (state.recordingState == WebcamRecordingState::idle) {
        if (artifactId || startedAt || elapsed)
            fail("Idle recording has active metadata");
    } else if (!artifactId) {
        fail("Active recording lacks an artifact");
    }

    state.sessionId = parseOpaqueId(keyValue(json, "sessionId"));
    state.revision = readBoundedInt(keyValue(json, "revision"), 0, maxRevision);
    state.phase = parseEnumByName<WebcamSessionPhase>(keyValue(json, "phase"));
    state.selectedCameraId = parseOpaqueId(keyValue(json, "selectedCameraId"));
    state.selectedCameraName = readBoundedText(keyValue(json, "selectedCameraName"), maxCameraNameLength);
    // The preview values may be 0, which is also their default in the record, so a state without
    // preview figures still parses. The upper bounds are those of a video: 1920 by 1080.
    state.previewWidth = readBoundedInt(keyValue(json, "previewWidth"), 0, 1920);
    state.previewHeight = readBoundedInt(keyValue(json, "previewHeight"), 0, 1080);
    state.previewFps = readBoundedInt(keyValue(json, "previewFps"), 0, 30);

    // Gathers the four flat flags into an object of their own, the shape parsePermissions expects,
    // so that both forms go through the same checks.
    Json permissions = Json::object();
    for (const char *key : {"canView", "canTakePhotos", "canRecordVideo", "canSelectWebcam"})
        permissions[key] = keyValue(json, key);
    state.permissions = parsePermissions(permissions);

    if (const Json *code = findKey(json, "stableErrorCode"))
        state.stableErrorCode = parseStableErrorCode(*code);
    return state;
}
