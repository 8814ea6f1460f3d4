// Unpairing: the sessions and transfers this device still has with a peer end before the peer leaves the
// paired list.
#include "webcam/session/unpair_cleanup.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/task_util.h"
#include "net/favorite_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

QCoro::Task<> runUnpairCleanupStep(QString stepName, std::function<QCoro::Task<>()> step) {
    const Logger log(QStringLiteral("WebcamSession"));
    co_await runCleanupStep(log, std::move(stepName), std::move(step));
}

WebcamSessionCoordinator::UnpairSteps WebcamSessionCoordinator::realUnpairSteps() {
    QPointer<WebcamSessionCoordinator> self(this);
    AppContainer *container = &container_;
    UnpairSteps steps;
    steps.incoming = [self](FavoriteDevice favourite) -> QCoro::Task<> {
        if (!self || !self->incoming() || self->incoming()->pairedDeviceId != favourite.id)
            co_return;
        // The controller is not told: it is no longer paired and learns of the end by its reconnect limit.
        const QString reason = QStringLiteral("unpaired");
        const std::optional<QString> noError;
        co_await self->endIncomingSession(false, reason, noError, true);
    };
    steps.outgoing = [self, container](FavoriteDevice favourite) -> QCoro::Task<> {
        if (!self || !self->state().outgoing ||
            self->state().outgoing->device.fingerprint != favourite.fingerprint)
            co_return;
        // No DELETE to a peer being unpaired; it finds out by its own reconnect limit. Its transfers end now.
        const OutgoingSessions::EndOptions options{
            .reason = QStringLiteral("unpaired"), .rescan = true, .sendDelete = false, .dropTransfers = true};
        if (auto *sessions = container->find<OutgoingSessions>())
            co_await sessions->endOutgoingSession(options);
    };
    steps.transfers = [self, container](FavoriteDevice favourite) -> QCoro::Task<> {
        // Without the service there is no transfer to end.
        if (!self)
            co_return;
        if (auto *transfers = container->find<ArtifactTransferService>())
            co_await transfers->cleanupDeviceTransfers(favourite.id);
    };
    return steps;
}

QCoro::Task<> WebcamSessionCoordinator::endSessionsOfUnpairedDevice(FavoriteDevice favourite) {
    QPointer<WebcamSessionCoordinator> self(this);
    const UnpairSteps steps = unpairSteps_;
    // Named locals: g++ 12 mishandles closures built inside a co_await expression.
    const std::function<QCoro::Task<>()> incoming = [steps, favourite] { return steps.incoming(favourite); };
    const std::function<QCoro::Task<>()> outgoing = [steps, favourite] { return steps.outgoing(favourite); };
    const std::function<QCoro::Task<>()> transfers = [steps, favourite] {
        return steps.transfers(favourite);
    };
    const QString incomingName = QStringLiteral("Unpaired incoming webcam session");
    co_await runUnpairCleanupStep(incomingName, incoming);
    if (!self)
        co_return;
    const QString outgoingName = QStringLiteral("Unpaired outgoing webcam session");
    co_await runUnpairCleanupStep(outgoingName, outgoing);
    if (!self)
        co_return;
    const QString transfersName = QStringLiteral("Unpaired artifact transfer");
    co_await runUnpairCleanupStep(transfersName, transfers);
}

QCoro::Task<QList<FavoriteDevice>> unpairDevice(AppContainer &container, FavoriteDevice favourite) {
    WebcamSessionCoordinator &sessions = container.get<WebcamSessionCoordinator>();
    co_await sessions.endSessionsOfUnpairedDevice(favourite);
    co_return co_await container.get<FavoriteDevicesNotifier>().removeFavorite(favourite.fingerprint);
}
