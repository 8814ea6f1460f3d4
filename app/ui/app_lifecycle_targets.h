#pragma once

#include "core/lifecycle.h"

#include <QPointer>
#include <QQuickWindow>
#include <functional>

class AppContainer;

// What sleep, wake and exit reach in this build. Services that were never created hold nothing to end,
// and shutdown does not create them.
class AppLifecycleTargets : public LifecycleTargets {
public:
    AppLifecycleTargets(AppContainer &container, QQuickWindow *window)
        : container_(container), window_(window) {}

    QCoro::Task<> endIncomingSession(IncomingSessionEnd end) override;
    QCoro::Task<> endOutgoingSession(OutgoingSessionEnd end) override;
    QCoro::Task<> endLocalSession() override;
    QCoro::Task<> stopServer(bool fromShutdown) override;
    QCoro::Task<> endAllTransfers() override;
    void clearTransferProgress() override;
    QCoro::Task<> persistRecords() override;
    QCoro::Task<> announceExit() override;
    QCoro::Task<> refreshNetworkState() override;
    QCoro::Task<> requestNetworkRestart() override;
    QCoro::Task<> runQuickScan() override;
    void hideWindow() override;
    QCoro::Task<> destroyTray() override;
    void destroyWindow() override;
    void endProcess(int exitCode) override;

    // The desktop's tray, once it exists.
    void setTrayDestroyer(std::function<void()> destroy) { destroyTray_ = std::move(destroy); }

private:
    AppContainer &container_;
    QPointer<QQuickWindow> window_;
    std::function<void()> destroyTray_;
};
