#pragma once

#include "core/model/record_kind.h"
#include "records/media_parsers.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class FileSyncOps;
class MediaProbe;

// A manifest's description of one file.
struct MediaDescriptor {
    qint64 size = 0;
    QString sha256;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<qint64> durationMs{};
};

struct CopyAndHashResult {
    qint64 count = 0;
    QString sha256;
};

inline constexpr qint64 commitReserveBytes = 268'435'456;
inline constexpr qint64 transferReserveBytes = 536'870'912;
inline constexpr int hostProbeTimeLimitMs = 15'000;
inline constexpr qint64 probeDurationToleranceMs = 250;

MediaProbeResult parseOwnMedia(const QString &path, RecordKind kind, bool isPoster);
// Asks the host probe and checks its reply; FormatError for a reply that does not fit.
QCoro::Task<MediaProbeResult> probeRecordMediaNative(MediaProbe &probe, QString path, RecordKind kind,
                                                     bool isPoster);
void ensureProbesAgree(const MediaProbeResult &own, const MediaProbeResult &host);
// Both readers, which must agree; returns the host's result.
QCoro::Task<MediaProbeResult> probeMediaFile(MediaProbe &probe, QString path, RecordKind kind, bool isPoster);

// Copies source to destination while counting and hashing, on a worker thread. Stops at the chunk that
// crosses maximum (counted, not written).
// The copy is written and synced to disk through ops.
CopyAndHashResult copyAndHashFileBlocking(const QString &source, const QString &destination, qint64 maximum,
                                          FileSyncOps &ops);
QCoro::Task<CopyAndHashResult> copyAndHashFile(QString source, QString destination, qint64 maximum,
                                               std::shared_ptr<FileSyncOps> ops);
// WebcamProtocolError 422 "artifact-size-mismatch", "artifact-hash-mismatch" or "invalid-media".
QCoro::Task<> verifyArtifactFile(MediaProbe &probe, RecordKind kind, MediaDescriptor descriptor,
                                 bool isPoster, QString source, QString destination,
                                 std::shared_ptr<FileSyncOps> ops);

// Free bytes for an unprivileged writer on the volume of path, or none when it cannot be told.
std::optional<qint64> queryFreeSpace(const QString &path);
// 422 "insufficient-storage" when less than 256 MiB are free; right before a commit.
void checkCommitReserve(const QString &recordsRoot);
// 422 "insufficient-storage" when less than the file's size plus 512 MiB are free; before a transfer
// or a local copy starts.
void checkTransferReserve(const QString &recordsRoot, qint64 fileSize);
