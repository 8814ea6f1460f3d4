/*
 * Gives the discovery and transfer services callbacks into the sessions, so they can reach them
 * without owning them. Both callbacks look up their target on each call and do nothing useful once
 * it is gone.
 */
#include "webcam/session/coordinator_wiring.h"

#include "core/app_container.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

void wireCoordinator(AppContainer &container, WebcamSessionCoordinator &coordinator) {
    // The callback may outlive the coordinator; it then returns an empty set.
    QPointer<WebcamSessionCoordinator> sessions(&coordinator);
    container.get<NearbyDevicesNotifier>().setActiveSessionFingerprints(
        [sessions] { return sessions ? sessions->state().activeSessionFingerprints() : QSet<QString>(); });
    // Only the controller side has an outgoing session; until it is made there is none to tell.
    container.get<ArtifactTransferService>().setArtifactHandledHook([&container](const QString &artifactId) {
        // Checked before the lookup, so a late callback does not search a disposed container.
        if (container.isDisposed())
            return;
        if (OutgoingSessions *outgoing = container.find<OutgoingSessions>())
            outgoing->markArtifactHandled(artifactId);
    });
}
