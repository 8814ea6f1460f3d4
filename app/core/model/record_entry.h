#pragma once

#include "core/errors.h"
#include "core/model/capture_quality.h"
#include "core/model/record_kind.h"
#include "core/model/record_status.h"
#include "core/model_mapping.h"
#include "core/utc_time.h"

// One record's metadata, the content of its metadata file. Every entry that exists has passed
// validateRecordEntry: construction goes through newRecordEntry, reading through fromJson and changes
// through withStatus, each of which validates.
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
    // Reads and validates. Times must be ISO-8601 text with "Z" or an offset: a zone-less (local) time or
    // a number fails with the field's RecordValidationError; a missing required key or an unknown enum
    // name fails with MappingError.
    static RecordEntry fromJson(const Json &json, const QString &path = {});
    static RecordEntry fromJsonText(const QString &text);
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const RecordEntry &, const RecordEntry &) = default;
};

inline size_t qHash(const RecordEntry &value, size_t seed = 0) {
    return value.hash(seed);
}

// ---- Rules ------------------------------------------------------------------------------------------

enum class RecordTransitionAuthority {
    ordinary,
    explicitRetry,
    localFileReconciliation,
    verifiedAtomicCommit
};

template <> struct EnumNames<RecordTransitionAuthority> {
    static constexpr const char *typeName = "RecordTransitionAuthority";
    static constexpr std::array names{"ordinary", "explicitRetry", "localFileReconciliation",
                                      "verifiedAtomicCommit"};
};

// The rule an entry broke.
enum class RecordValidationCode {
    schemaVersion,
    id,
    requestedAt,
    capturedAt,
    completedAt,
    captureFingerprint,
    captureAlias,
    webcamName,
    errorCode,
    dimensions,
    fileSize,
    sha256,
    duration,
    mediaFileName,
    posterFileName
};

template <> struct EnumNames<RecordValidationCode> {
    static constexpr const char *typeName = "RecordValidationCode";
    static constexpr std::array names{
        "schemaVersion",      "id",           "requestedAt", "capturedAt",    "completedAt",
        "captureFingerprint", "captureAlias", "webcamName",  "errorCode",     "dimensions",
        "fileSize",           "sha256",       "duration",    "mediaFileName", "posterFileName"};
};

class RecordValidationError : public AppError {
public:
    explicit RecordValidationError(RecordValidationCode code)
        : AppError(QStringLiteral("Invalid Record metadata (") + enumName(code) + QLatin1Char(')')),
          code_(code) {}
    RecordValidationCode code() const { return code_; }

private:
    RecordValidationCode code_;
};

class RecordTransitionError : public AppError {
public:
    RecordTransitionError() : AppError(QStringLiteral("Invalid Record status transition")) {}
};

inline constexpr qint64 maxPhotoFileSize = 33'554'432;
inline constexpr qint64 maxVideoFileSize = 4'294'967'296;
inline constexpr qint64 maxPhotoSide = 4096;
inline constexpr qint64 maxVideoWidth = 1920;
inline constexpr qint64 maxVideoHeight = 1080;
inline constexpr qint64 maxPixelCount = 33'000'000;
inline constexpr qint64 maxVideoDurationMs = 1'800'000;

// A new entry in status requested with the other fields empty; validated.
RecordEntry newRecordEntry(const QString &id, RecordKind kind, CaptureQuality quality, UtcTime requestedAt,
                           std::optional<QString> captureFingerprint, std::optional<QString> captureAlias,
                           std::optional<QString> webcamName);

void validateRecordEntry(const RecordEntry &entry);

// The fields withStatus may change. Unset keeps the old value; set to nullopt clears it.
struct RecordFieldUpdates {
    std::optional<std::optional<QString>> mediaFileName{};
    std::optional<std::optional<QString>> posterFileName{};
    std::optional<std::optional<qint64>> fileSize{};
    std::optional<std::optional<QString>> sha256{};
    std::optional<std::optional<UtcTime>> capturedAt{};
    std::optional<std::optional<UtcTime>> completedAt{};
    std::optional<std::optional<QString>> webcamName{};
    std::optional<std::optional<qint64>> width{};
    std::optional<std::optional<qint64>> height{};
    std::optional<std::optional<qint64>> durationMs{};
    std::optional<std::optional<QString>> errorCode{};
};

// A validated copy with the new status; does not consult the transition table.
RecordEntry withStatus(const RecordEntry &entry, RecordStatus status, const RecordFieldUpdates &updates = {});

bool canTransition(const RecordEntry &entry, RecordStatus next,
                   RecordTransitionAuthority authority = RecordTransitionAuthority::ordinary);
void requireTransition(const RecordEntry &entry, RecordStatus next,
                       RecordTransitionAuthority authority = RecordTransitionAuthority::ordinary);
// Whether a refused move only repeats or goes back on what the record already passed.
bool isStaleTransition(const RecordEntry &entry, RecordStatus next);
bool isInProgressStatus(RecordStatus status);
bool isFinishedStatus(RecordStatus status);
// The list order: newest requestedAt first, then id ascending. True when a sorts before b.
bool compareRecords(const RecordEntry &a, const RecordEntry &b);

// ---- File names -------------------------------------------------------------------------------------

QString sanitizeCaptureAlias(const QString &alias);
// Alias_YYYYMMDD_HHMMSS.jpg / .mp4, in UTC.
QString buildMediaFileName(const QString &alias, RecordKind kind, UtcTime capturedAt);
bool isSafeFileName(const QString &name);
bool isValidMediaFileName(const RecordEntry &entry, const QString &name);
QString uniqueFileNameWithSuffix(const QString &name, int n);
// "posters/" + id + ".jpg"; throws RecordPathError for an id that is not 32 lower-case hex digits.
QString recordPosterFileName(const QString &id);
bool isOpaqueId(const QString &text);
QString newArtifactId();

// The refusal of every path the records code will not touch.
class RecordPathError : public AppError {
public:
    RecordPathError() : AppError(QStringLiteral("Invalid app-owned Record path")) {}
};
