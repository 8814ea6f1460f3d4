#include "core/model/record_entry.h"

Json RecordEntry::toJson() const {
    return ModelWriter()
        .add("schemaVersion", schemaVersion)
        .add("id", id)
        .add("kind", kind)
        .add("quality", quality)
        .add("status", status)
        .add("requestedAt", requestedAt)
        .add("mediaFileName", mediaFileName)
        .add("posterFileName", posterFileName)
        .add("fileSize", fileSize)
        .add("sha256", sha256)
        .add("capturedAt", capturedAt)
        .add("completedAt", completedAt)
        .add("captureFingerprint", captureFingerprint)
        .add("captureAlias", captureAlias)
        .add("webcamName", webcamName)
        .add("width", width)
        .add("height", height)
        .add("durationMs", durationMs)
        .add("errorCode", errorCode)
        .take();
}

QString RecordEntry::toJsonText() const {
    return encodeJson(toJson());
}

RecordEntry RecordEntry::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return RecordEntry{
        .schemaVersion = r.requiredInt("schemaVersion"),
        .id = r.requiredString("id"),
        .kind = r.requiredEnum<RecordKind>("kind"),
        .quality = r.requiredEnum<CaptureQuality>("quality"),
        .status = r.requiredEnum<RecordStatus>("status"),
        .requestedAt = r.requiredTime("requestedAt"),
        .mediaFileName = r.nullableString("mediaFileName"),
        .posterFileName = r.nullableString("posterFileName"),
        .fileSize = r.nullableInt("fileSize"),
        .sha256 = r.nullableString("sha256"),
        .capturedAt = r.nullableTime("capturedAt"),
        .completedAt = r.nullableTime("completedAt"),
        .captureFingerprint = r.nullableString("captureFingerprint"),
        .captureAlias = r.nullableString("captureAlias"),
        .webcamName = r.nullableString("webcamName"),
        .width = r.nullableInt("width"),
        .height = r.nullableInt("height"),
        .durationMs = r.nullableInt("durationMs"),
        .errorCode = r.nullableString("errorCode"),
    };
}

RecordEntry RecordEntry::fromJsonText(const QString &text) {
    return fromJson(decodeJson(text));
}

QString RecordEntry::toText() const {
    return TextForm(className)
        .add("schemaVersion", schemaVersion)
        .add("id", id)
        .add("kind", kind)
        .add("quality", quality)
        .add("status", status)
        .add("requestedAt", requestedAt)
        .add("mediaFileName", mediaFileName)
        .add("posterFileName", posterFileName)
        .add("fileSize", fileSize)
        .add("sha256", sha256)
        .add("capturedAt", capturedAt)
        .add("completedAt", completedAt)
        .add("captureFingerprint", captureFingerprint)
        .add("captureAlias", captureAlias)
        .add("webcamName", webcamName)
        .add("width", width)
        .add("height", height)
        .add("durationMs", durationMs)
        .add("errorCode", errorCode)
        .str();
}

size_t RecordEntry::hash(size_t seed) const {
    return HashBuilder(seed)
        .add(schemaVersion)
        .add(id)
        .add(kind)
        .add(quality)
        .add(status)
        .add(requestedAt)
        .add(mediaFileName)
        .add(posterFileName)
        .add(fileSize)
        .add(sha256)
        .add(capturedAt)
        .add(completedAt)
        .add(captureFingerprint)
        .add(captureAlias)
        .add(webcamName)
        .add(width)
        .add(height)
        .add(durationMs)
        .add(errorCode)
        .result();
}
