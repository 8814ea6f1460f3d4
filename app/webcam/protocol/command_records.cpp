/*
 * Converts webcam commands, their preview settings and their results to and from JSON. The command
 * name decides the shape of the payload, so encodeCommand() and parseCommand() switch over the
 * same names and have to change together. Encoding writes whatever is set without checking it,
 * while parsing enforces the keys and ranges. A result also carries the session state and
 * sometimes a camera list, which are handed to their own encoders and parsers.
 */
#include "webcam/protocol/command_records.h"

#include "webcam/protocol/protocol_readers.h"

namespace {

[[noreturn]] void fail(const char *message) {
    throw FormatError(QString::fromLatin1(message));
}

} // namespace

Json encodePreviewRequest(const PreviewRequestDto &request) {
    Json json = Json::object();
    json["maxWidth"] = request.maxWidth;
    json["maxHeight"] = request.maxHeight;
    json["codec"] = enumJson(request.codec);
    json["frameRate"] = enumJson(request.frameRate);
    return json;
}

// The limits must lie in 1..1920 and 1..1080. A 0 is therefore out of range here and cannot be
// used to mean "no limit".
PreviewRequestDto parsePreviewRequest(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"maxWidth", "maxHeight", "codec", "frameRate"});
    PreviewRequestDto request;
    request.maxWidth = readBoundedInt(keyValue(json, "maxWidth"), 1, 1920);
    request.maxHeight = readBoundedInt(keyValue(json, "maxHeight"), 1, 1080);
    request.codec = parseEnumByName<WebcamPreviewCodec>(keyValue(json, "codec"));
    request.frameRate = parseEnumByName<WebcamFrameRate>(keyValue(json, "frameRate"));
    return request;
}

// Only the fields that belong to the command are written; others that happen to be set are
// ignored. An unset field is silently left out, although parseCommand() requires it, so the caller
// must fill in what the command needs.
Json encodeCommand(const CommandRequestDto &command) {
    // Begins as an empty object because the payload key is always written: end sends {}, which
    // parseCommand() expects.
    Json payload = Json::object();
    switch (command.command) {
    case WebcamCommandName::takePhoto:
    case WebcamCommandName::startVideo:
        if (command.artifactId)
            payload["artifactId"] = textJson(*command.artifactId);
        if (command.quality)
            payload["quality"] = enumJson(*command.quality);
        break;
    case WebcamCommandName::stopVideo:
        if (command.artifactId)
            payload["artifactId"] = textJson(*command.artifactId);
        break;
    case WebcamCommandName::selectCamera:
        if (command.cameraId)
            payload["cameraId"] = textJson(*command.cameraId);
        break;
    case WebcamCommandName::setPreview:
        // Replaces the whole payload, since the preview fields sit directly in it and not under a
        // key of their own.
        if (command.preview)
            payload = encodePreviewRequest(*command.preview);
        break;
    case WebcamCommandName::end:
        break;
    }
    Json json = Json::object();
    json["commandId"] = textJson(command.commandId);
    json["expectedRevision"] = command.expectedRevision;
    json["command"] = enumJson(command.command);
    json["payload"] = std::move(payload);
    return json;
}

CommandRequestDto parseCommand(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"commandId", "expectedRevision", "command", "payload"});
    CommandRequestDto command;
    // Read before the payload, whose required keys depend on it.
    command.command = parseEnumByName<WebcamCommandName>(keyValue(json, "command"));

    const Json &payload = requireObject(keyValue(json, "payload"));
    switch (command.command) {
    case WebcamCommandName::takePhoto:
    case WebcamCommandName::startVideo:
        requireKeys(payload, {"artifactId", "quality"});
        command.artifactId = parseOpaqueId(keyValue(payload, "artifactId"));
        command.quality = parseEnumByName<CaptureQuality>(keyValue(payload, "quality"));
        break;
    case WebcamCommandName::stopVideo:
        requireKeys(payload, {"artifactId"});
        command.artifactId = parseOpaqueId(keyValue(payload, "artifactId"));
        break;
    case WebcamCommandName::selectCamera:
        requireKeys(payload, {"cameraId"});
        command.cameraId = parseOpaqueId(keyValue(payload, "cameraId"));
        break;
    case WebcamCommandName::setPreview:
        // No key check is needed at this point, because parsePreviewRequest() makes its own on the
        // payload.
        command.preview = parsePreviewRequest(payload);
        break;
    case WebcamCommandName::end:
        requireKeys(payload, {});
        break;
    }

    command.commandId = parseOpaqueId(keyValue(json, "commandId"));
    // Zero is allowed, so a command can refer to the very first revision.
    command.expectedRevision = readBoundedInt(keyValue(json, "expectedRevision"), 0, maxRevision);
    return command;
}

// The revision goes out twice, here and inside the state. Both must be equal, or
// parseCommandResult() rejects the result.
Json encodeCommandResult(const CommandResultDto &result) {
    Json json = Json::object();
    json["commandId"] = textJson(result.commandId);
    json["revision"] = result.revision;
    json["state"] = encodeSessionState(result.state);
    if (result.cameras)
        json["cameras"] = encodeCameras(*result.cameras);
    return json;
}

CommandResultDto parseCommandResult(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"commandId", "revision", "state"}, {"cameras"});
    CommandResultDto result;
    result.state = parseSessionState(keyValue(json, "state"));
    result.revision = readBoundedInt(keyValue(json, "revision"), 0, maxRevision);
    // A result with revision 8 around a state with revision 7 is refused, so later code may use
    // either number.
    if (result.revision != result.state.revision)
        fail("Command result revision mismatch");
    // Unlike every other optional key, a null camera list counts as absent.
    if (const Json *cameras = findKey(json, "cameras"); cameras && !cameras->is_null()) {
        // A list that is present must hold 1 to maxCameras entries. An empty list is an error, not
        // another way to say "no list"; for that the key is left out or null.
        if (!cameras->is_array() || cameras->empty() || cameras->size() > size_t(maxCameras))
            fail("Invalid command camera snapshot");
        // Filled separately and moved in at the end, so cameras is set only once every entry has
        // parsed.
        QList<CameraDto> list;
        for (const Json &item : *cameras)
            list.append(parseCamera(item));
        result.cameras = std::move(list);
    }
    result.commandId = parseOpaqueId(keyValue(json, "commandId"));
    return result;
}
