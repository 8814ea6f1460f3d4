#include "core/model/favorite_device.h"

FavoriteDevice FavoriteDevice::copyWith(const Changes &changes) const {
    FavoriteDevice copy = *this;
    copy.ip = changes.ip.value_or(ip);
    copy.port = changes.port.value_or(port);
    copy.alias = changes.alias.value_or(alias);
    copy.pairId = changes.pairId.applyTo(pairId);
    copy.allowViewWebcam = changes.allowViewWebcam.value_or(allowViewWebcam);
    copy.allowTakePhotos = changes.allowTakePhotos.value_or(allowTakePhotos);
    copy.allowRecordVideo = changes.allowRecordVideo.value_or(allowRecordVideo);
    copy.allowSelectWebcam = changes.allowSelectWebcam.value_or(allowSelectWebcam);
    copy.hideDevice = changes.hideDevice.value_or(hideDevice);
    copy.editedAlias = changes.editedAlias.applyTo(editedAlias);
    return copy;
}

Json FavoriteDevice::toJson() const {
    return ModelWriter()
        .add("id", id)
        .add("fingerprint", fingerprint)
        .add("ip", ip)
        .add("port", port)
        .add("alias", alias)
        .add("deviceType", deviceType)
        .add("deviceModel", deviceModel)
        .add("pairId", pairId)
        .add("allowViewWebcam", allowViewWebcam)
        .add("allowTakePhotos", allowTakePhotos)
        .add("allowRecordVideo", allowRecordVideo)
        .add("allowSelectWebcam", allowSelectWebcam)
        .add("hideDevice", hideDevice)
        .add("editedAlias", editedAlias)
        .take();
}

QString FavoriteDevice::toJsonText() const {
    return encodeJson(toJson());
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
    return fromJson(decodeJson(text));
}

QString FavoriteDevice::toText() const {
    const QString redacted = QStringLiteral("<redacted>");
    return TextForm(className)
        .addRaw("id", redacted)
        .add("fingerprint", fingerprint)
        .add("ip", ip)
        .add("port", port)
        .add("alias", alias)
        .add("deviceType", deviceType)
        .add("deviceModel", deviceModel)
        // Whether a pair id exists is no secret; its value is.
        .addRaw("pairId", pairId ? redacted : QStringLiteral("null"))
        .add("allowViewWebcam", allowViewWebcam)
        .add("allowTakePhotos", allowTakePhotos)
        .add("allowRecordVideo", allowRecordVideo)
        .add("allowSelectWebcam", allowSelectWebcam)
        .add("hideDevice", hideDevice)
        .add("editedAlias", editedAlias)
        .str();
}

size_t FavoriteDevice::hash(size_t seed) const {
    return HashBuilder(seed)
        .add(id)
        .add(fingerprint)
        .add(ip)
        .add(port)
        .add(alias)
        .add(deviceType)
        .add(deviceModel)
        .add(pairId)
        .add(allowViewWebcam)
        .add(allowTakePhotos)
        .add(allowRecordVideo)
        .add(allowSelectWebcam)
        .add(hideDevice)
        .add(editedAlias)
        .result();
}
