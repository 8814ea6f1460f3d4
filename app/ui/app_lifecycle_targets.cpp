/*
 * Carries out the steps of sleep, wake and exit by passing each to the service that does the work.
 * Steps that end something look the service up with find and do nothing when there is none, while
 * saving records and the network steps of waking use get. The order of the steps is the caller's;
 * nothing here enforces one.
 */
#include "ui/app_lifecycle_targets.h"

#include "core/app_container.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_services_restart.h"
#include "net/discovery/network_state_notifier.h"
#include "net/discovery/scan_service.h"
#include "net/server_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QCoreApplication>

// The argument is taken by value so that it lives in the coroutine's frame across the await.
QCoro::Task<> AppLifecycleTargets::endIncomingSession(IncomingSessionEnd end) {
    // Only a coordinator that exists can hold a session; shutdown creates nothing.
    if (auto *sessions = container_.find<WebcamSessionCoordinator>())
        co_await sessions->endIncomingSession(end.notify, end.reason, end.errorCode, end.rescan);
}

QCoro::Task<> AppLifecycleTargets::endOutgoingSession(OutgoingSessionEnd end) {
    if (auto *sessions = container_.find<OutgoingSessions>()) {
        // Transfers are not dropped along with the session; endAllTransfers is the separate step
        // for them.
        const OutgoingSessions::EndOptions options{
            .reason = end.reason, .rescan = end.rescan, .sendDelete = end.sendDelete, .dropTransfers = false};
        co_await sessions->endOutgoingSession(options);
    }
}

QCoro::Task<> AppLifecycleTargets::endLocalSession() {
    if (auto *sessions = container_.find<WebcamSessionCoordinator>())
        co_await sessions->endLocalSession();
}

QCoro::Task<> AppLifecycleTargets::stopServer(bool fromShutdown) {
    // Only a server that exists is stopped; shutdown creates nothing.
    if (auto *server = container_.find<ServerNotifier>())
        co_await server->stopServer(fromShutdown);
}

QCoro::Task<> AppLifecycleTargets::endAllTransfers() {
    // Shutdown creates nothing: without the service there are no transfers.
    if (auto *transfers = container_.find<ArtifactTransferService>())
        co_await transfers->endAllTransfers();
}

void AppLifecycleTargets::clearTransferProgress() {
    if (auto *progress = container_.find<TransferProgressNotifier>())
        progress->clearTransferProgress();
}

// The caller resumes only after flushRecords has finished, so a step awaited after this one can't
// overtake the saving.
QCoro::Task<> AppLifecycleTargets::persistRecords() {
    co_await container_.get<RecordsNotifier>().flushRecords();
}

QCoro::Task<> AppLifecycleTargets::announceExit() {
    if (auto *nearby = container_.find<NearbyDevicesNotifier>())
        co_await nearby->announceExit();
}

// The refresh is a plain call; co_return is what makes this function a coroutine and gives the
// caller a task to await.
QCoro::Task<> AppLifecycleTargets::refreshNetworkState() {
    container_.get<NetworkStateNotifier>().refreshNetworkState();
    co_return;
}

QCoro::Task<> AppLifecycleTargets::requestNetworkRestart() {
    // The completer is held in a local, so it stays alive until the restart completes it.
    Completer<> done = container_.get<NetworkServicesRestart>().requestNetworkRestart();
    co_await done;
}

QCoro::Task<> AppLifecycleTargets::runQuickScan() {
    co_await container_.get<ScanService>().runQuickScan();
}

// The QPointer becomes null when the window is deleted, so a late call does nothing.
void AppLifecycleTargets::hideWindow() {
    if (window_)
        window_->hide();
}

QCoro::Task<> AppLifecycleTargets::destroyTray() {
    // Empty until setTrayDestroyer is called, which app_main does only on desktop platforms.
    if (destroyTray_)
        destroyTray_();
    co_return;
}

void AppLifecycleTargets::destroyWindow() {
    if (window_)
        window_->destroy();
    // The window's end is the process's end here; the event loop returns and the app winds down.
    QCoreApplication::exit(0);
}

// Only asks the event loop to stop: the code becomes the result of exec in runApp, which then
// takes the objects down.
void AppLifecycleTargets::endProcess(int exitCode) {
    QCoreApplication::exit(exitCode);
}
