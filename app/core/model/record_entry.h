#pragma once

#include "core/model/capture_quality.h"
#include "core/model/record_kind.h"
#include "core/model/record_status.h"
#include "core/model_mapping.h"
#include "core/utc_time.h"

// One record's metadata, the content of its metadata file. Which combinations are valid is the records
// store's business; this is only the stored form.
struct RecordEntry {
    static constexpr const char *className = "RecordEntry";

    qint64 schemaVersion = 0;
    QString id{};
    RecordKind kind = RecordKind::photo;
    CaptureQuality quality = CaptureQuality::standard;
    RecordStatus status = RecordStatus::requested;
    UtcTime requestedAt{};
    std::optional<QString> mediaFileName{};
    std::optional<QString> posterFileName{};
    std::optional<qint64> fileSize{};
    std::optional<QString> sha256{};
    std::optional<UtcTime> capturedAt{};
    std::optional<UtcTime> completedAt{};
    std::optional<QString> captureFingerprint{};
    std::optional<QString> captureAlias{};
    std::optional<QString> webcamName{};
    std::optional<qint64> width{};
    std::optional<qint64> height{};
    std::optional<qint64> durationMs{};
    std::optional<QString> errorCode{};

    template <typename Visit> void fields(Visit &&visit) const {
        visit("schemaVersion", schemaVersion);
        visit("id", id);
        visit("kind", kind);
        visit("quality", quality);
        visit("status", status);
        visit("requestedAt", requestedAt);
        visit("mediaFileName", mediaFileName);
        visit("posterFileName", posterFileName);
        visit("fileSize", fileSize);
        visit("sha256", sha256);
        visit("capturedAt", capturedAt);
        visit("completedAt", completedAt);
        visit("captureFingerprint", captureFingerprint);
        visit("captureAlias", captureAlias);
        visit("webcamName", webcamName);
        visit("width", width);
        visit("height", height);
        visit("durationMs", durationMs);
        visit("errorCode", errorCode);
    }

    Json toJson() const { return writeModel(*this); }
    QString toJsonText() const { return encodeJson(toJson()); }
    static RecordEntry fromJson(const Json &json, const QString &path = {});
    static RecordEntry fromJsonText(const QString &text);
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const RecordEntry &, const RecordEntry &) = default;
};

inline size_t qHash(const RecordEntry &value, size_t seed = 0) {
    return value.hash(seed);
}
