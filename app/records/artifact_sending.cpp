// The capture device's side of a transfer: each session's sender sends its staged artifacts one after
// another to the controller (prepare, poster, media), retries a failed attempt twice and then polls the
// controller until its user asks for a retry.

#include "core/task_util.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/transfer_progress_notifier.h"
#include "records/transfer_stage_profile.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/protocol/webcam_protocol_error.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// Errors built here are raised on this device, yet they carry an HTTP-like status and a code just
// as a peer's reply does. transferErrorCode hands that code back unchanged, so both kinds meet the
// same retry rules.
WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

QString artifactPath(const QString &sessionId, const QString &artifactId) {
    return QStringLiteral("/orvane/remote/webcam/controller-sessions/") + sessionId +
           QStringLiteral("/artifacts/") + artifactId;
}

// A reply outside 2xx is a failure carrying its body; a 2xx body must be a JSON object.
Json replyJson(const PeerResponse &response) {
    if (response.status < 200 || response.status > 299)
        throw ArtifactReplyError(response.status, response.body);
    // An empty or malformed 2xx body makes the parse throw, so it ends as a failed attempt just as
    // an error status does.
    return Json::parse(response.body.toStdString());
}

// Default pause before an automatic retry. The lambda holds a copy of the completer, and copies
// share one state, so completing the copy wakes the coroutine that awaits the original.
QCoro::Task<> timerWait(std::chrono::milliseconds delay) {
    Completer<> done;
    QTimer::singleShot(delay, [done]() mutable { done.complete(); });
    co_await done;
}

// With profiling, each chunk's read time and size go into the upload's profile.
class CountedFileBody : public PeerBodySource {
public:
    CountedFileBody(std::shared_ptr<PeerBodySource> inner, std::shared_ptr<TransferStageProfile> profile)
        : inner_(std::move(inner)), profile_(std::move(profile)) {}
    qint64 size() const override { return inner_->size(); }
    QByteArray read(qint64 maxBytes) override {
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes = inner_->read(maxBytes);
        // Nanoseconds become microseconds here: a read of 2,500,000 ns is added as 2500. The chunk
        // size below is what was really read, which may be less than maxBytes.
        profile_->bodyWait.add(timer.nsecsElapsed() / 1000);
        profile_->bodyChunks.add(bytes.size());
        return bytes;
    }

private:
    std::shared_ptr<PeerBodySource> inner_;
    std::shared_ptr<TransferStageProfile> profile_;
};

std::shared_ptr<PeerBodySource> countedFileStream(std::shared_ptr<PeerBodySource> stream,
                                                  const std::shared_ptr<TransferStageProfile> &profile) {
    // Without profiling the stream is passed through unwrapped, so an ordinary upload pays nothing
    // for the measuring.
    if (!profile->profiling)
        return stream;
    return std::make_shared<CountedFileBody>(std::move(stream), profile);
}

} // namespace

ArtifactReplyError::ArtifactReplyError(int status, QByteArray body)
    : AppError(QStringLiteral("The peer answered %1").arg(status)), status_(status), body_(std::move(body)) {}

// Finds the stable code that the retry rules and traces use. A local protocol error has one, a
// peer's reply has one if its body is a JSON object with a string under "code", and anything else
// yields nullopt. The pointer must not be null, since rethrowing a null exception_ptr is
// undefined.
std::optional<QString> transferErrorCode(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const WebcamProtocolError &e) {
        return e.code();
    } catch (const ArtifactReplyError &e) {
        // Parsing with exceptions turned off: a body that is not JSON gives a discarded value,
        // which fails is_object() and falls through to nullopt.
        const Json body = Json::parse(e.body().toStdString(), nullptr, false);
        if (body.is_object()) {
            const auto code = body.find("code");
            if (code != body.end() && code->is_string())
                return QString::fromStdString(code->get<std::string>());
        }
    } catch (...) {
    }
    return std::nullopt;
}

void ArtifactTransferService::startSessionSender(const QString &sessionId) {
    if (sendingHeld_)
        return;
    // Nothing is taken from the queue here, so artifacts stay in line for a later call. The flag
    // keeps the log to one line however often this is called.
    if (!deps_.peers || !deps_.identity) {
        if (!senderMissingLogged_) {
            senderMissingLogged_ = true;
            log_.info(QStringLiteral("No peer clients for sending artifacts; staged artifacts stay queued"));
        }
        return;
    }
    // At most one sender runs per session, which is what makes its artifacts go one after another.
    // A call made while one runs can be dropped, because that sender reads the queue again before
    // it ends.
    if (disposed_ || runningSenders_.contains(sessionId))
        return;
    // Both marks must be in place before the coroutine is created: a QCoro task runs at once up to
    // its first suspension, and it can even finish there and remove them again.
    runningSenders_.insert(sessionId);
    Completer<> run;
    senderRuns_.insert(sessionId, run);
    detachTask(runSessionSender(sessionId, run), log_, QStringLiteral("Sending artifacts"));
}

// Wraps one sender run with its bookkeeping. The failure is kept rather than rethrown, so that the
// run is completed on every path; teardown waits on it and would hang otherwise.
QCoro::Task<> ArtifactTransferService::runSessionSender(QString sessionId, Completer<> run) {
    std::weak_ptr<bool> alive = alive_;
    std::exception_ptr failure;
    try {
        co_await sendArtifactWithRetry(sessionId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.expired()) {
        // The map may by now hold a newer run for this session, and removing that one would leave
        // a teardown with nothing to wait for. sameAs limits the removal to this run.
        if (senderRuns_.contains(sessionId) && senderRuns_.value(sessionId).sameAs(run))
            senderRuns_.remove(sessionId);
        runningSenders_.remove(sessionId);
    }
    run.complete();
    if (failure)
        log_.log(LogLevel::Info, QStringLiteral("The sender of a session stopped"), errorText(failure));
    // A thrown lease error ends the loop with the rest still queued, and an id can also be added
    // just as the loop ends. Starting again picks these up; each run takes at least one id off the
    // queue, so it comes to an end.
    if (!alive.expired() && !sendQueues_.value(sessionId).isEmpty())
        startSessionSender(sessionId);
}

// Takes ids off the session's queue until it is empty. An ordinary failure is handled inside the
// loop and the next artifact follows; a missing or expired lease is thrown and stops the whole
// run.
QCoro::Task<> ArtifactTransferService::sendArtifactWithRetry(QString sessionId) {
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        // Looked up again on each round, because the queue can be changed or removed during the
        // awaits below and an iterator kept across them could dangle.
        const auto queue = sendQueues_.find(sessionId);
        if (queue == sendQueues_.end() || queue->isEmpty())
            co_return;
        const QString artifactId = queue->takeFirst();
        const std::shared_ptr<OutgoingArtifactEntry> entry =
            outgoingEntries_.find(compositeKey(sessionId, artifactId));
        // The queue holds ids, not entries, so an id may have outlived its entry or name one that
        // was finished or canceled meanwhile. Such ids are simply dropped.
        if (!entry || entry->completed || entry->canceled)
            continue;

        // Unlike failures, attempts is not reset by a requested retry. After three failed tries
        // and a retry request, the trace shows attempt 4 while the log warning below counts from 1
        // again.
        ++entry->attempts;
        Json fields = Json::object();
        fields["scope"] = "attempt";
        fields["session"] = sessionId.toStdString();
        fields["artifact"] = artifactId.toStdString();
        fields["direction"] = "send";
        fields["attempt"] = entry->attempts;
        const std::shared_ptr<TransferTrace> trace = startTransferTrace(fields);
        trace->emitEvent(entry->attempts == 1 ? QStringLiteral("starting") : QStringLiteral("retry-started"),
                         Json::object());

        // The exception is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the retry below has to wait.
        std::exception_ptr failure;
        try {
            co_await uploadArtifact(entry);
        } catch (...) {
            failure = std::current_exception();
        }
        // The service can be destroyed during the await. This frame outlives it, so the weak
        // pointer is checked before a member is touched; uploadArtifact also returns quietly in
        // that case, which must not count as success.
        if (alive.expired())
            co_return;
        if (!failure) {
            trace->finish(QStringLiteral("completed"), Json{{"receiverAcknowledged", true}});
            continue;
        }
        const std::optional<QString> code = transferErrorCode(failure);
        // A failed upload may belong to an entry that was settled in the meantime: a poll already
        // in flight can find it complete, or a cancel can abort the request. The trace then tells
        // that outcome instead of a failure.
        const QString outcome = entry->completed  ? QStringLiteral("completed")
                                : entry->canceled ? QStringLiteral("canceled")
                                                  : QStringLiteral("failed");
        trace->finish(outcome, Json{{"reason", code.value_or(errorTypeName(failure)).toStdString()}});
        log_.warning(QStringLiteral("Sending artifact ") + artifactId + QStringLiteral(" failed (attempt ") +
                         QString::number(entry->failures + 1) + QLatin1Char(')'),
                     errorText(failure));
        // Whoever settled the entry has already reported its status, so neither the failure count
        // nor the status may be touched here.
        if (entry->canceled || entry->completed)
            continue;

        ++entry->failures;
        const std::optional<ArtifactTransferLease> lease = leaseFor(sessionId);
        if (!lease)
            throw protocolError(404, "session-not-found");
        if (isLeaseExpired(*lease))
            throw protocolError(401, "transfer-expired");
        // Comparing an empty optional with a string gives false, so a failure without a code
        // counts as retryable. This one code rules out both the automatic retry and the poll.
        const bool invalid = code == QStringLiteral("invalid-media");
        // failures was raised just above. With a limit of 2, the first and second failure queue
        // the artifact again (1 <= 2, 2 <= 2), and the third (3 <= 2 is false) is set to failed
        // and goes to the poll.
        const bool retry = !invalid && entry->failures <= maxAutomaticFailures;
        const bool retryAvailable = !invalid;
        const ArtifactTransferStatus status =
            retry ? ArtifactTransferStatus::awaitingTransfer : ArtifactTransferStatus::failed;
        const QString reported = code.value_or(QStringLiteral("artifact-not-ready"));
        setTransferStatus(sessionId, artifactId, retryAvailable, status, reported);
        reportStatus(*entry, status, entry->progress, retryAvailable, reported);
        if (retry) {
            // The wait happens inside the sender's loop, so the session's other artifacts pause
            // too. The function is held in the frame so that it stays valid for the whole await.
            const auto wait = options_.wait ? options_.wait : &timerWait;
            co_await wait(retryDelay);
            if (alive.expired())
                co_return;
            // Torn down or ended while waiting: nothing to queue.
            if (entry->canceled || entry->completed ||
                outgoingEntries_.find(compositeKey(sessionId, artifactId)) != entry)
                continue;
            // The retried artifact goes to the back: with A and B queued, a failing A leaves the
            // queue as B, A. The contains check guards against an id that a retry request added
            // during the wait.
            QStringList &again = sendQueues_[sessionId];
            if (!again.contains(artifactId))
                again.append(artifactId);
        } else if (retryAvailable) {
            // The sender doesn't wait for this artifact any longer. It goes on with the next one,
            // and the poll puts the id back in the queue when the controller asks for it.
            scheduleReceiverPoll(entry);
        }
    }
}

// Builds what the prepare, content and poll requests have in common; an empty suffix addresses the
// artifact itself. deps_.peers and deps_.identity must be set, which startSessionSender and
// awaitReceiverState check before they get here.
PeerRequest ArtifactTransferService::artifactRequest(const OutgoingArtifactEntry &entry,
                                                     const QString &leaseToken, const QString &suffix) const {
    const Device &controller = entry.controller;
    // Every request pins the controller's certificate afresh: a pin lasts only two minutes.
    pinPeerCertificate(*deps_.peers->fingerprints(), controller);
    PeerRequest request;
    request.url = deviceUrl(artifactPath(entry.sessionId, entry.manifest.artifactId) + suffix, controller);
    request.headers =
        artifactRequestHeaders(entry.pairId, leaseToken, deps_.identity->state().certificateHash);
    request.expectedFingerprint = controller.fingerprint;
    // All requests of an entry share this token, so completing it once cancels whichever of them
    // is under way.
    request.cancel = entry.cancelToken;
    return request;
}

QCoro::Task<> ArtifactTransferService::uploadArtifact(std::shared_ptr<OutgoingArtifactEntry> entry) {
    std::weak_ptr<bool> alive = alive_;
    const QString sessionId = entry->sessionId;
    const QString artifactId = entry->manifest.artifactId;
    // The plain token exists just for leases opened by openSendingLease, and teardown removes it.
    // Its absence therefore means that the session has ended.
    const std::optional<QString> token = leaseToken(sessionId);
    if (!token)
        throw protocolError(401, "transfer-expired");

    reportStatus(*entry, ArtifactTransferStatus::transferring, entry->progress, false, std::nullopt);
    setTransferStatus(sessionId, artifactId, false, ArtifactTransferStatus::transferring);

    PeerRequest prepare = artifactRequest(*entry, *token, QStringLiteral("/prepare"));
    prepare.method = "POST";
    prepare.headers.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")});
    prepare.body = QByteArray::fromStdString(encodeArtifactManifest(entry->manifest).dump());
    PeerHttpClient &client = deps_.peers->uploadClient();
    const PeerResponse response = co_await client.send(std::move(prepare));
    if (alive.expired())
        co_return;
    const PrepareResponseDto reply = parsePrepareResponse(replyJson(response));
    // The reply must name the artifact that was asked about; otherwise the upload tokens in it
    // could belong to another one.
    if (reply.artifactId != artifactId)
        throw protocolError(400, "invalid-artifact-manifest");

    // Media that the controller already has is not sent again. This covers a retry after an upload
    // that arrived but whose answer was lost: the code goes straight to completion.
    if (!reply.media.committed) {
        // The poster goes first and is sent when the controller gave a token for it and this side
        // has both the file and its description. If one of these is lacking, the media follows
        // directly.
        if (reply.poster && reply.poster->uploadToken && entry->posterPath && entry->manifest.poster) {
            try {
                co_await uploadArtifactContent(entry, client, *token, ArtifactContentKind::poster,
                                               *entry->posterPath, *entry->manifest.poster,
                                               *reply.poster->uploadToken);
            } catch (...) {
                // Without its poster the video is still worth having.
            }
            if (alive.expired())
                co_return;
        }
        co_await uploadArtifactContent(entry, client, *token, ArtifactContentKind::media, entry->mediaPath,
                                       entry->manifest.media, *reply.media.uploadToken);
        if (alive.expired())
            co_return;
    }
    completeOutgoingEntry(*entry);
}

QCoro::Task<> ArtifactTransferService::uploadArtifactContent(std::shared_ptr<OutgoingArtifactEntry> entry,
                                                             PeerHttpClient &client, QString leaseToken,
                                                             ArtifactContentKind kind, QString path,
                                                             ArtifactMediaDto descriptor,
                                                             QString uploadToken) {
    std::weak_ptr<bool> alive = alive_;
    const bool media = kind == ArtifactContentKind::media;
    // Poster and media share this counter: if both are sent, the first attempt uses 1 and 2, and a
    // retry of both continues with 3 and 4.
    ++entry->contentAttempts;
    Json fields = Json::object();
    fields["scope"] = "content";
    fields["session"] = entry->sessionId.toStdString();
    fields["artifact"] = entry->manifest.artifactId.toStdString();
    fields["role"] = "capture";
    fields["direction"] = "send";
    fields["content"] = enumName(kind).toStdString();
    fields["attempt"] = entry->contentAttempts;
    fields["expectedBytes"] = descriptor.sizeBytes;
    const std::shared_ptr<TransferTrace> trace = startTransferTrace(fields);
    auto profile = std::make_shared<TransferStageProfile>(options_.profiling);
    QElapsedTimer elapsed;
    elapsed.start();
    // Shared with the progress callback, which the client may call after this frame is gone.
    struct Sending {
        qint64 sentBytes = 0;
        std::optional<qint64> lastByteAtMs;
    };
    auto sending = std::make_shared<Sending>();
    trace->emitEvent(QStringLiteral("started"), Json::object());

    std::exception_ptr failure;
    try {
        enterStage(*profile, QStringLiteral("source-stat"));
        const QFileInfo source(path);
        // The file is checked against the size promised in the manifest before a byte is sent. A
        // file that vanished or changed size fails here, and the failure takes the normal retry
        // path.
        if (!source.isFile() || source.size() != descriptor.sizeBytes)
            throw protocolError(422, "artifact-size-mismatch");

        enterStage(*profile, QStringLiteral("upload-and-receiver"));
        PeerRequest request = artifactRequest(*entry, leaseToken, QLatin1Char('/') + enumName(kind));
        request.method = "POST";
        request.headers.append({QByteArrayLiteral("x-webcam-upload-token"), uploadToken.toUtf8()});
        request.headers.append({QByteArrayLiteral("content-type"), descriptor.contentType.toUtf8()});
        // A body can be read through once, so each attempt opens the file anew.
        request.bodySource = countedFileStream(openPeerFileBody(path), profile);
        std::weak_ptr<bool> weak = alive_;
        // Trace, profile, entry and byte counts are held by shared pointers, so the first part
        // works even after the service is gone. Copying the elapsed timer keeps its start point,
        // so both copies measure the same span.
        request.onBodyProgress = [this, weak, entry, trace, profile, sending, elapsed, media](qint64 sent,
                                                                                              qint64 total) {
            sending->sentBytes = sent;
            // Records the first moment at which all bytes were handed over; later calls with the
            // same count leave it alone.
            if (total > 0 && sent == total && !sending->lastByteAtMs)
                sending->lastByteAtMs = elapsed.elapsed();
            if (profile->profiling && elapsed.elapsed() - profile->lastProfileEventMs >= profileIntervalMs) {
                profile->lastProfileEventMs = elapsed.elapsed();
                trace->emitEvent(QStringLiteral("profile"),
                                 Json{{"sentBytes", sent}, {"stages", stageProfileSnapshot(*profile)}});
            }
            // A poster doesn't move the artifact's progress. From here on the callback uses the
            // service, so the weak pointer has to be checked first.
            if (!media || total <= 0 || weak.expired() || entry->canceled)
                return;
            const UtcTime at = now();
            // Updates are spaced by progressIntervalUs, but the last one passes regardless, so the
            // progress doesn't stop just short of the end.
            if (sent != total && at.micros() - entry->lastProgressAt.micros() < progressIntervalUs)
                return;
            entry->lastProgressAt = at;
            // Sending 2,500,000 of 10,000,000 bytes gives 0.25. total is above zero here, since
            // the check above has returned otherwise.
            entry->progress = std::clamp(double(sent) / double(total), 0.0, 1.0);
            reportArtifactProgress(entry->sessionId, entry->manifest.artifactId, entry->progress);
            reportStatus(*entry, ArtifactTransferStatus::transferring, entry->progress, false, std::nullopt);
        };
        const PeerResponse response = co_await client.send(std::move(request));
        if (alive.expired())
            co_return;
        const TransferStatusDto status = parseTransferStatus(replyJson(response));
        // For media, an accepted request is not enough: the controller must call the artifact
        // complete. A poster passes with any status that can be parsed, because the artifact is
        // still unfinished then.
        if (media && status.status != QStringLiteral("complete"))
            throw protocolError(409, "artifact-not-ready");
        Json done{{"sentBytes", sending->sentBytes}, {"receiverAcknowledged", true}};
        // Tells the controller's own processing time apart from the sending: last byte at 12,000
        // ms and reply at 12,350 ms gives 350.
        if (sending->lastByteAtMs)
            done["afterSendCallbackMs"] = elapsed.elapsed() - *sending->lastByteAtMs;
        if (profile->profiling)
            done["stages"] = stageProfileSnapshot(*profile);
        trace->finish(QStringLiteral("completed"), done);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || alive.expired())
        co_return;
    const bool canceled = entry->canceled || entry->cancelToken.isCompleted();
    Json extra{{"sentBytes", sending->sentBytes},
               {"reason", transferErrorCode(failure).value_or(errorTypeName(failure)).toStdString()}};
    if (profile->profiling)
        extra["stages"] = stageProfileSnapshot(*profile);
    trace->finish(canceled ? QStringLiteral("canceled") : QStringLiteral("failed"), extra);
    // Rethrown after the trace is closed. uploadArtifact ignores it for a poster, and for media it
    // reaches sendArtifactWithRetry, which decides about a retry.
    std::rethrow_exception(failure);
}

// Reached from a finished upload and from a poll that finds the artifact complete. Callers hold
// the entry by shared pointer, so the reference stays valid even if a listener drops it from the
// map.
void ArtifactTransferService::completeOutgoingEntry(OutgoingArtifactEntry &entry) {
    const QString sessionId = entry.sessionId;
    const QString artifactId = entry.manifest.artifactId;
    // Set before anything is reported, so that a sender or poll running at the same time sees the
    // entry as settled and leaves it alone.
    entry.completed = true;
    stopReceiverPoll(compositeKey(sessionId, artifactId));
    entry.progress = 1;
    setTransferStatus(sessionId, artifactId, false, ArtifactTransferStatus::complete, std::nullopt, 1.0);
    reportStatus(entry, ArtifactTransferStatus::complete, 1, false, std::nullopt);
    deactivateLeaseArtifact(sessionId, artifactId);
    deleteOutgoingFiles(entry);
}

void ArtifactTransferService::cancelOutgoingEntry(OutgoingArtifactEntry &entry) {
    const QString sessionId = entry.sessionId;
    const QString artifactId = entry.manifest.artifactId;
    // The flag comes before the token: whatever the token wakes looks at canceled to tell a cancel
    // from a failure, and would otherwise count a failed attempt.
    entry.canceled = true;
    entry.cancelToken.complete();
    stopReceiverPoll(compositeKey(sessionId, artifactId));
    if (const auto queue = sendQueues_.find(sessionId); queue != sendQueues_.end())
        queue->removeAll(artifactId);
    setTransferStatus(sessionId, artifactId, false, ArtifactTransferStatus::canceled);
    reportStatus(entry, ArtifactTransferStatus::canceled, entry.progress, false, std::nullopt);
    deactivateLeaseArtifact(sessionId, artifactId);
    deleteOutgoingFiles(entry);
}

// The callback belongs to the caller, and its exceptions stop here. Thrown further, they would
// turn a good upload into a failed one or break off the cleanup that follows a report.
void ArtifactTransferService::reportStatus(const OutgoingArtifactEntry &entry, ArtifactTransferStatus status,
                                           double progress, bool retryAvailable,
                                           const std::optional<QString> &code) const {
    if (!entry.statusCallback)
        return;
    try {
        entry.statusCallback(status, progress, retryAvailable, code);
    } catch (...) {
        log_.warning(QStringLiteral("Reporting a transfer's status failed"),
                     errorText(std::current_exception()));
    }
}

// ---- Receiver poll ------------------------------------------------------------------------------------

void ArtifactTransferService::scheduleReceiverPoll(const std::shared_ptr<OutgoingArtifactEntry> &entry) {
    const QString key = compositeKey(entry->sessionId, entry->manifest.artifactId);
    // One timer per artifact, or repeated failures would multiply the requests. The first question
    // is asked after a full interval, not at once.
    if (disposed_ || receiverPollTimers_.contains(key))
        return;
    auto *timer = new QTimer(this);
    timer->setInterval(receiverPollInterval);
    connect(timer, &QTimer::timeout, this, [this, entry] {
        detachTask(awaitReceiverState(entry), log_, QStringLiteral("Polling an artifact's status"));
    });
    receiverPollTimers_.insert(key, timer);
    timer->start();
}

void ArtifactTransferService::stopReceiverPoll(const QString &key) {
    if (QTimer *timer = receiverPollTimers_.take(key)) {
        timer->stop();
        // The poll runs inside the timer's own timeout handler and may stop itself there, so the
        // timer must not be deleted directly.
        timer->deleteLater();
    }
}

// One tick of the poll. It asks the controller for the artifact's status and acts on three
// answers: retry, complete or canceled. Any other answer, such as a failure still awaiting its
// user, leaves the timer running.
QCoro::Task<> ArtifactTransferService::awaitReceiverState(std::shared_ptr<OutgoingArtifactEntry> entry) {
    std::weak_ptr<bool> alive = alive_;
    const QString sessionId = entry->sessionId;
    const QString artifactId = entry->manifest.artifactId;
    const QString key = compositeKey(sessionId, artifactId);
    // Run before and after the request, since the entry can be settled, replaced or lose its lease
    // in between. Comparing the pointer also catches a new entry staged under the same key.
    const auto stillPolled = [&] {
        const std::optional<ArtifactTransferLease> lease = leaseFor(sessionId);
        return !entry->completed && !entry->canceled && outgoingEntries_.find(key) == entry && lease &&
               !isLeaseExpired(*lease);
    };
    if (!stillPolled()) {
        stopReceiverPoll(key);
        co_return;
    }
    // A reply may take longer than the interval. The tick is then skipped, so requests for one
    // artifact don't pile up.
    if (entry->pollInFlight)
        co_return;
    const std::optional<QString> token = leaseToken(sessionId);
    if (!token || !deps_.peers || !deps_.identity) {
        stopReceiverPoll(key);
        co_return;
    }
    entry->pollInFlight = true;
    std::optional<TransferStatusDto> status;
    try {
        PeerRequest request = artifactRequest(*entry, *token, QString());
        const PeerResponse response = co_await deps_.peers->longClient().send(std::move(request));
        if (alive.expired())
            co_return;
        status = parseTransferStatus(replyJson(response));
    } catch (...) {
        // The next tick asks again.
    }
    if (alive.expired())
        co_return;
    entry->pollInFlight = false;
    if (!status || !stillPolled())
        co_return;
    // Failed with a retry available means that the controller's user hasn't decided yet;
    // awaitingTransfer with a retry available is the request to send again.
    if (status->status == QStringLiteral("awaitingTransfer") && status->retryAvailable) {
        requestArtifactRetry(sessionId, artifactId);
    } else if (status->status == QStringLiteral("complete")) {
        // Received after all (an answer lost on the way): finished as a successful upload is.
        completeOutgoingEntry(*entry);
    } else if (status->status == QStringLiteral("canceled")) {
        cancelOutgoingEntry(*entry);
    }
}

// Puts a failed artifact back in line. It throws for an unknown or settled entry, because there is
// nothing left to send.
void ArtifactTransferService::requestArtifactRetry(const QString &sessionId, const QString &artifactId) {
    const QString key = compositeKey(sessionId, artifactId);
    const std::shared_ptr<OutgoingArtifactEntry> entry = outgoingEntries_.find(key);
    if (!entry || entry->completed || entry->canceled)
        throw protocolError(404, "artifact-not-found");
    Json fields = Json::object();
    fields["scope"] = "artifact";
    fields["session"] = sessionId.toStdString();
    fields["artifact"] = artifactId.toStdString();
    fields["direction"] = "send";
    startTransferTrace(fields)->emitEvent(QStringLiteral("retry-requested"), Json::object());
    // A requested retry gets the full number of automatic retries again.
    entry->failures = 0;
    stopReceiverPoll(key);
    QStringList &queue = sendQueues_[sessionId];
    if (!queue.contains(artifactId))
        queue.append(artifactId);
    // Does nothing if a sender is already running; that one finds the id in the queue on a later
    // round.
    startSessionSender(sessionId);
}
