/*
 * Carries the request and response that set up a session, and the capabilities report, to JSON and
 * back. Each parser first settles the set of keys, then reads the values through the shared
 * readers and compares those that must agree or differ. The first failure throws FormatError, so a
 * caller gets a complete record or none, and the order of the checks decides which message a body
 * with several faults produces. The encoders do not check, so a record that breaks a rule is
 * refused only when it is read.
 */
#include "webcam/protocol/session_setup_records.h"

#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/tokens.h"
#include "webcam/protocol/wire_sdp_checks.h"

#include <algorithm>

namespace {

[[noreturn]] void fail(const char *message) {
    throw FormatError(QString::fromLatin1(message));
}

} // namespace

Json encodeCreateSessionRequest(const CreateSessionRequestDto &request) {
    Json json = Json::object();
    json["sessionId"] = textJson(request.sessionId);
    json["sessionToken"] = textJson(request.sessionToken);
    json["transferLeaseToken"] = textJson(request.transferLeaseToken);
    json["controllerPort"] = request.controllerPort;
    json["offerSdp"] = textJson(request.offerSdp);
    json["preferredPreview"] = encodePreviewRequest(request.preferredPreview);
    // A bare array, unlike the object with a candidates key that encodeIceCandidateBatch writes.
    json["initialCandidateBatch"] = encodeIceCandidates(request.initialCandidateBatch);
    return json;
}

CreateSessionRequestDto parseCreateSessionRequest(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"sessionId", "sessionToken", "transferLeaseToken", "controllerPort", "offerSdp",
                       "preferredPreview", "initialCandidateBatch"});
    // The array's size is settled before other values are read, so an oversized batch fails early.
    // An empty array is allowed.
    const Json &batch = keyValue(json, "initialCandidateBatch");
    if (!batch.is_array() || batch.size() > size_t(maxIceBatch))
        fail("Invalid initial ICE batch");

    CreateSessionRequestDto request;
    request.sessionToken = parseToken(keyValue(json, "sessionToken"));
    request.transferLeaseToken = parseToken(keyValue(json, "transferLeaseToken"));
    // Equal tokens are refused so that holding one of them never amounts to holding the other.
    // Both have passed parseToken by now.
    if (constantTimeEquals(request.sessionToken, request.transferLeaseToken))
        fail("Session credentials must differ");

    request.sessionId = parseOpaqueId(keyValue(json, "sessionId"));
    request.controllerPort = readBoundedInt(keyValue(json, "controllerPort"), 1, 65535);
    // The flag is true for the offer here and false for the answer in parseCreateSessionResponse.
    request.offerSdp = wire_checks::validateSdp(keyValue(json, "offerSdp"), true);
    request.preferredPreview = parsePreviewRequest(keyValue(json, "preferredPreview"));

    // One candidate that parseIceCandidate refuses rejects the whole request.
    for (const Json &item : batch)
        request.initialCandidateBatch.append(parseIceCandidate(item));
    return request;
}

Json encodeCreateSessionResponse(const CreateSessionResponseDto &response) {
    Json json = Json::object();
    json["sessionId"] = textJson(response.sessionId);
    json["answerSdp"] = textJson(response.answerSdp);
    json["state"] = encodeSessionState(response.state);
    json["cameras"] = encodeCameras(response.cameras);
    json["selectedCameraId"] = textJson(response.selectedCameraId);
    json["canTakePhotos"] = response.canTakePhotos;
    json["canRecordVideo"] = response.canRecordVideo;
    json["canSelectWebcam"] = response.canSelectWebcam;
    return json;
}

CreateSessionResponseDto parseCreateSessionResponse(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"sessionId", "answerSdp", "state", "cameras", "selectedCameraId", "canTakePhotos",
                       "canRecordVideo", "canSelectWebcam"});
    const Json &cameras = keyValue(json, "cameras");
    // An empty list is refused too, as the selected camera has to be one of its entries.
    if (!cameras.is_array() || cameras.empty() || cameras.size() > size_t(maxCameras))
        fail("Invalid camera snapshot");
    CreateSessionResponseDto response;
    for (const Json &item : cameras)
        response.cameras.append(parseCamera(item));

    response.selectedCameraId = parseOpaqueId(keyValue(json, "selectedCameraId"));
    // Needs the camera list to be filled already, which is why the cameras are parsed first.
    const bool selectedKnown =
        std::any_of(response.cameras.begin(), response.cameras.end(),
                    [&](const CameraDto &c) { return c.id == response.selectedCameraId; });
    if (!selectedKnown)
        fail("Selected camera is absent");

    response.state = parseSessionState(keyValue(json, "state"));
    response.sessionId = parseOpaqueId(keyValue(json, "sessionId"));
    // The state repeats the session and camera IDs. Both copies must match, so code that uses the
    // response may read either one.
    if (response.state.sessionId != response.sessionId ||
        response.state.selectedCameraId != response.selectedCameraId)
        fail("Inconsistent session response");

    response.answerSdp = wire_checks::validateSdp(keyValue(json, "answerSdp"), false);
    response.canTakePhotos = readBool(keyValue(json, "canTakePhotos"));
    response.canRecordVideo = readBool(keyValue(json, "canRecordVideo"));
    response.canSelectWebcam = readBool(keyValue(json, "canSelectWebcam"));
    return response;
}

Json encodeCapabilities(const CapabilitiesDto &capabilities) {
    Json json = Json::object();
    json["protocolVersion"] = webcamProtocolVersion;
    json["captureAvailable"] = capabilities.captureAvailable;
    json["busy"] = capabilities.busy;
    // Left out when unset, so that a reader can tell an unset value from false.
    if (capabilities.hasCamera)
        json["hasCamera"] = *capabilities.hasCamera;
    json["permissions"] = encodePermissions(capabilities.permissions);
    // These values are fixed rather than taken from the record. parseCapabilities insists on both
    // being true and on exactly 1920 by 1080, so a change here needs a matching change there.
    json["supports"] = Json{{"photo", true}, {"video", true}};
    json["maxPreview"] = Json{{"width", 1920}, {"height", 1080}, {"fps", 30}};
    json["limits"] = Json{{"maxRecordingDurationMs", maxRecordingDurationMs},
                          {"maxPhotoBytes", maxPhotoBytes},
                          {"maxVideoBytes", maxVideoBytes}};
    return json;
}

CapabilitiesDto parseCapabilities(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(
        json,
        {"protocolVersion", "captureAvailable", "busy", "permissions", "supports", "maxPreview", "limits"},
        {"hasCamera"});
    const Json &version = keyValue(json, "protocolVersion");
    // The version must match exactly as text; a number is refused. A body whose keys differ has
    // already failed in requireKeys with the shape message.
    if (!version.is_string() || version.get_ref<const std::string &>() != webcamProtocolVersion)
        fail("Invalid protocol version");

    const Json &supports = requireObject(keyValue(json, "supports"));
    requireKeys(supports, {"photo", "video"});
    if (!readBool(keyValue(supports, "photo")))
        fail("Unsupported capture capabilities");
    if (!readBool(keyValue(supports, "video")))
        fail("Unsupported capture capabilities");

    const Json &maxPreview = requireObject(keyValue(json, "maxPreview"));
    requireKeys(maxPreview, {"width", "height", "fps"});
    // Only 1920 passes, but the message depends on the side: 1280 is in range and gives "Invalid
    // preview limit", while 2560 gives "Integer outside bounds". The height works the same way
    // with 1080.
    if (readBoundedInt(keyValue(maxPreview, "width"), 1, 1920) != 1920)
        fail("Invalid preview limit");
    if (readBoundedInt(keyValue(maxPreview, "height"), 1, 1080) != 1080)
        fail("Invalid preview limit");
    // Any whole rate from 1 to 30 is accepted; it is checked but not kept in the result.
    readBoundedInt(keyValue(maxPreview, "fps"), 1, 30);

    const Json &limits = requireObject(keyValue(json, "limits"));
    requireKeys(limits, {"maxRecordingDurationMs", "maxPhotoBytes", "maxVideoBytes"});
    // The peer may announce smaller limits than this program's constants, but not larger ones or
    // zero. The three numbers are only checked and not copied into the result.
    readBoundedInt(keyValue(limits, "maxRecordingDurationMs"), 1, maxRecordingDurationMs);
    readBoundedInt(keyValue(limits, "maxPhotoBytes"), 1, maxPhotoBytes);
    readBoundedInt(keyValue(limits, "maxVideoBytes"), 1, maxVideoBytes);

    CapabilitiesDto capabilities;
    capabilities.captureAvailable = readBool(keyValue(json, "captureAvailable"));
    capabilities.busy = readBool(keyValue(json, "busy"));
    // An absent key leaves the field unset, while a key holding null fails in readBool.
    if (const Json *hasCamera = findKey(json, "hasCamera"))
        capabilities.hasCamera = readBool(*hasCamera);
    capabilities.permissions = parsePermissions(keyValue(json, "permissions"));
    return capabilities;
}
