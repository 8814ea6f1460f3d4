/*
 * Makes changed copies of a paired device and reads one back from its stored JSON. Neither path
 * modifies an existing object: copyWith returns a new value, and fromJsonText decodes the text and
 * hands it to fromJson.
 */
#include "core/model/favorite_device.h"

FavoriteDevice FavoriteDevice::copyWith(const Changes &changes) const {
    // Starting from a full copy carries over the fields Changes does not offer, such as id and
    // fingerprint.
    FavoriteDevice copy = *this;
    copy.ip = changes.ip.value_or(ip);
    copy.port = changes.port.value_or(port);
    copy.alias = changes.alias.value_or(alias);
    copy.pairId = changes.pairId.applyTo(pairId);
    // An optional holding false counts as given, so a permission can be switched off; only an
    // empty optional keeps the old one.
    copy.allowViewWebcam = changes.allowViewWebcam.value_or(allowViewWebcam);
    copy.allowTakePhotos = changes.allowTakePhotos.value_or(allowTakePhotos);
    copy.allowRecordVideo = changes.allowRecordVideo.value_or(allowRecordVideo);
    copy.allowSelectWebcam = changes.allowSelectWebcam.value_or(allowSelectWebcam);
    copy.hideDevice = changes.hideDevice.value_or(hideDevice);
    // With an old value of "Desk", leaving the change out keeps "Desk", clear makes it absent and
    // "Lab" replaces it.
    copy.editedAlias = changes.editedAlias.applyTo(editedAlias);
    return copy;
}

FavoriteDevice FavoriteDevice::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    // Devices stored before permissions and hiding existed read as fully allowed and shown.
    return FavoriteDevice{
        .id = r.requiredString("id"),
        .fingerprint = r.requiredString("fingerprint"),
        .ip = r.requiredString("ip"),
        .port = r.requiredInt("port"),
        .alias = r.requiredString("alias"),
        .deviceType = r.requiredEnum<DeviceType>("deviceType"),
        .deviceModel = r.nullableString("deviceModel"),
        .pairId = r.nullableString("pairId"),
        .allowViewWebcam = r.boolOr("allowViewWebcam", true),
        .allowTakePhotos = r.boolOr("allowTakePhotos", true),
        .allowRecordVideo = r.boolOr("allowRecordVideo", true),
        .allowSelectWebcam = r.boolOr("allowSelectWebcam", true),
        .hideDevice = r.boolOr("hideDevice", false),
        .editedAlias = r.nullableString("editedAlias"),
    };
}

FavoriteDevice FavoriteDevice::fromJsonText(const QString &text) {
    // The path stays empty because the decoded text is the root of the document.
    return fromJson(decodeJson(text));
}
