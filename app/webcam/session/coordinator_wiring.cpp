#include "webcam/session/coordinator_wiring.h"

#include "core/app_container.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

void wireCoordinator(AppContainer &container, WebcamSessionCoordinator &coordinator) {
    QPointer<WebcamSessionCoordinator> sessions(&coordinator);
    container.get<NearbyDevicesNotifier>().setActiveSessionFingerprints(
        [sessions] { return sessions ? sessions->state().activeSessionFingerprints() : QSet<QString>(); });
}
