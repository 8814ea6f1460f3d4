// The controller side of sessions: construction, requests to the capture device, page operations and
// lifecycle hooks. Opening, states, commands and the end live in outgoing_session_*.cpp.
#include "webcam/session/outgoing_sessions.h"

#include "core/app_container.h"
#include "core/task_util.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"
#include "records/records_notifier.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/protocol_readers.h"
#include "webcam/session/controller_errors.h"
#include "webcam/session/controller_routes.h"
#include "webcam/session/outgoing_session_support.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

namespace outgoing_session {

// Sends the requests of an outgoing session to the capture device and changes the published
// session for page actions and app lifecycle events. requestCapture adds the pairing headers, pins
// the device's fingerprint and turns cancels and unsuccessful replies into exceptions, so its
// callers can take a returned response as a success. Session changes are made by copyWith, which
// builds a new value from the current one, and take effect when the slot publishes it. Pause,
// resume and network changes feed the same interruption and state handling that polling uses.
const Logger &sessionLog() {
    static const Logger log(QStringLiteral("WebcamSession"));
    return log;
}

WebcamProtocolError protocolError(int status, const char *code) {
    return WebcamProtocolError(status, QString::fromLatin1(code));
}

void throwIfCanceled(const CancelToken &cancel) {
    if (cancel.isCanceled())
        throw RequestCanceledError(cancel.reason());
}

void dropTimer(std::unique_ptr<QTimer> &timer) {
    if (!timer)
        return;
    timer->stop();
    // release() leaves the pointer null at once, while Qt deletes the timer later on the event
    // loop. Tests such as the one in armReconnectTimer thus see no timer right after the drop.
    timer.release()->deleteLater();
}

std::unique_ptr<QTimer> makeTimer(std::chrono::milliseconds interval, bool singleShot) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(singleShot);
    timer->setInterval(interval);
    return timer;
}

} // namespace outgoing_session

using namespace outgoing_session;

OutgoingSessionRuntime::OutgoingSessionRuntime() = default;
OutgoingSessionRuntime::~OutgoingSessionRuntime() = default;

// An unset field in changes keeps the current value. The runtime pointer is copied, not the
// runtime, so old and new copies share the timers and handled ids, and a change there needs no
// publish.
OutgoingWebcamSession OutgoingWebcamSession::copyWith(const Changes &changes) const {
    OutgoingWebcamSession next = *this;
    if (changes.remoteState)
        next.remoteState = *changes.remoteState;
    if (changes.phase)
        next.phase = *changes.phase;
    if (changes.connected)
        next.connected = *changes.connected;
    if (changes.starting)
        next.starting = *changes.starting;
    if (changes.pendingArtifactIds)
        next.pendingArtifactIds = *changes.pendingArtifactIds;
    // Removing the opened artifact needs its own flag because an unset optional already means no
    // change. The flag wins if both are given.
    if (changes.clearOpenedArtifactId)
        next.openedArtifactId.reset();
    else if (changes.openedArtifactId)
        next.openedArtifactId = changes.openedArtifactId;
    if (changes.previewMirrored)
        next.previewMirrored = *changes.previewMirrored;
    if (changes.lastRevision)
        next.lastRevision = *changes.lastRevision;
    if (changes.cameras)
        next.cameras = *changes.cameras;
    return next;
}

OutgoingSessions::OutgoingSessions(AppContainer &container, OutgoingSlotHost &slot, QObject *parent)
    : QObject(parent), container_(container), slot_(slot) {}

OutgoingSessions::~OutgoingSessions() {
    dispose();
}

QString OutgoingSessions::candidatesPath(const QString &sessionId) {
    return sessionPath(sessionId) + QStringLiteral("/candidates");
}
QString OutgoingSessions::commandsPath(const QString &sessionId) {
    return sessionPath(sessionId) + QStringLiteral("/commands");
}

PeerHttpClient &OutgoingSessions::quickClient() const {
    return container_.get<PeerHttpClients>().quickClient();
}
PeerHttpClient &OutgoingSessions::longClient() const {
    return container_.get<PeerHttpClients>().longClient();
}

bool OutgoingSessions::holds(const QString &sessionId) const {
    const auto &session = slot_.outgoingSession();
    return session && session->sessionId == sessionId;
}

// The changes are applied to the slot's value of this moment, not to a copy taken before an await,
// so what was published meanwhile is kept. For a session that is no longer in the slot nothing
// happens.
void OutgoingSessions::update(const QString &sessionId, const OutgoingWebcamSession::Changes &changes) {
    if (holds(sessionId))
        slot_.publishOutgoing(slot_.outgoingSession()->copyWith(changes));
}

void OutgoingSessions::startTask(QCoro::Task<> task, const QString &what) {
    detachTask(std::move(task), sessionLog(), what);
}

ArtifactTransferService &OutgoingSessions::transfers() const {
    return container_.get<ArtifactTransferService>();
}

QCoro::Task<ArtifactTransferCancelResult> OutgoingSessions::cancelReceivedArtifact(QString sessionId,
                                                                                   QString artifactId) {
    co_return co_await transfers().cancelIncomingArtifact(sessionId, artifactId);
}

// ---- Requests ---------------------------------------------------------------------------------------------

QCoro::Task<PeerResponse> OutgoingSessions::requestCapture(PeerHttpClient &client, Device device,
                                                           QString pairId, CaptureRequest capture) {
    // These refer into the by-value parameter, which lives in the coroutine frame, so they stay
    // valid across the await below.
    const std::optional<Json> &body = capture.body;
    const std::optional<CancelToken> &cancel = capture.cancel;
    PeerRequest request;
    request.method = capture.method;
    request.url = deviceUrl(capture.path, device);
    request.headers = peerRequestHeaders(pairId, capture.bearer,
                                         container_.get<SecurityContextNotifier>().state().certificateHash);
    if (body) {
        request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        request.body = encodeProtocolJson(*body);
    }
    // The session talks only to the paired device, whatever else answers at its address.
    request.expectedFingerprint = device.fingerprint;
    if (cancel) {
        throwIfCanceled(*cancel);
        request.cancel = cancel->completer();
    }
    PeerResponse response;
    try {
        response = co_await client.send(std::move(request));
    } catch (const PeerRequestError &failure) {
        // A canceled request becomes RequestCanceledError only if the caller's own token was
        // canceled; other failures, including a cancel from elsewhere, pass on unchanged.
        if (failure.kind() == PeerRequestError::Kind::Canceled && cancel && cancel->isCanceled())
            throw RequestCanceledError(cancel->reason());
        throw;
    }
    // Returning means success: 200 and 204 pass, while 199, 304 and 404 throw. The error takes the
    // whole response with it for the caller to examine.
    if (response.status < 200 || response.status > 299)
        throw PeerReplyError(std::move(response));
    co_return response;
}

QCoro::Task<> OutgoingSessions::deleteRemoteSession(Device device, QString pairId, QString sessionId,
                                                    QString token, std::chrono::milliseconds limit,
                                                    QString timeoutReason) {
    CancelToken cancel;
    // When the limit runs out, the token is canceled with timeoutReason, the request throws and
    // the catch below ends the wait. The caller gets no sign of whether the device carried out the
    // delete.
    CancelTimer timer(cancel, limit, timeoutReason);
    try {
        const CaptureRequest request{"DELETE", sessionPath(sessionId), std::nullopt, token, cancel};
        co_await requestCapture(longClient(), device, pairId, request);
    } catch (...) {
        // The local end never waits on the remote one.
    }
    timer.stop();
}
// ---- Page operations --------------------------------------------------------------------------------------

void OutgoingSessions::openArtifact(const std::optional<QString> &artifactId) {
    const auto &session = slot_.outgoingSession();
    if (!session)
        return;
    if (artifactId && !session->pendingArtifactIds.contains(*artifactId))
        throw protocolError(404, "artifact-not-found");
    // This also covers closing when nothing is open, since two empty optionals compare equal.
    if (artifactId == session->openedArtifactId)
        return;
    slot_.publishOutgoing(artifactId ? session->copyWith({.openedArtifactId = artifactId})
                                     : session->copyWith({.clearOpenedArtifactId = true}));
}

void OutgoingSessions::setPreviewMirrored(bool mirrored) {
    const auto &session = slot_.outgoingSession();
    if (session && session->previewMirrored != mirrored)
        slot_.publishOutgoing(session->copyWith({.previewMirrored = mirrored}));
}

QCoro::Task<ArtifactTransferCancelResult> OutgoingSessions::cancelOutgoingArtifact(QString artifactId) {
    const auto &session = slot_.outgoingSession();
    if (!session || !session->pendingArtifactIds.contains(artifactId))
        co_return ArtifactTransferCancelResult::notActive;
    const ArtifactTransferCancelResult outcome =
        co_await cancelReceivedArtifact(session->sessionId, artifactId);
    // Other outcomes, such as alreadyComplete, leave the artifact in the pending list, so the page
    // can still open it.
    if (outcome == ArtifactTransferCancelResult::canceled ||
        outcome == ArtifactTransferCancelResult::alreadyCanceled)
        markArtifactHandled(artifactId);
    co_return outcome;
}

// ---- Lifecycle hooks --------------------------------------------------------------------------------------

void OutgoingSessions::interruptOutgoingOnPause() {
    // A pause is treated like a lost connection: a live session goes to reconnecting and its
    // reconnect limit starts to run, until a state or connection after the resume calls it off.
    if (const auto &session = slot_.outgoingSession())
        onOutgoingConnectionInterrupted(session->sessionId);
}

QCoro::Task<> OutgoingSessions::resumeSessionsOnForeground() {
    // The lambda captures nothing because captures die with the closure, which is gone once the
    // enclosing function returns, while parameters live in the coroutine's own frame.
    auto refresh = [](RecordsNotifier &records) -> QCoro::Task<> {
        try {
            co_await records.refreshRecordAvailability();
        } catch (...) {
            sessionLog().warning(QStringLiteral("Record availability refresh failed"));
        }
    };
    // Started without waiting, so records are refreshed even when there is no session, and a slow
    // refresh does not hold up the state request.
    startTask(refresh(container_.get<RecordsNotifier>()), QStringLiteral("Record availability refresh"));
    const auto &current = slot_.outgoingSession();
    if (!current)
        co_return;
    const OutgoingWebcamSession session = *current;
    QPointer<OutgoingSessions> self(this);
    bool failed = false;
    try {
        const CaptureRequest request{"GET", sessionPath(session.sessionId), std::nullopt,
                                     session.sessionToken, std::nullopt};
        const PeerResponse reply =
            co_await requestCapture(longClient(), session.device, session.pairId, request);
        // This request does not look at statePollInFlight_ and may overlap a poll. The revision
        // test in applyRemoteSessionState refuses a reply that arrives late with an older state.
        if (self)
            applyRemoteSessionState(parseSessionState(decodeProtocolJson(reply.body)));
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        onOutgoingConnectionInterrupted(session.sessionId);
}

void OutgoingSessions::interruptSessionsOnNetworkChange() {
    if (const auto &session = slot_.outgoingSession())
        onOutgoingConnectionInterrupted(session->sessionId);
    // Runs even without an outgoing session, because the incoming one has to react to the network
    // change as well.
    slot_.interruptIncomingOnNetworkChange();
}
