#pragma once

#include "core/completer.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/model/capture_quality.h"
#include "core/model/record_kind.h"
#include "core/notifier.h"
#include "net/peer/peer_http_client.h"
#include "records/artifact_transfer_types.h"
#include "records/transfer_trace.h"
#include "webcam/media/capture_result.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class FavoriteDevicesNotifier;
class KeepAwake;
class MediaProbe;
class PeerHttpClient;
class PeerHttpClients;
class PersistenceService;
class SecurityContextNotifier;
class RecordsNotifier;
class TransferProgressNotifier;
struct HttpRequest;

// Names exactly one lease instance: a lease that later replaces it under the same session id is another
// one. Lets the code that opened a lease tear down that lease and nothing else.
struct ArtifactTransferLeaseId {
    QString sessionId;
    quint64 instance = 0;
    friend bool operator==(const ArtifactTransferLeaseId &, const ArtifactTransferLeaseId &) = default;
};

// Entries keyed by transfer key, in the order they were added.
template <typename T> class TransferEntryTable {
public:
    using Entry = std::pair<QString, std::shared_ptr<T>>;

    std::shared_ptr<T> find(const QString &key) const {
        for (const Entry &entry : entries_)
            if (entry.first == key)
                return entry.second;
        return nullptr;
    }
    bool contains(const QString &key) const { return find(key) != nullptr; }
    // Replaces the entry in its place, or appends it.
    void insert(const QString &key, std::shared_ptr<T> value) {
        for (Entry &entry : entries_)
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        entries_.append({key, std::move(value)});
    }
    std::shared_ptr<T> take(const QString &key) {
        for (qsizetype i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key)
                return entries_.takeAt(i).second;
        return nullptr;
    }
    // The session's entries ("<sessionId>:..."), in order, removed from the table.
    QList<Entry> takeSession(const QString &sessionId) {
        const QString prefix = sessionId + QLatin1Char(':');
        QList<Entry> taken;
        for (qsizetype i = 0; i < entries_.size();) {
            if (entries_[i].first.startsWith(prefix))
                taken.append(entries_.takeAt(i));
            else
                ++i;
        }
        return taken;
    }
    const QList<Entry> &entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    QList<Entry> entries_;
};

// The artifact transfer notifier: every transfer lease of this device (one per session, published as the
// state) with the working state of the transfers that run under them. Lease tokens are kept on the
// receiving side only as their SHA-256; nothing here ever logs a token or a pair id.
//
// Failures are WebcamProtocolError with an HTTP status and a stable code.
class ArtifactTransferService : public StateNotifier<QList<ArtifactTransferLease>> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds leaseExpiry{std::chrono::minutes(30)};

    struct Options {
        std::function<UtcTime()> clock{};  // UtcTime::now when null
        TransferTraceOpener traceOpener{}; // opening a trace fails while there is none
        // The sender's pause before a failed artifact is queued again; a timer when null.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> wait{};
        // Checks the local copies of captures; without one no local copy is kept.
        std::shared_ptr<MediaProbe> mediaProbe{};
        bool profiling = false; // stage timings in the sending traces
    };
    struct Dependencies {
        KeepAwake &keepAwake;
        TransferProgressNotifier &progress;
        FavoriteDevicesNotifier &favorites;
        RecordsNotifier &records;
        PersistenceService &persistence;
        // The sending side's clients and this device's identity; without them staged artifacts stay queued.
        PeerHttpClients *peers = nullptr;
        SecurityContextNotifier *identity = nullptr;
    };
    static constexpr std::chrono::milliseconds retryDelay{2000};
    static constexpr std::chrono::milliseconds receiverPollInterval{5000};
    static constexpr int maxAutomaticFailures = 2;
    static constexpr qint64 progressIntervalUs = 100'000;
    static constexpr qint64 profileIntervalMs = 5'000;

    ArtifactTransferService(Dependencies dependencies, Options options);
    // Runs dispose.
    ~ArtifactTransferService() override;
    static std::unique_ptr<ArtifactTransferService> create(AppContainer &container);

    void setTraceOpener(TransferTraceOpener opener) { options_.traceOpener = std::move(opener); }

    // ---- Leases -------------------------------------------------------------------------------------

    // 409 "webcam-busy" when the session has a lease (nothing changes then); else keeps the token's hash
    // and appends the lease.
    ArtifactTransferLeaseId addLease(ArtifactTransferLease lease, const QString &leaseToken);
    // Capture side: a sending lease for a controller's new session; also keeps the raw token, which is
    // sent as the bearer token of every artifact request.
    ArtifactTransferLeaseId openSendingLease(const QString &pairedDeviceId, const QString &leaseToken,
                                             const QString &sessionId);
    // Controller side: the receiving lease of its new outgoing session; no raw token is kept.
    ArtifactTransferLeaseId createReceivingLease(const QString &pairedDeviceId, const QString &leaseToken,
                                                 const QString &sessionId);
    // Publishes the list with the lease at index replaced and keeps the session's keep-awake reason in
    // step with its active ids.
    void replaceLease(qsizetype index, ArtifactTransferLease lease);
    // 404 "session-not-found" without a lease; an id reserved already is accepted again; 413
    // "rate-limited" at 100 reserved ids, 429 "rate-limited" at 8 active ones.
    void reserveLeaseArtifact(const QString &sessionId, const QString &artifactId);
    // Once the session has ended: the lease expires 30 minutes after this call, and then its transfers
    // are torn down. Without a lease nothing.
    void extendLease(const QString &sessionId);
    bool isLeaseExpired(const ArtifactTransferLease &lease) const;
    std::optional<qsizetype> findLeaseIndex(const QString &sessionId) const;
    std::optional<ArtifactTransferLease> leaseFor(const QString &sessionId) const;
    // 404 "session-not-found" without a lease, 401 "transfer-expired" once it expired.
    ArtifactTransferLease findLeaseOrThrow(const QString &sessionId) const;
    // The artifact is finished: it leaves the active ids (and with the last one the keep-awake reason).
    void deactivateLeaseArtifact(const QString &sessionId, const QString &artifactId);
    // Without a transfer entry for the artifact, removes it from the lease; otherwise nothing.
    void releaseReservedArtifact(const QString &sessionId, const QString &artifactId);

    // Ends every transfer of the session at once and removes its lease and tokens; without a lease only
    // the keep-awake reason is removed.
    QCoro::Task<> cleanupSessionTransfers(QString sessionId);
    // The same for exactly that lease instance: when the session has no lease or another one, nothing at
    // all happens (a failed session start never removes a lease it did not open).
    QCoro::Task<> cleanupLeaseTransfers(ArtifactTransferLeaseId lease);
    // Every lease whose peer is that paired device, one after another.
    QCoro::Task<> cleanupDeviceTransfers(QString pairedDeviceId);
    // Every lease, one after another, in list order: the "Artifact transfer" shutdown step.
    QCoro::Task<> endAllTransfers();
    // Empties the transfer-progress map; returns at once.
    void clearTransferProgress();

    // ---- Authentication of artifact requests ---------------------------------------------------------

    // None for any failed check; the routes answer that with 401 "transfer-expired". Besides the headers
    // and the lease token, the connection's client certificate must be the paired device's.
    std::optional<ArtifactRequestAuth> authenticateArtifactRequest(const HttpRequest &request,
                                                                   const QString &sessionId,
                                                                   const QString &artifactId) const;
    bool isValidTransferLease(const QString &artifactId, const QString &pairId, const QString &sessionId,
                              const QString &leaseToken) const;

    // ---- Status and progress --------------------------------------------------------------------------

    // Stores the artifact's item (a fresh one when it had none) and finishes an "artifact" trace with
    // "queued", "completed", "failed" or "canceled" when the status changes. Without a lease nothing.
    void setTransferStatus(const QString &sessionId, const QString &artifactId, bool retryAvailable,
                           ArtifactTransferStatus status,
                           const std::optional<QString> &errorCode = std::nullopt,
                           std::optional<double> progress = std::nullopt);
    // The reply of the status route: 404 "session-not-found", 401 "transfer-expired", 404
    // "artifact-not-found".
    TransferStatusDto transferStatusFor(const QString &sessionId, const QString &artifactId) const;
    // Controller: the capture device reported the artifact failed. Only for a receiving lease whose item
    // is neither complete nor canceled: the record (when it may move) and the item become failed.
    QCoro::Task<> failIncomingArtifact(QString artifactId, bool remoteRetry, QString sessionId,
                                       QString errorCode);
    void reportArtifactProgress(const QString &sessionId, const QString &artifactId, double progress);
    // Opens a "Transfer" trace with fields ("scope", "session", "artifact", "direction", ...) completed by
    // "device", "filename", "kind" and "fileBytes" from the transfer entries and the records store.
    std::shared_ptr<TransferTrace> startTransferTrace(Json fields) const;

    // ---- Capture staging -------------------------------------------------------------------------------

    // Capture side, once a capture is written: checks the lease (404 "session-not-found", 401
    // "transfer-expired"), builds and checks the manifest (FormatError outside the wire bounds), requires
    // the files inside "capture-temp" (422 "capture-write-failed"), writes the manifest marker, queues the
    // artifact for the session's sender and reports awaitingTransfer through onStatus.
    QCoro::Task<> stageCapturedArtifact(QString artifactId, QString pairId, UtcTime capturedAt,
                                        Device controller, RecordKind kind, CaptureResult result,
                                        ArtifactStatusCallback onStatus, CaptureQuality quality,
                                        QString sessionId, std::optional<QString> webcamName);
    // The manifest marker: compact JSON written beside and renamed over markerPath.
    void writeUploadMarker(const ArtifactManifestDto &manifest, const QString &markerPath,
                           const QString &mediaPath, const std::optional<QString> &posterPath,
                           const QString &sessionId) const;

    // Keeps a verified copy of a capture as a complete record of this device: (media path, poster path).
    QCoro::Task<std::pair<QString, std::optional<QString>>>
    commitCaptureToRecords(QString artifactId, UtcTime capturedAt, RecordKind kind, CaptureResult result,
                           CaptureQuality quality, std::optional<QString> webcamName);
    QCoro::Task<std::pair<QString, std::optional<QString>>>
    writeCapturedArtifactToRecords(QString artifactId, UtcTime capturedAt, RecordKind kind,
                                   CaptureResult result);

    // ---- Sending (capture side) -----------------------------------------------------------------------

    // Starts the session's sender unless it runs: it sends the queued artifacts one after another.
    void startSessionSender(const QString &sessionId);
    // Keeps staged artifacts queued instead of sending them, for a peer that takes no uploads.
    void holdSending() { sendingHeld_ = true; }
    // One status poll of an artifact whose sending gave up: the controller's user may ask for a retry, or
    // the artifact may have become complete or canceled there meanwhile.
    QCoro::Task<> awaitReceiverState(std::shared_ptr<OutgoingArtifactEntry> entry);
    // 404 "artifact-not-found" unless the entry exists and is neither completed nor canceled; then the
    // artifact is queued again with a fresh count of failures.
    void requestArtifactRetry(const QString &sessionId, const QString &artifactId);
    // The artifact's status poll timer, or null.
    QTimer *receiverPollTimer(const QString &key) const { return receiverPollTimers_.value(key); }
    bool isSenderRunning(const QString &sessionId) const { return runningSenders_.contains(sessionId); }

    // ---- Receiving (the controller's artifact routes) --------------------------------------------------

    // Announces an artifact: checks the lease and the record, reserves the media name, advances the record
    // and hands out new upload tokens (or reports the files committed already).
    QCoro::Task<PrepareResponseDto> prepareIncomingArtifact(ArtifactManifestDto manifest, QString pairId,
                                                            QString sessionId, QString leaseToken);
    // Cancels the receiving transfer and removes what it left behind, the record included.
    QCoro::Task<ArtifactTransferCancelResult> cancelIncomingArtifact(QString sessionId, QString artifactId);
    // The session coordinator hears here of an artifact the user canceled, so that its outgoing session
    // stops waiting for it. It is made after the first frame and hands its hook in then.
    void setArtifactHandledHook(std::function<void(const QString &artifactId)> hook) {
        artifactHandledHook_ = std::move(hook);
    }
    // False while no session coordinator has handed in its hook.
    bool markArtifactHandled(const QString &artifactId) const;
    // Marks the entry canceled, drops its upload tokens, stops its body reading and waits for its upload.
    QCoro::Task<> stopIncomingUpload(std::shared_ptr<IncomingArtifactEntry> entry);
    // Deletes what an unfinished entry placed and forgets it (and its reserved media name).
    void removeIncomingEntry(const std::shared_ptr<IncomingArtifactEntry> &entry);

    // ---- Working state (the receive pipeline, the sending side and the routes run on it) -------------

    std::optional<QString> leaseTokenHash(const QString &sessionId) const;
    // Sending leases only.
    std::optional<QString> leaseToken(const QString &sessionId) const;
    TransferEntryTable<IncomingArtifactEntry> &incomingEntries() { return incomingEntries_; }
    TransferEntryTable<OutgoingArtifactEntry> &outgoingEntries() { return outgoingEntries_; }
    QSet<QString> &reservedMediaNames() { return reservedMediaNames_; }
    const QHash<QString, QStringList> &sendQueues() const { return sendQueues_; }
    QSet<QString> &uploadingSessions() { return uploadingSessions_; }
    int &runningUploads() { return runningUploads_; }
    // The lease's expiry timer, or null.
    QTimer *leaseExpiryTimer(const QString &sessionId) const { return leaseExpiryTimers_.value(sessionId); }
    TransferProgressNotifier &progress() { return deps_.progress; }
    RecordsNotifier &records() { return deps_.records; }
    UtcTime now() const { return options_.clock(); }

    // Synchronous: removes every keep-awake reason of the service, stops every timer and request, marks
    // incoming entries canceled and publishes the empty list.
    void dispose();

private:
    // Empty sets and items, created now, no expiry.
    ArtifactTransferLease newLease(const QString &sessionId, const QString &pairedDeviceId,
                                   ArtifactTransferLeaseRole role) const;
    // The trace with the fields the entries (either may be null) and the records store add.
    std::shared_ptr<TransferTrace> openTrace(Json fields, const OutgoingArtifactEntry *out,
                                             const IncomingArtifactEntry *in) const;
    QCoro::Task<> advanceRecordForPrepare(QString sessionId, ArtifactManifestDto manifest);
    QCoro::Task<> teardown(QString sessionId, std::optional<quint64> onlyInstance);
    QCoro::Task<> runSessionSender(QString sessionId, Completer<> run);
    QCoro::Task<> sendArtifactWithRetry(QString sessionId);
    QCoro::Task<> uploadArtifact(std::shared_ptr<OutgoingArtifactEntry> entry);
    QCoro::Task<> uploadArtifactContent(std::shared_ptr<OutgoingArtifactEntry> entry, PeerHttpClient &client,
                                        QString leaseToken, ArtifactContentKind kind, QString path,
                                        ArtifactMediaDto descriptor, QString uploadToken);
    // The request every artifact request starts from: URL, authentication headers, the controller's pin.
    PeerRequest artifactRequest(const OutgoingArtifactEntry &entry, const QString &leaseToken,
                                const QString &suffix) const;
    void scheduleReceiverPoll(const std::shared_ptr<OutgoingArtifactEntry> &entry);
    void stopReceiverPoll(const QString &key);
    // The controller has the artifact: completed, reported, deactivated, its capture-temp files deleted.
    void completeOutgoingEntry(OutgoingArtifactEntry &entry);
    // The controller canceled it: the same end as canceled.
    void cancelOutgoingEntry(OutgoingArtifactEntry &entry);
    void reportStatus(const OutgoingArtifactEntry &entry, ArtifactTransferStatus status, double progress,
                      bool retryAvailable, const std::optional<QString> &code) const;
    void deleteOutgoingFiles(const OutgoingArtifactEntry &entry) const;
    void setKeepAwake(const QString &sessionId, bool active);

    Dependencies deps_;
    Options options_;
    Logger log_{QStringLiteral("ArtifactTransfer")};
    QHash<QString, QTimer *> leaseExpiryTimers_;
    QHash<QString, QTimer *> receiverPollTimers_;
    QHash<QString, QString> leaseTokenHashes_;
    QHash<QString, QString> leaseTokens_;
    QHash<QString, quint64> leaseInstances_;
    quint64 nextLeaseInstance_ = 1;
    TransferEntryTable<IncomingArtifactEntry> incomingEntries_;
    QSet<QString> reservedMediaNames_;
    TransferEntryTable<OutgoingArtifactEntry> outgoingEntries_;
    QHash<QString, QStringList> sendQueues_;
    QSet<QString> runningSenders_;
    QHash<QString, Completer<>> senderRuns_;
    QSet<QString> uploadingSessions_;
    int runningUploads_ = 0;
    bool disposed_ = false;
    bool senderMissingLogged_ = false;
    bool sendingHeld_ = false;
    std::function<void(const QString &)> artifactHandledHook_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A peer's reply to an artifact request that was not a success; the body is kept for its code.
class ArtifactReplyError : public AppError {
public:
    ArtifactReplyError(int status, QByteArray body);
    int status() const { return status_; }
    const QByteArray &body() const { return body_; }

private:
    int status_;
    QByteArray body_;
};

// The stable code of a failed transfer step: a WebcamProtocolError's code, or the text "code" of an error
// reply's JSON object body; else none.
std::optional<QString> transferErrorCode(const std::exception_ptr &error);
