#include "core/model/record_entry.h"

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
