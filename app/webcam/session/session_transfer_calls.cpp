#include "webcam/session/session_transfer_calls.h"

#include "core/logging.h"

namespace {

void sayNotBuilt() {
    static bool said = false;
    if (said)
        return;
    said = true;
    Logger(QStringLiteral("WebcamSession")).info(QStringLiteral("Session transfer leases are not built yet"));
}

} // namespace

void openCaptureLease(AppContainer &, const QString &, const QString &, const QString &) {
    sayNotBuilt();
}

void extendCaptureLease(AppContainer &, const QString &) {}

QCoro::Task<> endCaptureTransfers(AppContainer &, QString) {
    co_return;
}
