#pragma once

#include "records/artifact_transfer_service.h"

#include <QString>
#include <qcoro/qcorotask.h>

class AppContainer;

// What an incoming session asks of the artifact transfer: its sending lease, opened at the start, kept
// 30 minutes past a normal end, and ended at once after a failed start.
// Fails with 409 "webcam-busy" when the session id has a lease already.
ArtifactTransferLeaseId openCaptureLease(AppContainer &container, const QString &pairedDeviceId,
                                         const QString &leaseToken, const QString &sessionId);
void extendCaptureLease(AppContainer &container, const QString &sessionId);
// Every transfer of the session id.
QCoro::Task<> endCaptureTransfers(AppContainer &container, QString sessionId);
// Only that lease: a lease another start opened under the same session id stays.
QCoro::Task<> endCaptureLease(AppContainer &container, ArtifactTransferLeaseId lease);
