/*
 * Forwards a session's lease and transfer requests to the container's one transfer service, by
 * session id or, for a single lease, by lease id.
 */
#include "webcam/session/session_transfer_calls.h"

#include "core/app_container.h"

ArtifactTransferLeaseId openCaptureLease(AppContainer &container, const QString &pairedDeviceId,
                                         const QString &leaseToken, const QString &sessionId) {
    return container.get<ArtifactTransferService>().openSendingLease(pairedDeviceId, leaseToken, sessionId);
}

void extendCaptureLease(AppContainer &container, const QString &sessionId) {
    container.get<ArtifactTransferService>().extendLease(sessionId);
}

// The id is taken by value so that the coroutine owns it across the suspension; the container is
// only referenced and must outlive the task.
QCoro::Task<> endCaptureTransfers(AppContainer &container, QString sessionId) {
    co_await container.get<ArtifactTransferService>().cleanupSessionTransfers(sessionId);
}

QCoro::Task<> endCaptureLease(AppContainer &container, ArtifactTransferLeaseId lease) {
    co_await container.get<ArtifactTransferService>().cleanupLeaseTransfers(lease);
}
