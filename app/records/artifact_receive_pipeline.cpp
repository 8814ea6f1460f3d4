/*
 * Takes one artifact's media or poster from an HTTP body into a partial file, verifies it and
 * moves it to its final name; for media it then commits the record. receiveArtifactUpload checks
 * the headers, and receiveArtifactContent checks the request against the prepared entry, marks the
 * entry as running and hands an Upload to runStages. A failure there is mapped to a protocol
 * error, failIncomingUpload cleans up after it, and finishUpload takes the running marks back on
 * success and failure alike. The IncomingArtifactEntry is shared with whoever cancels, so its
 * canceled flag is looked at again after waits.
 */
#include "records/artifact_receive_pipeline.h"

#include "core/app_container.h"
#include "core/host_channel.h"
#include "core/secure_random.h"
#include "net/http/json_reply.h"
#include "platform/media_probe.h"
#include "records/artifact_body_reader.h"
#include "records/artifact_transfer_service.h"
#include "records/artifact_writer.h"
#include "records/file_system_error.h"
#include "records/host_media_probe.h"
#include "records/media_verification.h"
#include "records/record_metadata_store.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "records/transfer_stage_profile.h"
#include "webcam/protocol/format_error.h"
#include "webcam/protocol/protocol_error_reply.h"
#include "webcam/protocol/tokens.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace {

// 409 stands for a transfer that ended while its upload was running; the lease check before
// receipt passes 401 with the same code.
WebcamProtocolError transferExpired(int status = 409) {
    return WebcamProtocolError(status, QStringLiteral("transfer-expired"));
}

WebcamProtocolError sizeMismatch() {
    return WebcamProtocolError(400, QStringLiteral("artifact-size-mismatch"));
}

QString kindName(ArtifactContentKind kind) {
    return enumName(kind);
}

QString orNull(const std::optional<QString> &text) {
    return text ? *text : QStringLiteral("null");
}

// Removes an upload's partial file; one that is already gone is fine.
void removePartialFile(const QString &path) {
    // The cancel hook and the later clean-up can both unlink the same path, so the second one to
    // come must not fail on ENOENT.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "unlink");
}

// The cancel hook of a running upload: stops the body reading and deletes the partial file right away, so
// nothing partial is left even when the upload itself only gets to run again much later (or never, at
// exit). The pipeline's own clean-up removes it again if the writer had not created it yet.
QCoro::Task<> stopReceiving(std::shared_ptr<ArtifactBodyReader> reader,
                            std::weak_ptr<IncomingArtifactEntry> weak) {
    reader->cancel();
    const std::shared_ptr<IncomingArtifactEntry> entry = weak.lock();
    // Once the file has its final name, tempPath is empty and nothing is deleted here;
    // failIncomingUpload or runStages then removes the moved file.
    if (entry && entry->canceled && entry->tempPath)
        removePartialFile(*entry->tempPath);
    co_return;
}

} // namespace

// The state of one upload. It lives in the coroutine frame of receiveArtifactContent and the
// stages take it by reference, so each stage, the concurrent flush included, has to end before
// that frame does.
struct ArtifactReceivePipeline::Upload {
    std::shared_ptr<IncomingArtifactEntry> entry;
    QString sessionId;
    QString artifactId;
    QString key;
    ArtifactContentKind kind = ArtifactContentKind::media;
    ArtifactMediaDto descriptor;
    QString target;
    // Stays set after the entry's own tempPath is reset; the entry's copy is the one that tells
    // whether a partial file is still to be removed.
    QString tempPath;
    TransferStageProfile profile;
    std::shared_ptr<TransferTrace> trace;
    std::shared_ptr<ArtifactBodyReader> reader;
    std::unique_ptr<ArtifactWriter> writer;
    // The entry holds a copy of this while the upload runs, and finishUpload completes it once the
    // marks are gone.
    Completer<> done;
    qint64 received = 0;
    QElapsedTimer clock;
    // In microseconds of clock. Starting at 0, it holds the first progress report back until a
    // full interval has passed.
    qint64 lastProgressUs = 0;
    // Set by receiveBody only after the size has matched; verifyReceived compares it and the
    // record commit stores it.
    QString digest;

    explicit Upload(bool profiling) : profile(profiling) { clock.start(); }
    bool isPoster() const { return kind == ArtifactContentKind::poster; }
};

// The folder is created before the reserve is checked on it, and a folder that cannot be created
// counts as insufficient storage too.
void checkReceiveSpace(const QString &recordsRoot, qint64 size) {
    if (!QDir().mkpath(recordsRoot))
        throw WebcamProtocolError(422, QStringLiteral("insufficient-storage"));
    checkTransferReserve(recordsRoot, size);
}

// Picks the reply in a fixed order: a protocol error passes unchanged, then a cancel wins, then
// the exception's type decides, then the stage. A std::system_error while writing gives 422
// insufficient-storage, but 409 transfer-expired if the upload was canceled. An unlisted exception
// gives invalid-media in media-structure and artifact-size-mismatch in body-write.
WebcamProtocolError mapUploadFailure(const std::exception_ptr &error, const QString &stage, bool canceled) {
    try {
        std::rethrow_exception(error);
    } catch (const WebcamProtocolError &e) {
        return e;
    } catch (...) {
    }
    if (canceled)
        return transferExpired();
    try {
        std::rethrow_exception(error);
    } catch (const FormatError &) {
        return WebcamProtocolError(422, QStringLiteral("invalid-media"));
    } catch (const MediaProbeError &) {
        return WebcamProtocolError(422, QStringLiteral("invalid-media"));
    } catch (const HostChannelError &) {
        return WebcamProtocolError(422, QStringLiteral("invalid-media"));
    } catch (const FileSystemError &) {
        return WebcamProtocolError(422, QStringLiteral("insufficient-storage"));
    } catch (const std::system_error &) {
        return WebcamProtocolError(422, QStringLiteral("insufficient-storage"));
    } catch (...) {
    }
    // Covers media-structure, media-native-probe and media-metadata-validation, so renaming one of
    // these stages also changes the reply to an unlisted exception.
    if (stage.startsWith(QLatin1String("media-")))
        return WebcamProtocolError(422, QStringLiteral("invalid-media"));
    return sizeMismatch();
}

ArtifactReceivePipeline::ArtifactReceivePipeline(ArtifactTransferService &service, MediaProbe &probe,
                                                 bool profiling)
    : service_(service), probe_(probe), profiling_(profiling) {}

ArtifactReceivePipeline::~ArtifactReceivePipeline() = default;

std::shared_ptr<ArtifactReceivePipeline> ArtifactReceivePipeline::create(AppContainer &container) {
    // The pipeline keeps only a reference to the probe it is given, so ownership is handed over
    // afterwards. Moving the unique_ptr leaves the probe at the same address and the reference
    // stays valid.
    auto probe = std::make_unique<HostChannelMediaProbe>();
    auto pipeline =
        std::make_shared<ArtifactReceivePipeline>(container.get<ArtifactTransferService>(), *probe);
    pipeline->ownedProbe_ = std::move(probe);
    return pipeline;
}

QCoro::Task<HttpResponse>
ArtifactReceivePipeline::receiveArtifactUpload(HttpRequest &request, QString sessionId, QString artifactId,
                                               ArtifactContentKind kind, ArtifactRequestAuth auth) {
    const QByteArray uploadToken = request.header("x-webcam-upload-token");
    // Only the token's form is checked here; whether it belongs to this upload is decided against
    // the stored hash in receiveArtifactContent.
    if (!isValidToken(std::string_view(uploadToken.constData(), size_t(uploadToken.size()))))
        co_return errorReply(401, QStringLiteral("invalid-upload-token"));
    const std::optional<QString> contentType =
        request.headers.contains("content-type")
            ? std::optional(QString::fromUtf8(request.header("content-type")))
            : std::nullopt;
    // Both values are needed for the comparison with the manifest. A Content-Type header that is
    // present but empty passes this check and is left to that comparison.
    if (!request.contentLength || !contentType) {
        Logger(QStringLiteral("ArtifactReceive"))
            .warning(
                QStringLiteral("Rejected ") + kindName(kind) + QStringLiteral(" upload for ") + artifactId +
                QStringLiteral(" before receipt: contentLength=") +
                (request.contentLength ? QString::number(*request.contentLength) : QStringLiteral("null")) +
                QStringLiteral(", contentType=") + orNull(contentType));
        co_return errorReply(400, QStringLiteral("artifact-size-mismatch"));
    }
    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    const QString token = QString::fromLatin1(uploadToken);
    // Failures of the stages arrive here already mapped to WebcamProtocolError. Other exceptions,
    // such as one thrown by a check before the stages begin, go on to the caller.
    try {
        const TransferStatusDto status =
            co_await receiveArtifactContent(artifactId, request.body, kind, *request.contentLength,
                                            *contentType, auth.pairId, sessionId, auth.leaseToken, token);
        co_return jsonReply(200, std::nullopt, std::nullopt, encodeTransferStatus(status), true);
    } catch (const WebcamProtocolError &error) {
        co_return protocolErrorReply(error);
    }
}

QCoro::Task<TransferStatusDto> ArtifactReceivePipeline::receiveArtifactContent(
    QString artifactId, std::shared_ptr<HttpBody> body, ArtifactContentKind kind, qint64 contentLength,
    QString contentType, QString pairId, QString sessionId, QString leaseToken, QString uploadToken) {
    // Everything up to the running marks is checked without an await, so two uploads cannot both pass.
    if (!service_.isValidTransferLease(artifactId, pairId, sessionId, leaseToken))
        throw transferExpired(401);
    const QString key = compositeKey(sessionId, artifactId);
    const std::shared_ptr<IncomingArtifactEntry> entry = service_.incomingEntries().find(key);
    if (!entry)
        throw WebcamProtocolError(409, QStringLiteral("artifact-not-ready"));
    const bool poster = kind == ArtifactContentKind::poster;
    const std::optional<ArtifactMediaDto> descriptor =
        poster ? entry->manifest.poster : entry->manifest.media;
    // The manifest has to declare this content, and type and length must match exactly:
    // "video/mp4; codecs=x" does not match a declared "video/mp4". A poster upload for a manifest
    // without a poster also ends here, as a size mismatch.
    if (!descriptor || descriptor->contentType != contentType || descriptor->sizeBytes != contentLength) {
        log_.warning(QStringLiteral("Rejected ") + kindName(kind) + QStringLiteral(" upload for ") +
                     artifactId + QStringLiteral(": declaredType=") +
                     (descriptor ? descriptor->contentType : QStringLiteral("null")) +
                     QStringLiteral(", receivedType=") + contentType + QStringLiteral(", declaredBytes=") +
                     (descriptor ? QString::number(descriptor->sizeBytes) : QStringLiteral("null")) +
                     QStringLiteral(", receivedContentLength=") + QString::number(contentLength));
        throw sizeMismatch();
    }
    // The hash is reset when the poster is in place, when the media's record is committed, or when
    // an upload fails without a cancel. The same token then gets a 401 until a new hash is set.
    const std::optional<QString> &tokenHash = poster ? entry->posterTokenHash : entry->mediaTokenHash;
    if (!tokenHash || !constantTimeEquals(hashToken(uploadToken), *tokenHash))
        throw WebcamProtocolError(401, QStringLiteral("invalid-upload-token"));
    // Three limits share one reply: one content per entry, one upload per session, and
    // maxRunningUploads in total. A session therefore cannot send a poster and a media file at the
    // same time, even for different artifacts.
    if (entry->runningContent || service_.uploadingSessions().contains(sessionId) ||
        service_.runningUploads() >= maxRunningUploads)
        throw WebcamProtocolError(409, QStringLiteral("upload-in-progress"));

    const QString recordsRoot = service_.records().recordsRoot();
    // Space is checked before the marks are set, so a throw here leaves nothing to take back.
    checkReceiveSpace(recordsRoot, descriptor->sizeBytes);
    Upload upload(profiling_);
    upload.entry = entry;
    upload.sessionId = sessionId;
    upload.artifactId = artifactId;
    upload.key = key;
    upload.kind = kind;
    upload.descriptor = *descriptor;
    upload.target = poster ? entry->posterPath.value_or(QString()) : entry->mediaPath;
    // A new id goes into the partial name for each attempt, so a retry does not reuse the name of
    // an earlier one.
    upload.tempPath = uploadTempPath(recordsRoot, upload.target, newArtifactId());

    // These marks are what the busy check above looks at. They and the cancel hook below stay in
    // force until finishUpload removes them.
    entry->runningContent = kind;
    entry->tempPath = upload.tempPath;
    service_.uploadingSessions().insert(sessionId);
    ++service_.runningUploads();
    entry->uploadDone = upload.done;
    upload.reader = std::make_shared<ArtifactBodyReader>(std::move(body));
    std::shared_ptr<ArtifactBodyReader> reader = upload.reader;
    // The hook is stored in the entry itself, so a shared pointer captured in it would form a
    // cycle and keep the entry alive.
    std::weak_ptr<IncomingArtifactEntry> weak = entry;
    // The captures are passed on by value, so stopReceiving has its own copies and does not depend
    // on the lambda, which finishUpload destroys when it clears the hook.
    entry->cancelBodyReading = [reader, weak] { return stopReceiving(reader, weak); };

    ++entry->attempts;
    upload.trace = service_.startTransferTrace(Json{{"scope", "content"},
                                                    {"session", sessionId.toStdString()},
                                                    {"artifact", artifactId.toStdString()},
                                                    {"role", "controller"},
                                                    {"direction", "receive"},
                                                    {"content", kindName(kind).toStdString()},
                                                    {"attempt", entry->attempts},
                                                    {"expectedBytes", descriptor->sizeBytes}});
    if (upload.trace)
        upload.trace->emitEvent(QStringLiteral("started"), Json::object());

    // Failures are carried out of the handlers as exception pointers because C++ does not allow
    // co_await inside a catch block, and the clean-up has to be awaited.
    std::exception_ptr failure;
    TransferStatusDto status;
    try {
        status = co_await runStages(upload);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<WebcamProtocolError> mapped;
    if (failure) {
        // Mapping and logging both read the stage in which the upload failed, so they come before
        // the switch to failure-cleanup.
        mapped = mapUploadFailure(failure, upload.profile.stage, entry->canceled);
        logUploadFailure(upload, *mapped, failure);
        enterStage(upload.profile, QStringLiteral("failure-cleanup"));
        // A std::exception from the clean-up is only logged, so that the caller still gets the
        // upload's own error and finishUpload still runs.
        try {
            co_await failIncomingUpload(entry, kind, *mapped);
        } catch (const std::exception &cleanupError) {
            log_.warning(QStringLiteral("Cleanup after the failed ") + kindName(kind) +
                             QStringLiteral(" upload for ") + artifactId + QStringLiteral(" failed"),
                         QString::fromUtf8(cleanupError.what()));
        }
    }
    // Comes before the throw, since the session and the upload count would otherwise stay occupied
    // after a failure.
    finishUpload(upload, mapped ? std::optional(mapped->code()) : std::nullopt);
    if (mapped)
        throw *mapped;
    co_return status;
}

QCoro::Task<TransferStatusDto> ArtifactReceivePipeline::runStages(Upload &u) {
    IncomingArtifactEntry &entry = *u.entry;
    RecordsNotifier &records = service_.records();

    enterStage(u.profile, QStringLiteral("record-transition"));
    const RecordEntry record = records.findRecordOrThrow(u.artifactId);
    // Poster and media share one record, so the first of them to arrive moves it on, and the
    // second finds it no longer awaiting its transfer and skips this.
    if (record.status == RecordStatus::awaitingTransfer) {
        const RecordStatusFields unchanged;
        co_await records.setRecordStatus(u.artifactId, RecordStatus::transferring, unchanged, true);
    }
    service_.setTransferStatus(u.sessionId, u.artifactId, false, ArtifactTransferStatus::transferring);

    co_await receiveBody(u);

    // The file is complete: the disk flush runs on the writer's thread while the file is verified here.
    // Both must pass; a failure is reported as the stages come, the flush first.
    QCoro::Task<> flush = flushReceived(u);
    // The verification error is held back until the flush has ended, because the flush still uses
    // u and must not outlive it.
    std::exception_ptr verifyFailure;
    try {
        co_await verifyReceived(u);
    } catch (...) {
        verifyFailure = std::current_exception();
    }
    std::exception_ptr flushFailure;
    try {
        co_await std::move(flush);
    } catch (...) {
        flushFailure = std::current_exception();
    }
    if (flushFailure) {
        // Verification has moved the stage on in the meantime, so it is set back before the flush
        // error is thrown. Left at media-structure, an unlisted flush exception would be reported
        // as invalid-media.
        enterStage(u.profile, QStringLiteral("flush-and-close"));
        std::rethrow_exception(flushFailure);
    }
    if (verifyFailure)
        std::rethrow_exception(verifyFailure);

    enterStage(u.profile, QStringLiteral("commit-reserve"));
    // The first space check ran before the body was received, so the reserve is checked again
    // before the file takes its final name.
    checkCommitReserve(records.recordsRoot());

    enterStage(u.profile, QStringLiteral("atomic-rename"));
    // The folder is synced before the record is committed: after a power cut the file must not still
    // carry its upload name (start-up removes those) while its record says complete.
    const std::shared_ptr<FileSyncOps> ops = records.fileOps();
    co_await moveMediaIntoPlace(ops, u.tempPath, u.target);
    // The partial name is gone after the move. From here on, clean-up has to go by the target file
    // and the in-place flags.
    entry.tempPath.reset();
    if (u.isPoster()) {
        // The poster is deleted right here because the canceled branch of failIncomingUpload
        // removes only media that is in place.
        if (entry.canceled) {
            removePartialFile(u.target);
            throw transferExpired();
        }
        // The poster completes without a record commit of its own; its file name enters the record
        // when the media is committed.
        entry.posterInPlace = true;
        entry.posterTokenHash.reset();
        if (u.trace)
            u.trace->finish(QStringLiteral("completed"), completionFields(u));
        co_return service_.transferStatusFor(u.sessionId, u.artifactId);
    }
    // Set before the cancel check, so that failIncomingUpload knows it has to delete the file that
    // was just moved.
    entry.mediaInPlace = true;
    if (entry.canceled)
        throw transferExpired();

    enterStage(u.profile, QStringLiteral("records-commit"));
    const ArtifactMediaDto &d = u.descriptor;
    RecordCommit commit;
    commit.id = u.artifactId;
    commit.mediaFileName = entry.mediaFileName;
    // A poster that did not arrive or was given up leaves this empty, and the record completes
    // without one.
    commit.posterFileName = entry.posterInPlace ? entry.posterFileName : std::nullopt;
    commit.fileSize = d.sizeBytes;
    commit.sha256 = u.digest;
    commit.width = d.width;
    commit.height = d.height;
    commit.durationMs = d.durationMs;
    commit.completedAt = service_.now();
    co_await records.commitRecordComplete(commit);
    entry.completed = true;
    // The committed record now refers to the file, so the flag is cleared to keep a later clean-up
    // from deleting it. For the same reason the name's reservation can end below.
    entry.mediaInPlace = false;
    entry.mediaTokenHash.reset();
    service_.reservedMediaNames().remove(entry.mediaFileName);
    // A full 1 is reported only after the commit; while the body comes in, progress is capped at
    // maxProgressBeforeCommit.
    service_.reportArtifactProgress(u.sessionId, u.artifactId, 1);
    service_.setTransferStatus(u.sessionId, u.artifactId, false, ArtifactTransferStatus::complete,
                               std::nullopt, 1.0);
    service_.deactivateLeaseArtifact(u.sessionId, u.artifactId);
    service_.progress().setArtifactFileStatus(u.artifactId, u.sessionId, FileStatus::finished);
    if (u.trace)
        u.trace->finish(QStringLiteral("completed"), completionFields(u));
    co_return service_.transferStatusFor(u.sessionId, u.artifactId);
}

// The received file's flush to disk, then the end of the writer's worker. An upload canceled meanwhile
// ends here, as its partial file is gone.
QCoro::Task<> ArtifactReceivePipeline::flushReceived(Upload &u) {
    // The writer's worker has to be ended whether or not finish succeeded, so its error waits
    // until abort is through. It also takes precedence over a cancel that came during the flush.
    std::exception_ptr failure;
    try {
        co_await u.writer->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await u.writer->abort(); // only ends the worker
    if (failure)
        std::rethrow_exception(failure);
    if (u.entry->canceled)
        throw transferExpired();
}

// Digest, structure, the host's probe and the manifest's metadata of the received file.
QCoro::Task<> ArtifactReceivePipeline::verifyReceived(Upload &u) {
    const IncomingArtifactEntry &entry = *u.entry;
    enterStage(u.profile, QStringLiteral("hash-validation"));
    if (!constantTimeEquals(u.digest, u.descriptor.sha256))
        throw WebcamProtocolError(422, QStringLiteral("artifact-hash-mismatch"));

    const RecordKind kind = entry.manifest.kind;
    enterStage(u.profile, QStringLiteral("media-structure"));
    // The file is judged twice, by the parser here and by the host's probe, and the two results
    // must agree before the host's figures are held against the manifest.
    const MediaProbeResult own = parseOwnMedia(u.tempPath, kind, u.isPoster());

    enterStage(u.profile, QStringLiteral("media-native-probe"));
    const MediaProbeResult host = co_await probeRecordMediaNative(probe_, u.tempPath, kind, u.isPoster());
    ensureProbesAgree(own, host);

    enterStage(u.profile, QStringLiteral("media-metadata-validation"));
    const ArtifactMediaDto &d = u.descriptor;
    // Width and height must be equal, while a duration may differ by the tolerance itself but no
    // more. A manifest without a duration skips that part; one that declares it fails if the probe
    // found none.
    if (host.width != d.width || host.height != d.height ||
        (d.durationMs &&
         (!host.durationMs || std::abs(*host.durationMs - *d.durationMs) > probeDurationToleranceMs)))
        throw WebcamProtocolError(422, QStringLiteral("invalid-media"));
}

// From the writer's start to the written file and its digest (flushReceived then flushes it). Whatever
// happens, the body reading is stopped before this returns, and on a failure the worker ends.
QCoro::Task<> ArtifactReceivePipeline::receiveBody(Upload &u) {
    IncomingArtifactEntry &entry = *u.entry;
    std::exception_ptr failure;
    try {
        enterStage(u.profile, QStringLiteral("writer-start"));
        std::shared_ptr<FileSyncOps> ops = service_.records().fileOps();
        // If the start throws, u.writer stays null, which the failure path below and the
        // statistics in finishUpload allow for.
        u.writer = co_await ArtifactWriter::start(u.tempPath, u.profile.profiling, std::move(ops));

        enterStage(u.profile, QStringLiteral("body-write"));
        // A cancel during the start may have run its hook before the partial file existed, so it
        // is noticed here before any of the body is read.
        if (entry.canceled)
            throw transferExpired();
        for (;;) {
            const qint64 waitStart = u.profile.elapsedUs();
            const std::optional<QByteArray> chunk = co_await u.reader->read(bodyReadBytes);
            if (u.profile.profiling)
                u.profile.bodyWait.add(u.profile.elapsedUs() - waitStart);
            // The end of the body and a cancel both come back as no chunk; the canceled check
            // after the loop tells them apart.
            if (!chunk)
                break;
            if (entry.canceled)
                throw transferExpired();
            // Counted before the write, so surplus bytes do not reach the file. With 1000 bytes
            // declared and 900 received, a chunk of 200 makes 1100 and fails at once.
            u.received += chunk->size();
            if (u.received > u.descriptor.sizeBytes)
                throw sizeMismatch();
            const qint64 writeStart = u.profile.elapsedUs();
            co_await u.writer->writeChunk(*chunk);
            if (u.profile.profiling) {
                u.profile.writerRoundTrip.add(u.profile.elapsedUs() - writeStart);
                u.profile.bodyChunks.add(chunk->size());
                const qint64 nowMs = u.profile.elapsedUs() / 1000;
                // Profile events are spaced by at least profileIntervalMs and are sent only as
                // chunks arrive, so a stalled body produces none.
                if (nowMs - u.profile.lastProfileEventMs >= profileIntervalMs && u.trace) {
                    u.profile.lastProfileEventMs = nowMs;
                    u.trace->emitEvent(QStringLiteral("profile"),
                                       Json{{"receivedBytes", u.received},
                                            {"stages", stageProfileSnapshot(u.profile)},
                                            {"worker", u.writer->workerStats()}});
                }
            }
            // Progress stands for the media alone; a poster would otherwise move the artifact's
            // bar before its media has begun.
            if (!u.isPoster()) {
                const qint64 nowUs = u.clock.nsecsElapsed() / 1000;
                if (nowUs - u.lastProgressUs >= progressIntervalUs) {
                    u.lastProgressUs = nowUs;
                    // The divisor is at least 1, so a declared size of 0 cannot divide by zero.
                    // When 1000 of 1000 bytes are in, the fraction 1.0 is cut to
                    // maxProgressBeforeCommit.
                    const double fraction =
                        double(u.received) / double(std::max<qint64>(1, u.descriptor.sizeBytes));
                    service_.reportArtifactProgress(u.sessionId, u.artifactId,
                                                    std::clamp(fraction, 0.0, maxProgressBeforeCommit));
                }
            }
        }
        if (entry.canceled)
            throw transferExpired();

        enterStage(u.profile, QStringLiteral("size-validation"));
        // The loop has already refused a body that is too long, so this catches one that ended
        // early.
        if (u.received != u.descriptor.sizeBytes)
            throw sizeMismatch();

        enterStage(u.profile, QStringLiteral("flush-and-close"));
        u.digest = co_await u.writer->digest();
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs on success too, after which every further read through this reader reports the end of
    // the body.
    u.reader->cancel();
    if (failure) {
        // On success the worker is left running, because flushReceived still needs it for the
        // flush and ends it afterwards.
        if (u.writer)
            co_await u.writer->abort();
        std::rethrow_exception(failure);
    }
}

// Undoes what a failed upload left behind, in three ways. A canceled one loses only its files, a
// failed poster only its token, and failed media also marks the record, the transfer and the file
// status as failed.
QCoro::Task<> ArtifactReceivePipeline::failIncomingUpload(std::shared_ptr<IncomingArtifactEntry> entry,
                                                          ArtifactContentKind kind,
                                                          WebcamProtocolError error) {
    const QString recordsRoot = service_.records().recordsRoot();
    if (entry->tempPath) {
        removePartialFile(*entry->tempPath);
        entry->tempPath.reset();
    }
    const QString artifactId = entry->manifest.artifactId;
    // The record's status is not touched for a cancel; finishUpload takes the entry out of the
    // table and frees its media name.
    if (entry->canceled) {
        if (entry->mediaInPlace) {
            deleteRecordFile(recordsRoot, entry->mediaFileName, true);
            entry->mediaInPlace = false;
        }
        co_return;
    }
    if (kind == ArtifactContentKind::poster) {
        // The poster is given up; the media can still come.
        entry->posterTokenHash.reset();
        co_return;
    }
    // A size mismatch is milder than other media failures: the poster stays and the lease keeps
    // the artifact. With artifact-hash-mismatch, for example, the poster is deleted and the
    // artifact is deactivated in the lease.
    const bool sizeMismatch = error.code() == QLatin1String("artifact-size-mismatch");
    entry->mediaTokenHash.reset();
    if (entry->mediaInPlace) {
        deleteRecordFile(recordsRoot, entry->mediaFileName, true);
        entry->mediaInPlace = false;
    }
    RecordsNotifier &records = service_.records();
    const std::optional<RecordEntry> record = records.recordById(artifactId);
    // If the record is gone or can no longer become failed, it is left alone along with the poster
    // and the lease, but the transfer and file status below are still reported as failed.
    if (record && canTransition(*record, RecordStatus::failed)) {
        RecordStatusFields fields;
        fields.errorCode = error.code();
        co_await records.setRecordStatus(artifactId, RecordStatus::failed, fields);
        if (!sizeMismatch) {
            if (entry->posterInPlace && entry->posterFileName) {
                deleteRecordFile(recordsRoot, *entry->posterFileName, true);
                entry->posterInPlace = false;
            }
            service_.deactivateLeaseArtifact(entry->sessionId, artifactId);
        }
    }
    service_.setTransferStatus(entry->sessionId, artifactId, sizeMismatch, ArtifactTransferStatus::failed,
                               error.code());
    service_.progress().setArtifactFileStatus(artifactId, entry->sessionId, FileStatus::failed);
}

void ArtifactReceivePipeline::finishUpload(Upload &u, const std::optional<QString> &failureCode) {
    IncomingArtifactEntry &entry = *u.entry;
    if (u.trace) {
        // A cancel outranks the failure code as the reason, whatever error the upload happened to
        // end with.
        Json fields{{"reason", entry.canceled
                                   ? std::string("transfer-canceled-or-expired")
                                   : failureCode.value_or(QStringLiteral("write-failed")).toStdString()},
                    {"stage", u.profile.stage.toStdString()},
                    {"receivedBytes", u.received}};
        if (u.profile.profiling) {
            fields["stages"] = stageProfileSnapshot(u.profile);
            if (u.writer)
                fields["worker"] = u.writer->workerStats();
        }
        u.trace->finish(entry.canceled ? QStringLiteral("canceled") : QStringLiteral("failed"), fields);
    }
    // The marks are taken back before done is completed, so whoever waits for the end finds the
    // session and the upload slot free.
    entry.runningContent.reset();
    entry.cancelBodyReading = nullptr;
    service_.uploadingSessions().remove(u.sessionId);
    service_.runningUploads() = std::max(0, service_.runningUploads() - 1);
    // An entry that was not canceled stays in the table with its reserved name, so a failed poster
    // does not keep the media from being sent.
    if (entry.canceled) {
        // Still set only if the clean-up in failIncomingUpload did not get as far as resetting it.
        // This second attempt just logs a std::exception, because done must still be completed
        // below.
        if (entry.tempPath) {
            try {
                removePartialFile(*entry.tempPath);
            } catch (const std::exception &e) {
                log_.warning(QStringLiteral("The partial upload file could not be removed"),
                             QString::fromUtf8(e.what()));
            }
            entry.tempPath.reset();
        }
        // A teardown may have taken the entry already, and a new prepare may have put another in its place.
        if (service_.incomingEntries().find(u.key) == u.entry)
            service_.incomingEntries().take(u.key);
        service_.reservedMediaNames().remove(entry.mediaFileName);
    }
    u.done.complete();
    // Clears only this upload's own Completer; if the entry already holds another one, that one
    // stays.
    if (entry.uploadDone && entry.uploadDone->sameAs(u.done))
        entry.uploadDone.reset();
}

void ArtifactReceivePipeline::logUploadFailure(const Upload &u, const WebcamProtocolError &error,
                                               const std::exception_ptr &underlying) const {
    const QString line = QStringLiteral("Failed ") + kindName(u.kind) + QStringLiteral(" upload for ") +
                         u.artifactId + QStringLiteral(" at ") + u.profile.stage +
                         QStringLiteral(": protocolCode=") + error.code() +
                         QStringLiteral(", receivedBytes=") + QString::number(u.received) +
                         QStringLiteral(", expectedBytes=") + QString::number(u.descriptor.sizeBytes);
    // A protocol error is fully told by the code in the line. For other exceptions the type and
    // text are added, since mapping has reduced them to a general code.
    bool protocolError = false;
    try {
        std::rethrow_exception(underlying);
    } catch (const WebcamProtocolError &) {
        protocolError = true;
    } catch (...) {
    }
    if (protocolError)
        log_.warning(line);
    else
        log_.warning(line, errorTypeName(underlying) + QStringLiteral(": ") + errorText(underlying));
}

// The verified flag is a constant, which holds because runStages asks for these fields only after
// flush and verification have passed and the file has been moved.
Json ArtifactReceivePipeline::completionFields(const Upload &u) const {
    Json fields{{"receivedBytes", u.received}, {"verified", true}};
    if (u.profile.profiling) {
        fields["stages"] = stageProfileSnapshot(u.profile);
        if (u.writer)
            fields["worker"] = u.writer->workerStats();
    }
    return fields;
}
