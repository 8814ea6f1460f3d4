/*
 * Converts camera descriptions to and from JSON, with a matching encode and parse function for
 * each record. Encoding writes the values as they are, while parsing checks keys, ranges, list
 * lengths and duplicates and throws FormatError for the violations found here. parseCamera()
 * builds on the two profile parsers, and encodeCameras() builds on encodeCamera().
 */
#include "webcam/protocol/camera_records.h"

#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/session_state_records.h"

namespace {

[[noreturn]] void fail(const char *message) {
    throw FormatError(QString::fromLatin1(message));
}

// Compares every pair, which stays cheap because parseCamera() has already limited each list to
// maxQualityProfiles entries.
bool hasDuplicateQuality(const QList<CaptureQualityProfileDto> &profiles) {
    for (qsizetype i = 0; i < profiles.size(); ++i)
        for (qsizetype k = i + 1; k < profiles.size(); ++k)
            if (profiles.at(i).quality == profiles.at(k).quality)
                return true;
    return false;
}

} // namespace

Json encodePreviewProfile(const PreviewProfileDto &profile) {
    Json json = Json::object();
    json["width"] = profile.width;
    json["height"] = profile.height;
    json["fps"] = profile.fps;
    return json;
}

// Each side must lie in 1..4096 and the rate in 1..30, so zero is out of range for all three.
PreviewProfileDto parsePreviewProfile(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"width", "height", "fps"});
    PreviewProfileDto profile;
    profile.width = readBoundedInt(keyValue(json, "width"), 1, 4096);
    profile.height = readBoundedInt(keyValue(json, "height"), 1, 4096);
    profile.fps = readBoundedInt(keyValue(json, "fps"), 1, 30);
    return profile;
}

Json encodeQualityProfile(const CaptureQualityProfileDto &profile) {
    Json json = Json::object();
    json["quality"] = enumJson(profile.quality);
    json["width"] = profile.width;
    json["height"] = profile.height;
    // Photo profiles carry no rate, and the key is then left out rather than written as null. That
    // matches the photo form parseQualityProfile() asks for.
    if (profile.fps)
        json["fps"] = *profile.fps;
    return json;
}

// The video flag selects both the required keys and the size limits. 2560x1440 is in range for a
// photo, but its width exceeds the 1920 allowed for video. In the photo form fps stays unset.
CaptureQualityProfileDto parseQualityProfile(const Json &value, bool video) {
    const Json &json = requireObject(value);
    if (video)
        requireKeys(json, {"quality", "width", "height", "fps"});
    else
        requireKeys(json, {"quality", "width", "height"});
    CaptureQualityProfileDto profile;
    profile.quality = parseEnumByName<CaptureQuality>(keyValue(json, "quality"));
    profile.width = readBoundedInt(keyValue(json, "width"), 1, video ? 1920 : 4096);
    profile.height = readBoundedInt(keyValue(json, "height"), 1, video ? 1080 : 4096);
    if (video)
        profile.fps = readBoundedInt(keyValue(json, "fps"), 1, 30);
    return profile;
}

Json encodeCamera(const CameraDto &camera) {
    Json json = Json::object();
    json["id"] = textJson(camera.id);
    json["name"] = textJson(camera.name);
    // Started as an array, so a camera without profiles gives [] and not null; parseCamera()
    // insists on arrays for all three lists.
    Json profiles = Json::array();
    for (const auto &profile : camera.profiles)
        profiles.push_back(encodePreviewProfile(profile));
    json["profiles"] = std::move(profiles);
    Json photo = Json::array();
    for (const auto &profile : camera.photoQualities)
        photo.push_back(encodeQualityProfile(profile));
    json["photoQualities"] = std::move(photo);
    Json video = Json::array();
    for (const auto &profile : camera.videoQualities)
        video.push_back(encodeQualityProfile(profile));
    json["videoQualities"] = std::move(video);
    return json;
}

// Works on a local record, so a failure at any point leaves the caller with no half-filled camera.
CameraDto parseCamera(const Json &value) {
    const Json &json = requireObject(value);
    requireKeys(json, {"id", "name", "profiles", "photoQualities", "videoQualities"});
    const Json &profiles = keyValue(json, "profiles");
    const Json &photo = keyValue(json, "photoQualities");
    const Json &video = keyValue(json, "videoQualities");
    // The type is tested before the size, because an object would report its number of keys. All
    // lengths are checked before any element is parsed: 33 preview profiles or 3 photo qualities
    // fail here at once. Empty lists pass.
    if (!profiles.is_array() || profiles.size() > size_t(maxCameraProfiles) || !photo.is_array() ||
        photo.size() > size_t(maxQualityProfiles) || !video.is_array() ||
        video.size() > size_t(maxQualityProfiles))
        fail("Invalid camera capability bounds");

    CameraDto camera;
    for (const Json &item : photo)
        camera.photoQualities.append(parseQualityProfile(item, false));
    for (const Json &item : video)
        camera.videoQualities.append(parseQualityProfile(item, true));
    // The lists are checked separately, so one quality may appear once for photos and once for
    // videos, but not twice in either.
    if (hasDuplicateQuality(camera.photoQualities) || hasDuplicateQuality(camera.videoQualities))
        fail("Duplicate quality descriptor");

    camera.id = parseOpaqueId(keyValue(json, "id"));
    camera.name = readBoundedText(keyValue(json, "name"), maxCameraNameLength);
    for (const Json &item : profiles)
        camera.profiles.append(parsePreviewProfile(item));
    return camera;
}

// Does not apply maxCameras; parseCommandResult() checks that bound when it reads a list. An empty
// list gives [].
Json encodeCameras(const QList<CameraDto> &cameras) {
    Json json = Json::array();
    for (const auto &camera : cameras)
        json.push_back(encodeCamera(camera));
    return json;
}
