/*
 * Keeps one lease per session with the state of its artifacts, checks incoming artifact requests
 * against it and stages captures for sending. Staging writes a marker file, registers an outgoing
 * entry, queues its id and starts the session's sender. The lease list is the notifier's state and
 * is replaced as a whole, while tokens, timers, entries and queues lie in maps beside it. An
 * artifact must be reserved in its lease before it can be staged or requested. Teardown ends a
 * session in a fixed order: timers and queue, sends, receipts, then the lease.
 */
#include "records/artifact_transfer_service.h"

#include "core/app_container.h"
#include "core/frame_stats.h"
#include "core/keep_awake.h"
#include "core/persistence_service.h"
#include "core/task_util.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/http_types.h"
#include "net/peer/peer_http_clients.h"
#include "net/security_context_notifier.h"
#include "records/host_media_probe.h"
#include "records/record_metadata_store.h"
#include "records/record_paths.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/tokens.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString keepAwakePrefix = QStringLiteral("webcam-transfer:");

// The reason contains the session id, so each session holds the device awake on its own: session
// "a1" uses "webcam-transfer:a1", and ending it leaves the reason of "b2" in place.
QString keepAwakeReason(const QString &sessionId) {
    return keepAwakePrefix + sessionId;
}

WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

// Maps a status to the trace event that marks it. Reserved and transferring have none, so
// setTransferStatus changes to them without writing a trace.
std::optional<QString> eventOfStatus(ArtifactTransferStatus status) {
    switch (status) {
    case ArtifactTransferStatus::awaitingTransfer:
        return QStringLiteral("queued");
    case ArtifactTransferStatus::complete:
        return QStringLiteral("completed");
    case ArtifactTransferStatus::failed:
        return QStringLiteral("failed");
    case ArtifactTransferStatus::canceled:
        return QStringLiteral("canceled");
    case ArtifactTransferStatus::reserved:
    case ArtifactTransferStatus::transferring:
        break;
    }
    return std::nullopt;
}

// Serves the media file and its poster alike. Size and hash are taken over from the capture; the
// file isn't read here.
ArtifactMediaDto mediaOf(const CaptureResult &capture, const QString &contentType) {
    ArtifactMediaDto media;
    media.contentType = contentType;
    media.sizeBytes = capture.sizeBytes;
    media.sha256 = capture.sha256;
    media.width = capture.width;
    media.height = capture.height;
    media.durationMs = capture.durationMs;
    return media;
}

// Null is accepted because callers pass the result of take(), which is null when the map has no
// timer for the key.
void stopAndDelete(QTimer *timer) {
    if (!timer)
        return;
    timer->stop();
    // It may be the timer whose timeout is running right now.
    timer->deleteLater();
}

} // namespace

ArtifactTransferService::ArtifactTransferService(Dependencies dependencies, Options options)
    : StateNotifier({}), deps_(dependencies), options_(std::move(options)) {
    // A clock given in the options controls every expiry and progress time here; the system's time
    // is the fallback.
    if (!options_.clock)
        options_.clock = &UtcTime::now;
}

// The order matters: dispose() needs the members and cancels the running work, and resetting
// alive_ then tells coroutines that resume later that they must not touch the service.
ArtifactTransferService::~ArtifactTransferService() {
    dispose();
    alive_.reset();
}

std::unique_ptr<ArtifactTransferService> ArtifactTransferService::create(AppContainer &container) {
    // Created first, these outlive the service in the container.
    Dependencies deps{container.get<KeepAwake>(),
                      container.get<TransferProgressNotifier>(),
                      container.get<FavoriteDevicesNotifier>(),
                      container.get<RecordsNotifier>(),
                      container.persistence(),
                      &container.get<PeerHttpClients>(),
                      &container.get<SecurityContextNotifier>()};
    Options options;
    options.mediaProbe = std::make_shared<HostChannelMediaProbe>();
    options.profiling = captureProfilingEnabled();
    return std::make_unique<ArtifactTransferService>(deps, std::move(options));
}

// ---- Leases -----------------------------------------------------------------------------------------

ArtifactTransferLeaseId ArtifactTransferService::addLease(ArtifactTransferLease lease,
                                                          const QString &leaseToken) {
    // Shared by both roles. A session id can hold one lease at a time, and an expired lease still
    // blocks it until its teardown has removed it from the list.
    if (disposed_)
        throw StateError(QStringLiteral("The artifact transfer service is disposed"));
    if (findLeaseIndex(lease.sessionId))
        throw protocolError(409, "webcam-busy");
    // The number tells apart two leases that used the same session id one after the other. A late
    // cleanup with an old id can thus be recognized and ignored.
    const ArtifactTransferLeaseId id{lease.sessionId, nextLeaseInstance_++};
    // Hash and instance are stored before setState, so that a listener reacting to the new lease
    // finds both.
    leaseTokenHashes_.insert(lease.sessionId, hashToken(leaseToken));
    leaseInstances_.insert(lease.sessionId, id.instance);
    QList<ArtifactTransferLease> next = state();
    next.append(std::move(lease));
    setState(std::move(next));
    return id;
}

ArtifactTransferLeaseId ArtifactTransferService::openSendingLease(const QString &pairedDeviceId,
                                                                  const QString &leaseToken,
                                                                  const QString &sessionId) {
    const ArtifactTransferLeaseId id =
        addLease(newLease(sessionId, pairedDeviceId, ArtifactTransferLeaseRole::sendingCapture), leaseToken);
    // The sender has to present the token itself, so a hash wouldn't do. It is stored after
    // addLease, because a refused duplicate would otherwise overwrite the token of the session
    // that is running.
    leaseTokens_.insert(sessionId, leaseToken);
    return id;
}

ArtifactTransferLeaseId ArtifactTransferService::createReceivingLease(const QString &pairedDeviceId,
                                                                      const QString &leaseToken,
                                                                      const QString &sessionId) {
    // This side just compares tokens that arrive, for which the hash from addLease is enough.
    // leaseToken() therefore gives nullopt for a receiving session.
    return addLease(newLease(sessionId, pairedDeviceId, ArtifactTransferLeaseRole::receivingController),
                    leaseToken);
}

ArtifactTransferLease ArtifactTransferService::newLease(const QString &sessionId,
                                                        const QString &pairedDeviceId,
                                                        ArtifactTransferLeaseRole role) const {
    ArtifactTransferLease lease;
    lease.sessionId = sessionId;
    lease.pairedDeviceId = pairedDeviceId;
    lease.role = role;
    // The expiry time is not set here; extendLease sets it and starts the matching timer.
    lease.createdAt = now();
    return lease;
}

// Lease updates go through here, so that the keep-awake reason follows the active artifacts: it is
// on while there is at least one and off when the last is gone. The index must be fresh, as each
// change of the list can shift it.
void ArtifactTransferService::replaceLease(qsizetype index, ArtifactTransferLease lease) {
    if (index < 0 || index >= state().size())
        throw StateError(QStringLiteral("No transfer lease at that position"));
    // Both values are read before the lease is moved into the list, after which it is no longer
    // usable.
    const QString sessionId = lease.sessionId;
    const bool active = !lease.activeIds.isEmpty();
    QList<ArtifactTransferLease> next = state();
    next[index] = std::move(lease);
    setState(std::move(next));
    setKeepAwake(sessionId, active);
}

// Reserving comes before staging or receiving an artifact. A repeated reservation changes nothing,
// so it can't hit the limits or reset the item's status.
void ArtifactTransferService::reserveLeaseArtifact(const QString &sessionId, const QString &artifactId) {
    const std::optional<qsizetype> index = findLeaseIndex(sessionId);
    if (!index)
        throw protocolError(404, "session-not-found");
    const ArtifactTransferLease &lease = state().at(*index);
    if (lease.reservedIds.contains(artifactId))
        return;
    // The two limits count different things. Finishing an artifact frees its active place but
    // leaves it reserved, so this one bounds a session's artifacts overall and the next one bounds
    // those open at the same time.
    if (lease.reservedIds.size() >= ArtifactTransferLease::maxReservedIds)
        throw protocolError(413, "rate-limited");
    if (lease.activeIds.size() >= ArtifactTransferLease::maxActiveIds)
        throw protocolError(429, "rate-limited");
    QSet<QString> reserved = lease.reservedIds;
    QSet<QString> active = lease.activeIds;
    QMap<QString, ArtifactTransferItem> items = lease.items;
    reserved.insert(artifactId);
    active.insert(artifactId);
    items.insert(artifactId, ArtifactTransferItem{.artifactId = artifactId});
    replaceLease(*index, lease.copyLease({.items = items, .reservedIds = reserved, .activeIds = active}));
}

// Moves the expiry to a full period from now and restarts the timer. The stored time makes checks
// refuse an expired lease at once; the timer does the cleaning up.
void ArtifactTransferService::extendLease(const QString &sessionId) {
    const std::optional<qsizetype> index = findLeaseIndex(sessionId);
    if (!index)
        return;
    const UtcTime expiresAt = now().addMillis(leaseExpiry.count());
    replaceLease(*index, state().at(*index).copyLease({.expiresAt = expiresAt}));
    stopAndDelete(leaseExpiryTimers_.take(sessionId));
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(leaseExpiry);
    connect(timer, &QTimer::timeout, this, [this, sessionId, timer] {
        // A timer replaced or canceled in the meantime has nothing left to do.
        if (leaseExpiryTimers_.value(sessionId) != timer)
            return;
        // The timer can't await, so the teardown runs detached and its failures are left to
        // detachTask with the given log.
        detachTask(cleanupSessionTransfers(sessionId), log_, QStringLiteral("Transfer lease expiry"));
    });
    leaseExpiryTimers_.insert(sessionId, timer);
    timer->start();
}

bool ArtifactTransferService::isLeaseExpired(const ArtifactTransferLease &lease) const {
    return lease.isExpiredAt(now());
}

// The position holds until the next setState. Callers that report something or run listeners in
// between have to look it up again.
std::optional<qsizetype> ArtifactTransferService::findLeaseIndex(const QString &sessionId) const {
    const QList<ArtifactTransferLease> &leases = state();
    for (qsizetype i = 0; i < leases.size(); ++i)
        if (leases[i].sessionId == sessionId)
            return i;
    return std::nullopt;
}

// Returns a copy that stays valid when the list changes, but also goes stale then. Expired leases
// are returned too; findLeaseOrThrow is the one that refuses them.
std::optional<ArtifactTransferLease> ArtifactTransferService::leaseFor(const QString &sessionId) const {
    const std::optional<qsizetype> index = findLeaseIndex(sessionId);
    if (!index)
        return std::nullopt;
    return state().at(*index);
}

// Keeps two cases apart for the caller: 404 if the session has no lease, 401 if it has one whose
// time is up.
ArtifactTransferLease ArtifactTransferService::findLeaseOrThrow(const QString &sessionId) const {
    std::optional<ArtifactTransferLease> lease = leaseFor(sessionId);
    if (!lease)
        throw protocolError(404, "session-not-found");
    if (isLeaseExpired(*lease))
        throw protocolError(401, "transfer-expired");
    return std::move(*lease);
}

// Removes just the active mark. The reservation and the item stay, so the status of a finished
// artifact can still be asked for while the lease lasts.
void ArtifactTransferService::deactivateLeaseArtifact(const QString &sessionId, const QString &artifactId) {
    const std::optional<qsizetype> index = findLeaseIndex(sessionId);
    if (!index)
        return;
    const ArtifactTransferLease &lease = state().at(*index);
    QSet<QString> active = lease.activeIds;
    active.remove(artifactId);
    replaceLease(*index, lease.copyLease({.activeIds = active}));
}

void ArtifactTransferService::releaseReservedArtifact(const QString &sessionId, const QString &artifactId) {
    const std::optional<qsizetype> index = findLeaseIndex(sessionId);
    const QString key = compositeKey(sessionId, artifactId);
    // Undoes a reservation that no transfer came of. Once an entry exists in either direction, the
    // reservation belongs to it and is kept.
    if (!index || incomingEntries_.contains(key) || outgoingEntries_.contains(key))
        return;
    const ArtifactTransferLease &lease = state().at(*index);
    QSet<QString> reserved = lease.reservedIds;
    QSet<QString> active = lease.activeIds;
    QMap<QString, ArtifactTransferItem> items = lease.items;
    reserved.remove(artifactId);
    active.remove(artifactId);
    items.remove(artifactId);
    // All three collections change in one step, so listeners don't see an artifact that is active
    // but no longer reserved.
    replaceLease(*index, lease.copyLease({.items = items, .reservedIds = reserved, .activeIds = active}));
}

void ArtifactTransferService::setKeepAwake(const QString &sessionId, bool active) {
    deps_.keepAwake.setKeepAwakeReason(keepAwakeReason(sessionId), active);
}

// ---- Teardown -----------------------------------------------------------------------------------------

QCoro::Task<> ArtifactTransferService::cleanupSessionTransfers(QString sessionId) {
    co_await teardown(std::move(sessionId), std::nullopt);
}

// Ends the session just if it still has this very lease, for holders whose cleanup may come late.
QCoro::Task<> ArtifactTransferService::cleanupLeaseTransfers(ArtifactTransferLeaseId lease) {
    co_await teardown(lease.sessionId, lease.instance);
}

// Stops new work first, then waits for running work, then deletes files and finally drops the
// lease. Files mustn't be deleted while a sender or an upload may still use them.
QCoro::Task<> ArtifactTransferService::teardown(QString sessionId, std::optional<quint64> onlyInstance) {
    const std::optional<quint64> instance =
        leaseInstances_.contains(sessionId) ? std::optional(leaseInstances_.value(sessionId)) : std::nullopt;
    // With a handle for instance 3 while the session now runs under instance 5, nothing is
    // touched.
    if (onlyInstance && instance != onlyInstance)
        co_return;
    std::weak_ptr<bool> alive = alive_;

    stopAndDelete(leaseExpiryTimers_.take(sessionId));
    // The colon is part of the prefix so that session "ab" doesn't match the keys of session
    // "abc".
    const QString prefix = sessionId + QLatin1Char(':');
    const QStringList pollKeys = receiverPollTimers_.keys();
    for (const QString &key : pollKeys)
        if (key.startsWith(prefix))
            stopAndDelete(receiverPollTimers_.take(key));
    // With the queue gone, the sender ends after its current artifact and doesn't start again.
    sendQueues_.remove(sessionId);

    // The entries leave the map first, so lookups by key fail from now on and a sender waiting for
    // its retry doesn't queue them again.
    const auto outgoing = outgoingEntries_.takeSession(sessionId);
    for (const auto &[key, entry] : outgoing) {
        entry->canceled = true;
        entry->cancelToken.complete();
    }
    if (senderRuns_.contains(sessionId)) {
        // A copy is awaited, because the sender removes its run from the map before completing it.
        const Completer<> run = senderRuns_.value(sessionId);
        co_await run;
        if (alive.expired())
            co_return;
    }
    for (const auto &[key, entry] : outgoing) {
        // An upload can still succeed while the sender is being waited for. Its status has then
        // been reported and its files removed by completeOutgoingEntry.
        if (entry->completed)
            continue;
        const QString artifactId = entry->manifest.artifactId;
        Json fields = Json::object();
        fields["scope"] = "artifact";
        fields["session"] = sessionId.toStdString();
        fields["artifact"] = artifactId.toStdString();
        fields["direction"] = "send";
        // The entry is passed in directly: startTransferTrace would search the map, which no
        // longer has it, and the trace would lose device, kind and size.
        openTrace(fields, entry.get(), nullptr)
            ->finish(QStringLiteral("failed"), Json{{"reason", "transfer-expired"}});
        entry->canceled = true;
        if (entry->statusCallback) {
            try {
                // The last report for this artifact. Retry is false, as a new attempt would need
                // the lease that is ending.
                entry->statusCallback(ArtifactTransferStatus::failed, entry->progress, false,
                                      QStringLiteral("transfer-expired"));
            } catch (...) {
                log_.warning(QStringLiteral("Reporting an ended transfer failed"),
                             errorText(std::current_exception()));
            }
        }
        deleteOutgoingFiles(*entry);
    }

    const auto incoming = incomingEntries_.takeSession(sessionId);
    for (const auto &[key, entry] : incoming) {
        // Frees the file name at once, so another artifact can use it.
        reservedMediaNames_.remove(entry->mediaFileName);
        // The upload must have stopped before its temporary file is removed, or it could go on
        // writing to it.
        co_await stopIncomingUpload(entry);
        if (alive.expired())
            co_return;
        if (entry->tempPath) {
            QFile::remove(*entry->tempPath);
            entry->tempPath.reset();
        }
        if (!entry->completed) {
            Json fields = Json::object();
            fields["scope"] = "artifact";
            fields["session"] = sessionId.toStdString();
            fields["artifact"] = entry->manifest.artifactId.toStdString();
            fields["direction"] = "receive";
            openTrace(fields, nullptr, entry.get())
                ->finish(QStringLiteral("failed"), Json{{"reason", "transfer-expired"}});
            // A poster that was put in place for an artifact that didn't arrive would be left
            // without its record's media. A completed artifact keeps its poster.
            if (entry->posterInPlace && entry->posterPath)
                QFile::remove(*entry->posterPath);
        }
    }

    // What follows belongs to the lease this teardown started with; one opened since under the same
    // session id is left alone.
    const std::optional<quint64> current =
        leaseInstances_.contains(sessionId) ? std::optional(leaseInstances_.value(sessionId)) : std::nullopt;
    if (current != instance)
        co_return;
    deps_.progress.removeSessionProgress(sessionId);
    leaseTokenHashes_.remove(sessionId);
    leaseTokens_.remove(sessionId);
    leaseInstances_.remove(sessionId);
    runningSenders_.remove(sessionId);
    // The index is looked up here rather than kept from the start, because the awaits and the
    // progress listeners may have changed the list.
    if (const std::optional<qsizetype> index = findLeaseIndex(sessionId)) {
        QList<ArtifactTransferLease> next = state();
        next.removeAt(*index);
        setState(std::move(next));
    }
    // The lease is no longer in the list, so replaceLease can't release the reason any more.
    setKeepAwake(sessionId, false);
}

QCoro::Task<> ArtifactTransferService::cleanupDeviceTransfers(QString pairedDeviceId) {
    std::weak_ptr<bool> alive = alive_;
    // The ids are collected first, because each teardown replaces the list that is being walked.
    QStringList sessions;
    for (const ArtifactTransferLease &lease : state())
        if (lease.pairedDeviceId == pairedDeviceId)
            sessions.append(lease.sessionId);
    for (const QString &sessionId : sessions) {
        co_await cleanupSessionTransfers(sessionId);
        if (alive.expired())
            co_return;
    }
}

QCoro::Task<> ArtifactTransferService::endAllTransfers() {
    std::weak_ptr<bool> alive = alive_;
    QStringList sessions;
    for (const ArtifactTransferLease &lease : state())
        sessions.append(lease.sessionId);
    for (const QString &sessionId : sessions) {
        // Sessions are ended one after another, each fully before the next; if the service goes
        // away in between, the rest is left.
        co_await cleanupSessionTransfers(sessionId);
        if (alive.expired())
            co_return;
    }
}

void ArtifactTransferService::clearTransferProgress() {
    deps_.progress.clearTransferProgress();
}

void ArtifactTransferService::deleteOutgoingFiles(const OutgoingArtifactEntry &entry) const {
    // A capture sent from the records is the user's kept copy, so just the marker is removed.
    // Otherwise the files are temporary and go too.
    if (!entry.sentFromRecords) {
        QFile::remove(entry.mediaPath);
        if (entry.posterPath)
            QFile::remove(*entry.posterPath);
    }
    QFile::remove(entry.manifestPath);
}

// Ends everything without waiting, since a destructor can't await. Unlike teardown it reports
// nothing to the status callbacks and removes no files. A second call returns at once, so the
// destructor may follow an explicit call.
void ArtifactTransferService::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    // Runs while the list is still filled; once it is emptied, the sessions whose reasons must be
    // released are no longer known.
    for (const ArtifactTransferLease &lease : state())
        setKeepAwake(lease.sessionId, false);
    for (QTimer *timer : std::as_const(leaseExpiryTimers_))
        stopAndDelete(timer);
    for (QTimer *timer : std::as_const(receiverPollTimers_))
        stopAndDelete(timer);
    for (const auto &[key, entry] : outgoingEntries_.entries()) {
        entry->canceled = true;
        entry->cancelToken.complete();
    }
    for (const auto &[key, entry] : incomingEntries_.entries()) {
        entry->canceled = true;
        if (entry->cancelBodyReading) {
            // Moved out of the entry before it is called, so it runs once even if another path
            // looks at the entry meanwhile.
            const std::function<QCoro::Task<>()> cancelReading = std::move(entry->cancelBodyReading);
            entry->cancelBodyReading = nullptr;
            detachTask(cancelReading(), log_, QStringLiteral("Stopping an upload"));
        }
    }
    leaseExpiryTimers_.clear();
    receiverPollTimers_.clear();
    leaseTokenHashes_.clear();
    leaseTokens_.clear();
    leaseInstances_.clear();
    incomingEntries_.clear();
    reservedMediaNames_.clear();
    outgoingEntries_.clear();
    sendQueues_.clear();
    runningSenders_.clear();
    senderRuns_.clear();
    uploadingSessions_.clear();
    runningUploads_ = 0;
    // Comes last, so listeners that react to the empty list find the maps already empty as well.
    setState({});
}

// ---- Authentication -----------------------------------------------------------------------------------

std::optional<ArtifactRequestAuth>
ArtifactTransferService::authenticateArtifactRequest(const HttpRequest &request, const QString &sessionId,
                                                     const QString &artifactId) const {
    // Each check that fails gives the same nullopt, so the caller can't tell a wrong token from an
    // unknown device. Malformed ids are turned away first, before they are used as keys.
    if (!isOpaqueId(QStringView(sessionId)) || !isOpaqueId(QStringView(artifactId)))
        return std::nullopt;
    if (!request.headers.contains("x-webcam-pair-id") || !request.headers.contains("x-webcam-fingerprint"))
        return std::nullopt;
    const std::optional<QString> token = bearerToken(request.header("authorization"));
    if (!token)
        return std::nullopt;
    const QString pairId = QString::fromUtf8(request.header("x-webcam-pair-id"));
    const QString fingerprint = QString::fromUtf8(request.header("x-webcam-fingerprint"));
    // The pair id names the device record, whose stored fingerprint is what the two comparisons
    // below are made with.
    const std::optional<FavoriteDevice> device = deps_.favorites.findById(pairId);
    if (!device || !device->pairId)
        return std::nullopt;
    if (!constantTimeEqualsIgnoringCase(device->fingerprint, fingerprint))
        return std::nullopt;
    // A fingerprint header proves nothing (fingerprints are public): the certificate that this very
    // connection presented must be the paired device's.
    if (!constantTimeEqualsIgnoringCase(device->fingerprint, request.clientCertificateFingerprint))
        return std::nullopt;
    // The device is established at this point; what is left is whether it may touch this artifact
    // in this session.
    if (!isValidTransferLease(artifactId, pairId, sessionId, *token))
        return std::nullopt;
    return ArtifactRequestAuth{pairId, *token};
}

bool ArtifactTransferService::isValidTransferLease(const QString &artifactId, const QString &pairId,
                                                   const QString &sessionId,
                                                   const QString &leaseToken) const {
    const std::optional<ArtifactTransferLease> lease = leaseFor(sessionId);
    // Just the receiving side answers artifact requests. A session in which this device is the
    // sender is refused, even with the right token.
    if (!lease || lease->role != ArtifactTransferLeaseRole::receivingController)
        return false;
    if (!constantTimeEquals(lease->pairedDeviceId, pairId))
        return false;
    const auto hash = leaseTokenHashes_.constFind(sessionId);
    if (hash == leaseTokenHashes_.cend())
        return false;
    // Reserved is asked for, not active, so a peer can still query an artifact that has just
    // finished.
    if (!lease->reservedIds.contains(artifactId) || isLeaseExpired(*lease))
        return false;
    // The plain token isn't kept for a receiving lease, so the presented one is hashed and the
    // hashes are compared in constant time.
    return constantTimeEquals(hashToken(leaseToken), hash.value());
}

// ---- Status and progress ------------------------------------------------------------------------------

void ArtifactTransferService::setTransferStatus(const QString &sessionId, const QString &artifactId,
                                                bool retryAvailable, ArtifactTransferStatus status,
                                                const std::optional<QString> &errorCode,
                                                std::optional<double> progress) {
    // Writes an artifact's status into its lease and traces the change. Without a lease it does
    // nothing, so late calls after a teardown are harmless. The index is searched three times
    // because progress listeners and the trace opener run in between.
    std::optional<qsizetype> index = findLeaseIndex(sessionId);
    if (!index)
        return;
    if (progress)
        deps_.progress.setArtifactProgress(artifactId, sessionId, *progress);
    // The progress listeners may have changed the list.
    index = findLeaseIndex(sessionId);
    if (!index)
        return;
    const ArtifactTransferLease lease = state().at(*index);
    const ArtifactTransferItem current =
        lease.items.value(artifactId, ArtifactTransferItem{.artifactId = artifactId});
    // Just a change of status is traced. Going from failed to failed with another error code
    // updates the item but writes no second event.
    if (status != current.status) {
        if (const std::optional<QString> event = eventOfStatus(status)) {
            Json fields = Json::object();
            fields["scope"] = "artifact";
            fields["session"] = sessionId.toStdString();
            fields["artifact"] = artifactId.toStdString();
            fields["direction"] =
                lease.role == ArtifactTransferLeaseRole::sendingCapture ? "send" : "receive";
            Json extra = Json::object();
            extra["reason"] = errorCode ? Json(errorCode->toStdString()) : Json();
            startTransferTrace(fields)->finish(*event, extra);
        }
    }
    QMap<QString, ArtifactTransferItem> items = lease.items;
    // The item is replaced as a whole, so a call without an error code also clears the code of an
    // earlier failure.
    items.insert(artifactId, ArtifactTransferItem{.artifactId = artifactId,
                                                  .status = status,
                                                  .retryAvailable = retryAvailable,
                                                  .stableErrorCode = errorCode});
    index = findLeaseIndex(sessionId);
    if (!index)
        return;
    replaceLease(*index, state().at(*index).copyLease({.items = items}));
}

// Puts an artifact's status together from two places: the lease item and the progress notifier. It
// throws if the lease is missing or expired, or if the artifact isn't in it.
TransferStatusDto ArtifactTransferService::transferStatusFor(const QString &sessionId,
                                                             const QString &artifactId) const {
    const ArtifactTransferLease lease = findLeaseOrThrow(sessionId);
    const auto item = lease.items.constFind(artifactId);
    if (item == lease.items.cend())
        throw protocolError(404, "artifact-not-found");
    TransferStatusDto dto;
    dto.artifactId = artifactId;
    dto.status = enumName(item->status);
    const auto sessionProgress = deps_.progress.state().constFind(sessionId);
    // A session without any progress so far counts as 0, not as an error.
    dto.progress = sessionProgress == deps_.progress.state().cend()
                       ? 0.0
                       : artifactProgress(*sessionProgress, artifactId);
    dto.retryAvailable = item->retryAvailable;
    dto.stableErrorCode = item->stableErrorCode;
    return dto;
}

// Marks an artifact as failed on the receiving side, first in its record and then in the lease.
// One that is already complete or canceled is left alone, so a late failure can't undo it.
QCoro::Task<> ArtifactTransferService::failIncomingArtifact(QString artifactId, bool remoteRetry,
                                                            QString sessionId, QString errorCode) {
    std::weak_ptr<bool> alive = alive_;
    const ArtifactTransferLease lease = findLeaseOrThrow(sessionId);
    const auto item = lease.items.constFind(artifactId);
    if (lease.role != ArtifactTransferLeaseRole::receivingController || item == lease.items.cend() ||
        item->status == ArtifactTransferStatus::complete || item->status == ArtifactTransferStatus::canceled)
        co_return;
    const RecordEntry record = deps_.records.findRecordOrThrow(artifactId);
    // A record that can't change to failed is left as it is; the lease item is still updated
    // below.
    if (canTransition(record, RecordStatus::failed)) {
        RecordStatusFields fields;
        fields.errorCode = errorCode;
        co_await deps_.records.setRecordStatus(artifactId, RecordStatus::failed, fields);
        if (alive.expired())
            co_return;
    }
    const std::optional<ArtifactTransferLease> now = leaseFor(sessionId);
    // Writing the record takes time, in which the lease can run out. A retry is offered just if
    // the session could still carry it out.
    const bool retry = remoteRetry && now && !isLeaseExpired(*now);
    setTransferStatus(sessionId, artifactId, retry, ArtifactTransferStatus::failed, errorCode);
}

void ArtifactTransferService::reportArtifactProgress(const QString &sessionId, const QString &artifactId,
                                                     double progress) {
    deps_.progress.setArtifactProgress(artifactId, sessionId, progress);
}

// Finds the entries through the session and artifact named in the fields. Callers that have
// already taken an entry out of its map use openTrace instead.
std::shared_ptr<TransferTrace> ArtifactTransferService::startTransferTrace(Json fields) const {
    const QString key = compositeKey(QString::fromStdString(fields.value("session", std::string())),
                                     QString::fromStdString(fields.value("artifact", std::string())));
    return openTrace(std::move(fields), outgoingEntries_.find(key).get(), incomingEntries_.find(key).get());
}

// Completes the fields with device, file name, kind and size. Each comes from the first source
// that has it, and a value nobody knows is written as null. The raw pointers are used just during
// this call.
std::shared_ptr<TransferTrace> ArtifactTransferService::openTrace(Json fields,
                                                                  const OutgoingArtifactEntry *out,
                                                                  const IncomingArtifactEntry *in) const {
    const QString artifactId = QString::fromStdString(fields.value("artifact", std::string()));
    const bool sending = fields.value("direction", std::string()) == "send";
    const std::optional<RecordEntry> record = deps_.records.recordById(artifactId);

    // Names the other device: the controller when sending, the capturing device from the record
    // when receiving.
    Json device;
    if (sending && out)
        device = out->controller.alias.toStdString();
    else if (!sending && record && record->captureAlias)
        device = record->captureAlias->toStdString();
    fields["device"] = device;
    // The record's name wins over the one reserved for an incoming file. A capture sent without a
    // local copy has neither, so its name is null.
    Json filename;
    if (record && record->mediaFileName)
        filename = record->mediaFileName->toStdString();
    else if (in)
        filename = in->mediaFileName.toStdString();
    fields["filename"] = filename;
    Json kind;
    if (out)
        kind = enumName(out->manifest.kind).toStdString();
    else if (in)
        kind = enumName(in->manifest.kind).toStdString();
    else if (record)
        kind = enumName(record->kind).toStdString();
    fields["kind"] = kind;
    Json fileBytes;
    if (out)
        fileBytes = out->manifest.media.sizeBytes;
    else if (in)
        fileBytes = in->manifest.media.sizeBytes;
    else if (record && record->fileSize)
        fileBytes = *record->fileSize;
    fields["fileBytes"] = fileBytes;

    // The session coordinator hands the opener over when it is made; no transfer runs without a session.
    if (!options_.traceOpener)
        throw StateError(QStringLiteral("The transfer traces have no opener"));
    return options_.traceOpener(fields);
}

// ---- Capture staging ----------------------------------------------------------------------------------

QCoro::Task<> ArtifactTransferService::stageCapturedArtifact(QString artifactId, QString pairId,
                                                             UtcTime capturedAt, Device controller,
                                                             RecordKind kind, CaptureResult result,
                                                             ArtifactStatusCallback onStatus,
                                                             CaptureQuality quality, QString sessionId,
                                                             std::optional<QString> webcamName) {
    // Hands a finished capture to the sender. All that can be refused is checked before the first
    // file is touched, and the entry is registered after the marker is on disk.
    const ArtifactTransferLease lease = findLeaseOrThrow(sessionId);
    if (lease.role != ArtifactTransferLeaseRole::sendingCapture || !lease.reservedIds.contains(artifactId))
        throw protocolError(401, "transfer-expired");

    ArtifactManifestDto draft;
    draft.artifactId = artifactId;
    draft.kind = kind;
    draft.quality = quality;
    draft.capturedAt = capturedAt;
    draft.media = mediaOf(result, kind == RecordKind::photo ? QStringLiteral("image/jpeg")
                                                            : QStringLiteral("video/mp4"));
    if (result.poster)
        draft.poster = mediaOf(*result.poster, QStringLiteral("image/jpeg"));
    // Read back by the strict reader, so every bound of the wire format holds before anything is sent.
    const ArtifactManifestDto manifest = parseArtifactManifest(encodeArtifactManifest(draft));

    const QString captureTemp = deps_.persistence.captureTempDirectory();
    // Both paths are checked before either file is copied, removed or put into the marker.
    ensureCaptureSourcePath(captureTemp, result.path);
    if (result.poster)
        ensureCaptureSourcePath(captureTemp, result.poster->path);

    QString mediaPath = result.path;
    std::optional<QString> posterPath =
        result.poster ? std::optional<QString>(result.poster->path) : std::nullopt;
    bool sentFromRecords = false;
    // With local copies on, the capture is first stored in the records and then sent from there. A
    // failed copy is just logged, and the temporary files are sent instead.
    if (deps_.persistence.readKeepLocalCopies()) {
        std::weak_ptr<bool> alive = alive_;
        std::optional<std::pair<QString, std::optional<QString>>> copy;
        try {
            copy = co_await commitCaptureToRecords(artifactId, capturedAt, kind, result, quality, webcamName);
        } catch (...) {
            log_.warning(QStringLiteral("Keeping a local copy of a capture failed; the capture is sent"),
                         errorText(std::current_exception()));
        }
        if (alive.expired())
            co_return;
        if (copy) {
            mediaPath = copy->first;
            posterPath = copy->second;
            // Marks the files as part of the records, which keeps deleteOutgoingFiles from
            // removing them after sending. The temporary originals aren't needed any more and go
            // now.
            sentFromRecords = true;
            QFile::remove(result.path);
            if (result.poster)
                QFile::remove(result.poster->path);
        }
        // The session may have ended while the copy was written.
        const ArtifactTransferLease current = findLeaseOrThrow(sessionId);
        if (current.role != ArtifactTransferLeaseRole::sendingCapture ||
            !current.reservedIds.contains(artifactId))
            throw protocolError(401, "transfer-expired");
    }

    const QString markerPath = QDir(captureTemp).filePath(artifactId + QStringLiteral(".manifest.json"));
    // If this throws, no entry exists yet and nothing is queued, so no artifact is sent without
    // its marker.
    writeUploadMarker(manifest, markerPath, mediaPath, posterPath, sessionId);

    auto entry = std::make_shared<OutgoingArtifactEntry>();
    entry->sessionId = sessionId;
    entry->pairId = pairId;
    entry->controller = controller;
    entry->manifest = manifest;
    entry->mediaPath = mediaPath;
    entry->posterPath = posterPath;
    entry->manifestPath = markerPath;
    entry->sentFromRecords = sentFromRecords;
    entry->statusCallback = onStatus;
    // Starts the spacing of progress reports, so the first one, unless it is the last byte, comes
    // at least one interval after staging.
    entry->lastProgressAt = now();
    // The entry must be there before its id is queued, since the sender drops ids for which it
    // finds no entry.
    outgoingEntries_.insert(compositeKey(sessionId, artifactId), entry);

    QStringList &queue = sendQueues_[sessionId];
    if (!queue.contains(artifactId))
        queue.append(artifactId);

    // Must come before the sender starts. The sender runs at once and sets transferring, which
    // this call would otherwise overwrite with awaitingTransfer.
    setTransferStatus(sessionId, artifactId, true, ArtifactTransferStatus::awaitingTransfer);
    if (onStatus)
        onStatus(ArtifactTransferStatus::awaitingTransfer, 0, true, std::nullopt);
    startSessionSender(sessionId);
    co_return;
}

// Writes the marker under a temporary name and renames it when it is complete, so a reader finds
// either a whole marker or none under the final name.
void ArtifactTransferService::writeUploadMarker(const ArtifactManifestDto &manifest,
                                                const QString &markerPath, const QString &mediaPath,
                                                const std::optional<QString> &posterPath,
                                                const QString &sessionId) const {
    QDir().mkpath(QFileInfo(markerPath).absolutePath());
    Json marker = Json::object();
    marker["schemaVersion"] = 1;
    marker["sessionId"] = sessionId.toStdString();
    marker["artifactId"] = manifest.artifactId.toStdString();
    marker["createdAt"] = now().toIso().toStdString();
    marker["mediaPath"] = mediaPath.toStdString();
    if (posterPath)
        marker["posterPath"] = posterPath->toStdString();
    marker["manifest"] = encodeArtifactManifest(manifest);
    const QByteArray bytes = QByteArray::fromStdString(marker.dump());
    // The temporary file lies beside the marker, because a rename replaces a file in one step just
    // within one file system. The new id in its name keeps two writes apart.
    const QString temp = markerPath + QLatin1Char('.') + newArtifactId() + QStringLiteral(".uploading");
    const std::shared_ptr<FileSyncOps> ops = FileSyncOps::real();
    // Opened outside the try block: if this fails, there is no descriptor to close and no file to
    // remove.
    const int fd = ops->openForWrite(temp);
    bool open = true;
    try {
        ops->writeAll(fd, bytes);
        // The content is forced to disk before the rename; otherwise a power cut could leave the
        // final name with an empty or partial file.
        ops->syncFile(fd);
        // Cleared before closing, so a close that fails isn't tried again: the descriptor's number
        // may already belong to another file by then.
        open = false;
        ops->closeFile(fd);
        ops->renameFile(temp, markerPath);
    } catch (...) {
        if (open) {
            try {
                ops->closeFile(fd);
            } catch (...) {
                // The write's own failure is the one to report.
            }
        }
        // Reached for a failed write, sync, close or rename, so no partial file stays behind. The
        // error then goes on to the staging call.
        QFile::remove(temp);
        throw;
    }
}

// ---- Sending ------------------------------------------------------------------------------------------

std::optional<QString> ArtifactTransferService::leaseTokenHash(const QString &sessionId) const {
    // Filled for leases of both roles, so nullopt means that the session has no lease.
    const auto it = leaseTokenHashes_.constFind(sessionId);
    return it == leaseTokenHashes_.cend() ? std::nullopt : std::optional<QString>(it.value());
}

std::optional<QString> ArtifactTransferService::leaseToken(const QString &sessionId) const {
    // Filled for sending leases alone; for a receiving session or one that has ended the result is
    // nullopt, which the sender treats as expired.
    const auto it = leaseTokens_.constFind(sessionId);
    return it == leaseTokens_.cend() ? std::nullopt : std::optional<QString>(it.value());
}
