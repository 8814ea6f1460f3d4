// The controller's side of an artifact before and around its uploads: prepare and cancel.

#include "core/logging.h"
#include "core/model/record_entry.h"
#include "core/secure_random.h"
#include "records/artifact_receive_pipeline.h"
#include "records/artifact_transfer_service.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QFile>

namespace {

WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

// Decides whether a manifest sent for an already complete record describes the file it holds:
// size, digest, dimensions and duration must all agree. The capture time is not compared, so a
// manifest that differs only there still counts as the same media.
bool sameMedia(const RecordEntry &record, const ArtifactMediaDto &media) {
    return record.fileSize == media.sizeBytes && record.sha256 == media.sha256 &&
           record.width == media.width && record.height == media.height &&
           record.durationMs == media.durationMs;
}

// These values are the manifest's claims, put on the record before any byte of the media has
// arrived.
RecordStatusFields mediaFields(const ArtifactManifestDto &manifest) {
    RecordStatusFields fields;
    fields.capturedAt = manifest.capturedAt;
    fields.fileSize = manifest.media.sizeBytes;
    fields.sha256 = manifest.media.sha256;
    fields.width = manifest.media.width;
    fields.height = manifest.media.height;
    fields.durationMs = manifest.media.durationMs;
    return fields;
}

// Committed without a token tells the sender that there is nothing left to upload for this part.
PreparedContentDto committedContent() {
    return PreparedContentDto{.committed = true, .uploadToken = std::nullopt};
}

} // namespace

// Runs in three phases: check lease and record, find or create the incoming entry, then advance
// the record and issue tokens. Repeating a prepare with the same manifest is allowed at any point
// and yields new tokens, or "committed" once the record is complete. The parameters are taken by
// value because the coroutine still uses them after it was suspended.
QCoro::Task<PrepareResponseDto> ArtifactTransferService::prepareIncomingArtifact(ArtifactManifestDto manifest,
                                                                                 QString pairId,
                                                                                 QString sessionId,
                                                                                 QString leaseToken) {
    // Taken before the first suspension: once it has expired the service is gone, and no member
    // may be touched after the co_await.
    std::weak_ptr<bool> alive = alive_;
    const QString artifactId = manifest.artifactId;
    if (!isValidTransferLease(artifactId, pairId, sessionId, leaseToken))
        throw protocolError(401, "transfer-expired");
    const RecordEntry record = deps_.records.findRecordOrThrow(artifactId);
    // Kind and quality were settled when the record was created; a manifest cannot change them.
    if (record.kind != manifest.kind || record.quality != manifest.quality)
        throw protocolError(409, "invalid-artifact-manifest");

    // A sender that missed the end of its upload may prepare again: the same media gets a
    // committed reply without tokens, different media a 409.
    if (record.status == RecordStatus::complete) {
        if (!sameMedia(record, manifest.media))
            throw protocolError(409, "invalid-artifact-manifest");
        setTransferStatus(sessionId, artifactId, false, ArtifactTransferStatus::complete, std::nullopt, 1.0);
        deactivateLeaseArtifact(sessionId, artifactId);
        PrepareResponseDto reply{
            .artifactId = artifactId, .media = committedContent(), .poster = std::nullopt};
        if (manifest.poster)
            reply.poster = committedContent();
        co_return reply;
    }

    const QString key = compositeKey(sessionId, artifactId);
    // Comparing the canonical JSON covers the whole manifest, not just the media. An equal one
    // keeps the entry with its file name and paths and skips the space check; a changed one is
    // refused, as the entry was built from the first.
    if (const std::shared_ptr<IncomingArtifactEntry> existing = incomingEntries_.find(key)) {
        if (canonicalJson(encodeArtifactManifest(existing->manifest)) !=
            canonicalJson(encodeArtifactManifest(manifest)))
            throw protocolError(409, "invalid-artifact-manifest");
    } else {
        // This and the alias check come before a name is reserved, so a refusal leaves no entry to
        // undo. Only the media size counts: 100 MiB of media needs 612 MiB free, whatever the
        // poster adds.
        checkReceiveSpace(deps_.records.recordsRoot(), manifest.media.sizeBytes);
        if (!record.captureAlias)
            throw protocolError(409, "invalid-session-state");
        const QString root = deps_.records.recordsRoot();
        // The reserved names go in along with the folder, and whoever gives the name up must take
        // it out again: the catch below if the setup fails, removeIncomingEntry later.
        const AllocatedMediaName media = allocateRecordMediaName(
            root, *record.captureAlias, manifest.kind, artifactId, reservedMediaNames_, manifest.capturedAt);
        try {
            auto entry = std::make_shared<IncomingArtifactEntry>();
            entry->sessionId = sessionId;
            entry->manifest = manifest;
            entry->mediaFileName = media.name;
            entry->mediaPath = media.path;
            if (manifest.poster) {
                const QString posterName = recordPosterFileName(artifactId);
                // Whatever an earlier attempt left there is not this upload's poster.
                deleteRecordFile(root, posterName, true);
                entry->posterFileName = posterName;
                entry->posterPath = resolveRecordPath(root, posterName);
            }
            // No co_await lies between the lookup and this insert, so on one thread a second
            // prepare for the same key finds this entry instead of allocating another name.
            incomingEntries_.insert(key, entry);
            deps_.progress.setExpectedSizes({{artifactId, manifest.media.sizeBytes}}, sessionId);
        } catch (...) {
            // Also reached when the failure came before the insert, with the key not yet in the
            // map.
            incomingEntries_.take(key);
            reservedMediaNames_.remove(media.name);
            throw;
        }
    }

    co_await advanceRecordForPrepare(sessionId, manifest);
    if (alive.expired())
        throw protocolError(401, "transfer-expired");
    // The session may have been torn down or the artifact canceled meanwhile.
    const std::shared_ptr<IncomingArtifactEntry> entry = incomingEntries_.find(key);
    // stopIncomingUpload marks an entry before removeIncomingEntry takes it out, so a canceled one
    // can still be found here. Without the flag check it would be given working tokens again.
    if (!entry || entry->canceled)
        throw protocolError(401, "transfer-expired");

    // New tokens on every prepare: the earlier ones of this artifact stop working.
    const QString mediaToken = newToken();
    // The entry keeps only the hash; the token itself goes out in the reply.
    entry->mediaTokenHash = hashToken(mediaToken);
    PrepareResponseDto reply{.artifactId = artifactId,
                             .media = PreparedContentDto{.committed = false, .uploadToken = mediaToken},
                             .poster = std::nullopt};
    if (manifest.poster) {
        // A poster that was already renamed into place is not sent again when only the media has
        // to be retried.
        if (entry->posterInPlace) {
            reply.poster = committedContent();
        } else {
            const QString posterToken = newToken();
            entry->posterTokenHash = hashToken(posterToken);
            reply.poster = PreparedContentDto{.committed = false, .uploadToken = posterToken};
        }
    }
    setTransferStatus(sessionId, artifactId, true, ArtifactTransferStatus::awaitingTransfer);
    co_return reply;
}

// Walks the record forward to awaitingTransfer. The ifs follow the order of the statuses and each
// works on the record the step before returned, so one call can take several steps: a requested
// photo goes through capturing and finalizing to awaitingTransfer, while a record found in
// finalizing needs only the last step.
QCoro::Task<> ArtifactTransferService::advanceRecordForPrepare(QString sessionId,
                                                               ArtifactManifestDto manifest) {
    std::weak_ptr<bool> alive = alive_;
    const QString id = manifest.artifactId;
    RecordEntry record = deps_.records.findRecordOrThrow(id);
    if (record.status == RecordStatus::failed) {
        const ArtifactTransferLease lease = findLeaseOrThrow(sessionId);
        const auto item = lease.items.constFind(id);
        // A failed record is revived only when the session's lease lists the artifact and marks it
        // as retryable.
        if (item == lease.items.cend() || !item->retryAvailable)
            throw protocolError(409, "artifact-not-ready");
        bool refused = false;
        try {
            // A record that failed before its capture time was known takes the manifest's.
            record = co_await deps_.records.retryRecordTransfer(id, manifest.capturedAt);
        } catch (const RecordOperationError &) {
            refused = true;
        } catch (const RecordValidationError &) {
            refused = true;
        }
        // Both kinds of refusal by the records become the same 409; other exceptions pass through
        // unchanged.
        if (refused)
            throw protocolError(409, "invalid-session-state");
    }
    if (record.status == RecordStatus::requested) {
        RecordStatusFields fields;
        fields.capturedAt = manifest.capturedAt;
        const RecordStatus next =
            manifest.kind == RecordKind::photo ? RecordStatus::capturing : RecordStatus::recording;
        record = co_await deps_.records.setRecordStatus(id, next, fields, true);
    }
    if (record.status == RecordStatus::capturing || record.status == RecordStatus::recording) {
        const RecordStatusFields fields = mediaFields(manifest);
        record = co_await deps_.records.setRecordStatus(id, RecordStatus::finalizing, fields, true);
    }
    if (record.status == RecordStatus::finalizing) {
        // Set again here because a record may enter the walk at finalizing, without having passed
        // the step above.
        const RecordStatusFields fields = mediaFields(manifest);
        record = co_await deps_.records.setRecordStatus(id, RecordStatus::awaitingTransfer, fields, true);
    }
    if (alive.expired())
        co_return;
    // transferring is accepted too, so a prepare can be repeated after an upload has begun.
    if (record.status != RecordStatus::awaitingTransfer && record.status != RecordStatus::transferring)
        throw protocolError(409, "invalid-session-state");
}

// Returns only when the entry's upload has ended, so that the caller can delete its files without
// a writer still at work on them. A null entry is nothing to stop.
QCoro::Task<> ArtifactTransferService::stopIncomingUpload(std::shared_ptr<IncomingArtifactEntry> entry) {
    if (!entry)
        co_return;
    std::weak_ptr<bool> alive = alive_;
    // The flag and the tokens go before the first suspension: a prepare that resumes during the
    // wait sees the flag, and the old tokens no longer match.
    entry->canceled = true;
    entry->mediaTokenHash.reset();
    entry->posterTokenHash.reset();
    if (entry->cancelBodyReading) {
        // Moved into a local and cleared, so that a second stop during the wait does not call it
        // again, and the callable outlives the coroutine it started.
        const std::function<QCoro::Task<>()> cancelReading = std::move(entry->cancelBodyReading);
        entry->cancelBodyReading = nullptr;
        try {
            co_await cancelReading();
        } catch (...) {
            // The upload ends either way; it reports its own failure.
        }
        if (alive.expired())
            co_return;
    }
    if (entry->uploadDone && !entry->uploadDone->isCompleted()) {
        // Waits on its own copy, which stays valid if the entry's uploadDone is replaced or
        // cleared meanwhile.
        const Completer<> done = *entry->uploadDone;
        co_await done;
    }
}

// Deletes what an unfinished upload left on disk and gives up its map slot and reserved name. An
// upload still running must be stopped first, as cancelIncomingArtifact does.
void ArtifactTransferService::removeIncomingEntry(const std::shared_ptr<IncomingArtifactEntry> &entry) {
    if (!entry)
        return;
    if (entry->tempPath) {
        QFile::remove(*entry->tempPath);
        entry->tempPath.reset();
    }
    // Once completed, the files belong to the record and stay. Before that, a target file is
    // deleted only if this entry put it there.
    if (!entry->completed) {
        if (entry->mediaInPlace)
            QFile::remove(entry->mediaPath);
        if (entry->posterInPlace && entry->posterPath)
            QFile::remove(*entry->posterPath);
    }
    const QString key = compositeKey(entry->sessionId, entry->manifest.artifactId);
    // Only this entry: a newer one under the same key belongs to a later prepare.
    if (incomingEntries_.find(key) == entry)
        incomingEntries_.take(key);
    reservedMediaNames_.remove(entry->mediaFileName);
}

// The result tells whether a hook was there to call, not what it achieved.
bool ArtifactTransferService::markArtifactHandled(const QString &artifactId) const {
    if (!artifactHandledHook_)
        return false;
    artifactHandledHook_(artifactId);
    return true;
}

QCoro::Task<ArtifactTransferCancelResult>
ArtifactTransferService::cancelIncomingArtifact(QString sessionId, QString artifactId) {
    std::weak_ptr<bool> alive = alive_;
    const QString key = compositeKey(sessionId, artifactId);
    const std::shared_ptr<IncomingArtifactEntry> entry = incomingEntries_.find(key);
    const std::optional<ArtifactTransferLease> lease = leaseFor(sessionId);
    const std::optional<RecordEntry> record = deps_.records.recordById(artifactId);
    if (!lease)
        co_return ArtifactTransferCancelResult::notActive;
    const auto item = lease->items.constFind(artifactId);
    const bool hasItem = item != lease->items.cend();
    // Completion wins over a cancel, and one of the three sources is enough to establish it.
    if ((entry && entry->completed) || (record && record->status == RecordStatus::complete) ||
        (hasItem && item->status == ArtifactTransferStatus::complete))
        co_return ArtifactTransferCancelResult::alreadyComplete;

    // Canceling again repeats the cleanup, which picks up whatever an earlier cancel did not get
    // to.
    if ((record && record->status == RecordStatus::canceled) ||
        (hasItem && item->status == ArtifactTransferStatus::canceled)) {
        co_await stopIncomingUpload(entry);
        if (alive.expired())
            co_return ArtifactTransferCancelResult::alreadyCanceled;
        removeIncomingEntry(entry);
        deps_.progress.pruneSessionProgress(artifactId, sessionId);
        co_await deps_.records.removeCanceledRecord(artifactId);
        co_return ArtifactTransferCancelResult::alreadyCanceled;
    }

    if (record && canTransition(*record, RecordStatus::canceled)) {
        co_await stopIncomingUpload(entry);
        if (alive.expired())
            co_return ArtifactTransferCancelResult::canceled;
        // The record is read again because the upload may have committed, or the status changed,
        // while the stop was waiting.
        const std::optional<RecordEntry> now = deps_.records.recordById(artifactId);
        if ((entry && entry->completed) || (now && now->status == RecordStatus::complete))
            co_return ArtifactTransferCancelResult::alreadyComplete;
        // A record that someone else canceled during the wait counts as canceled here too. Nothing
        // suspends between this check and the removal of the entry; the only co_await comes last.
        if (now && (now->status == RecordStatus::canceled || canTransition(*now, RecordStatus::canceled))) {
            setTransferStatus(sessionId, artifactId, false, ArtifactTransferStatus::canceled,
                              QStringLiteral("transfer-expired"));
            deactivateLeaseArtifact(sessionId, artifactId);
            removeIncomingEntry(entry);
            deps_.progress.pruneSessionProgress(artifactId, sessionId);
            co_await deps_.records.removeCanceledRecord(artifactId);
            co_return ArtifactTransferCancelResult::canceled;
        }
    }
    // Reached without a record, or when its status does not permit canceling, before or after the
    // wait.
    co_return ArtifactTransferCancelResult::notActive;
}
