// The capture device's own copy of a capture ("keep local copies"): verified into the records folder as a
// complete record before the copy is sent.

#include "core/model/record_entry.h"
#include "core/persistence_service.h"
#include "net/security_context_notifier.h"
#include "platform/media_probe.h"
#include "records/artifact_transfer_service.h"
#include "records/media_verification.h"
#include "records/record_metadata_store.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "webcam/protocol/tokens.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QFile>

namespace {

// The codes passed here are ASCII literals, so the Latin-1 conversion loses nothing.
WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

// Serves the media and the poster alike, so both go through the same comparison in
// verifyArtifactFile. For a photo or a poster without a duration, that comparison skips the
// duration.
MediaDescriptor descriptorOf(const CaptureResult &capture) {
    return MediaDescriptor{capture.sizeBytes, capture.sha256, capture.width, capture.height,
                           capture.durationMs};
}

// Both capture files in "capture-temp", the records folders there, room for the copy.
void checkLocalCopySources(const QString &captureTemp, const QString &root, const CaptureResult &result) {
    ensureCaptureSourcePath(captureTemp, result.path);
    if (result.poster)
        ensureCaptureSourcePath(captureTemp, result.poster->path);
    // The folders come before the space check: queryFreeSpace has no answer for a folder that does
    // not exist, and checkTransferReserve lets a transfer through when there is no answer.
    ensureRecordDirectories(root);
    checkTransferReserve(root, result.sizeBytes);
}

} // namespace

QCoro::Task<std::pair<QString, std::optional<QString>>>
ArtifactTransferService::commitCaptureToRecords(QString artifactId, UtcTime capturedAt, RecordKind kind,
                                                CaptureResult result, CaptureQuality quality,
                                                std::optional<QString> webcamName) {
    // A weak reference taken while the service surely exists. After each suspension the service
    // may be gone, so alive is tested before members are touched again; the parameters are taken
    // by value and live in the coroutine's frame.
    std::weak_ptr<bool> alive = alive_;
    checkLocalCopySources(deps_.persistence.captureTempDirectory(), deps_.records.recordsRoot(), result);
    const std::optional<QString> fingerprint =
        deps_.identity ? std::optional(deps_.identity->state().certificateHash) : std::nullopt;
    // Bound once, so that the status calls after a suspension do not have to reach through this.
    RecordsNotifier &records = deps_.records;
    const QString deviceName = deps_.persistence.readDeviceName();
    co_await records.createRecord(artifactId, kind, quality, fingerprint, deviceName, webcamName);
    if (alive.expired())
        throw protocolError(409, "invalid-session-state");
    // The capture is already over, but the record still walks through its statuses: recording or
    // capturing first, then finalizing. The same fields object is filled further in between, so
    // the second update carries capturedAt as well as the size, hash and dimensions.
    RecordStatusFields fields;
    fields.capturedAt = capturedAt;
    co_await records.setRecordStatus(
        artifactId, kind == RecordKind::video ? RecordStatus::recording : RecordStatus::capturing, fields);
    fields.fileSize = result.sizeBytes;
    fields.sha256 = result.sha256;
    fields.width = result.width;
    fields.height = result.height;
    fields.durationMs = result.durationMs;
    co_await records.setRecordStatus(artifactId, RecordStatus::finalizing, fields);
    if (alive.expired())
        throw protocolError(409, "invalid-session-state");
    co_return co_await writeCapturedArtifactToRecords(artifactId, capturedAt, kind, result);
}

QCoro::Task<std::pair<QString, std::optional<QString>>>
ArtifactTransferService::writeCapturedArtifactToRecords(QString artifactId, UtcTime capturedAt,
                                                        RecordKind kind, CaptureResult result) {
    std::weak_ptr<bool> alive = alive_;
    const QString root = deps_.records.recordsRoot();
    // Checked again because commitCaptureToRecords has suspended several times since its own
    // check, and the free space or the files may have changed meanwhile.
    checkLocalCopySources(deps_.persistence.captureTempDirectory(), root, result);
    const RecordEntry record = deps_.records.findRecordOrThrow(artifactId);
    if (!record.captureAlias)
        throw protocolError(409, "invalid-session-state");
    if (!options_.mediaProbe)
        throw protocolError(422, "capture-write-failed");
    // Held by this frame: the service may go away while a file is verified.
    const std::shared_ptr<MediaProbe> probe = options_.mediaProbe;
    // The copies reach disk the records' way: written and synced, renamed, the folder synced, and only
    // then committed.
    const std::shared_ptr<FileSyncOps> ops = deps_.records.fileOps();

    // The media name is chosen with the names in reservedMediaNames_ in view, so that copies
    // running side by side do not pick the same one. Once the copy has succeeded or failed, the
    // name is taken out of that set, provided the service still exists.
    const AllocatedMediaName media = allocateRecordMediaName(root, *record.captureAlias, kind, artifactId,
                                                             reservedMediaNames_, capturedAt);
    const QString temp = uploadTempPath(root, media.path, newArtifactId());

    std::optional<QString> posterName;
    std::optional<QString> posterPath;
    // The poster goes first so that the commit below can name it. It is optional: if its copy
    // fails, the video is still committed, only without a poster.
    if (kind == RecordKind::video && result.poster) {
        const QString name = recordPosterFileName(artifactId);
        const QString target = resolveRecordPath(root, name);
        const QString posterTemp = uploadTempPath(root, target, newArtifactId());
        std::exception_ptr posterFailure;
        try {
            const MediaDescriptor posterDescriptor = descriptorOf(*result.poster);
            // The true marks a poster, which makes the checks read a JPEG although kind is video.
            co_await verifyArtifactFile(*probe, kind, posterDescriptor, true, result.poster->path, posterTemp,
                                        ops);
            checkCommitReserve(root);
            co_await moveMediaIntoPlace(ops, posterTemp, target);
            // Set only after the rename, so a failure at any earlier step leaves both empty and
            // the commit names no poster.
            posterName = name;
            posterPath = target;
        } catch (...) {
            posterFailure = std::current_exception();
        }
        // verifyArtifactFile leaves its destination behind when it fails, so the temporary file is
        // removed here. Removing one that was never created does no harm.
        if (posterFailure) {
            QFile::remove(posterTemp);
            if (!alive.expired())
                log_.warning(QStringLiteral("The local copy of a video keeps no poster"),
                             errorText(posterFailure));
        }
        // Without the service no record will be committed, so a poster already in place would
        // belong to nothing and is removed.
        if (alive.expired()) {
            if (posterPath)
                QFile::remove(*posterPath);
            throw protocolError(409, "invalid-session-state");
        }
    }

    bool mediaInPlace = false;
    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block, and marking the record as failed has to wait for the store.
    std::exception_ptr failure;
    try {
        const MediaDescriptor descriptor = descriptorOf(result);
        co_await verifyArtifactFile(*probe, kind, descriptor, false, result.path, temp, ops);
        if (alive.expired())
            throw protocolError(409, "invalid-session-state");
        checkCommitReserve(root);
        co_await moveMediaIntoPlace(ops, temp, media.path);
        // Tells the cleanup which name the bytes are under: the temporary one until here, the
        // final one if a later step such as the commit fails.
        mediaInPlace = true;
        if (alive.expired())
            throw protocolError(409, "invalid-session-state");
        // These values come from the capture result, but verifyArtifactFile has already compared
        // them with the copied bytes and the probed media.
        RecordCommit commit;
        commit.id = artifactId;
        commit.mediaFileName = media.name;
        commit.posterFileName = posterName;
        commit.fileSize = result.sizeBytes;
        commit.sha256 = result.sha256;
        commit.width = result.width;
        commit.height = result.height;
        commit.durationMs = result.durationMs;
        commit.completedAt = UtcTime::now();
        co_await deps_.records.commitRecordComplete(commit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!alive.expired())
            reservedMediaNames_.remove(media.name);
        // The poster path is empty for a photo, for a video without a poster and for one whose
        // poster could not be copied.
        co_return std::pair{media.path, posterPath};
    }

    QFile::remove(mediaInPlace ? media.path : temp);
    if (posterPath)
        QFile::remove(*posterPath);
    if (alive.expired())
        std::rethrow_exception(failure);
    // The record is read afresh, since it may have been removed or changed status during the
    // waits; it is marked only if failed can still follow its present status.
    if (const std::optional<RecordEntry> now = deps_.records.recordById(artifactId);
        now && canTransition(*now, RecordStatus::failed)) {
        RecordStatusFields fields;
        fields.errorCode = QStringLiteral("capture-write-failed");
        try {
            co_await deps_.records.setRecordStatus(artifactId, RecordStatus::failed, fields);
        } catch (...) {
            log_.warning(QStringLiteral("A failed local copy could not be marked failed"),
                         errorText(std::current_exception()));
        }
    }
    if (!alive.expired())
        reservedMediaNames_.remove(media.name);
    // The caller gets the failure that stopped the copy, even when marking the record has failed
    // as well.
    std::rethrow_exception(failure);
}
