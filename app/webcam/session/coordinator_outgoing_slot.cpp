/*
 * Lets OutgoingSessions keep its session inside the coordinator's state and builds the two
 * together. Reads go straight to that state, and changes go back through updateSessions. A pending
 * start needs a bridge, because the coordinator cancels by completing a Completer while the start
 * listens to a CancelToken. The container makes the sessions on demand, and the server's routes
 * look them up only when a request comes in.
 */
#include "webcam/session/coordinator_outgoing_slot.h"

#include "core/app_container.h"
#include "core/task_util.h"
#include "net/network_log_notifier.h"
#include "net/server_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/records_notifier.h"
#include "webcam/session/controller_routes.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

CoordinatorOutgoingSlot::CoordinatorOutgoingSlot(WebcamSessionCoordinator &coordinator)
    : coordinator_(coordinator) {}

// This is a reference into the coordinator's state, so a caller that needs the session after a
// later publish should copy it.
const std::optional<OutgoingWebcamSession> &CoordinatorOutgoingSlot::outgoingSession() const {
    return coordinator_.state().outgoing;
}

bool CoordinatorOutgoingSlot::otherSessionExists() const {
    return coordinator_.state().incoming || coordinator_.state().local;
}

bool CoordinatorOutgoingSlot::busy() const {
    return coordinator_.isBusy();
}

void CoordinatorOutgoingSlot::setPendingStart(const std::optional<CancelToken> &token) {
    // The flag is cleared before the old Completer is completed. Its forwarder then wakes, sees
    // false and ends without canceling a start that is already over.
    if (pendingActive_) {
        *pendingActive_ = false;
        pendingActive_.reset();
        // Lets the forwarder of the start that ended go.
        if (coordinator_.pendingStartToken)
            coordinator_.pendingStartToken->complete(QString());
    }
    coordinator_.pendingStartToken.reset();
    // An empty token means that no start is pending, so the slot stays cleared.
    if (!token)
        return;
    // The coordinator cancels a pending start by completing its token with the reason.
    Completer<QString> pending;
    coordinator_.pendingStartToken = pending;
    // Each start gets its own flag, so retiring one forwarder leaves the next one active.
    pendingActive_ = std::make_shared<bool>(true);
    // The lambda captures nothing and takes its values as parameters. Those are copied into the
    // coroutine frame, whereas captures would die with the lambda when setPendingStart returns.
    auto forward = [](Completer<QString> pending, CancelToken token,
                      std::shared_ptr<bool> active) -> QCoro::Task<> {
        const QString reason = co_await pending;
        if (*active)
            token.cancel(reason);
    };
    detachTask(forward(pending, *token, pendingActive_), Logger(QStringLiteral("WebcamSession")),
               QStringLiteral("Canceling the pending start"));
}

void CoordinatorOutgoingSlot::publishOutgoing(std::optional<OutgoingWebcamSession> session,
                                              std::optional<std::pair<QString, QString>> lastEnded) {
    // An absent session is passed as an explicit clear, and lastEnded travels in the same update,
    // so the slot and its last ending change together.
    WebcamSessionsState::Changes changes;
    if (session)
        changes.outgoing = std::move(session);
    else
        changes.clearOutgoing = true;
    changes.lastEndedOutgoing = std::move(lastEnded);
    coordinator_.updateSessions(changes);
}

void CoordinatorOutgoingSlot::updateLiveKeepAwake() {
    coordinator_.updateLiveKeepAwake();
}

std::optional<std::pair<QString, QString>> CoordinatorOutgoingSlot::lastEndedOutgoing() const {
    return coordinator_.state().lastEndedOutgoing;
}

void CoordinatorOutgoingSlot::interruptIncomingOnNetworkChange() {
    if (const auto &incoming = coordinator_.state().incoming)
        coordinator_.onIncomingConnectionInterrupted(incoming->sessionId);
}

std::unique_ptr<OutgoingSessions> OutgoingSessions::create(AppContainer &container) {
    // What the sessions use is made first, so the container destroys it after them.
    WebcamRoutes &webcamRoutes = container.get<WebcamRoutes>();
    WebcamSessionCoordinator &coordinator = container.get<WebcamSessionCoordinator>();
    container.get<ArtifactTransferService>();
    container.get<RecordsNotifier>();
    container.get<NetworkLogNotifier>();
    // The sessions and routes keep references to the slot. Moving the unique_ptr into ownedSlot_
    // later does not move the object, so those references stay valid.
    auto slot = std::make_unique<CoordinatorOutgoingSlot>(coordinator);
    auto sessions = std::make_unique<OutgoingSessions>(container, *slot);
    // The limiters belong to WebcamRoutes, so pushes here and requests on the capture side draw on
    // the same allowance.
    sessions->routes_ = std::make_unique<ControllerRoutes>(*sessions, *slot, webcamRoutes.sessionStateLimiter,
                                                           webcamRoutes.candidatesLimiter);
    sessions->ownedSlot_ = std::move(slot);
    return sessions;
}

void installControllerRoutes(AppContainer &container) {
    // The sessions (and with them the media engine) are made by the first request, not by the server's start.
    container.get<ServerNotifier>().extensions().registerControllerSessionRoutes =
        [&container](Router &router) {
            ControllerRoutes::registerControllerSessionRoutes(router, [&container]() -> ControllerRoutes & {
                return container.get<OutgoingSessions>().routes();
            });
        };
}
