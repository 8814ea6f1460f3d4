#pragma once

#include "core/startup.h"
#include "ui/system_brightness.h"

#include <QPointer>
#include <functional>

class AppContainer;
class AppShell;

// The post-launch steps as this build has them.
class AppPostLaunchSteps : public PostLaunchSteps {
public:
    AppPostLaunchSteps(AppContainer &container, AppShell *shell) : container_(container), shell_(shell) {}

    QCoro::Task<> applySystemBrightness() override { return ::applySystemBrightness(); }
    QCoro::Task<> waitUntilRecordsReady() override;
    // Android only; start-up never calls it on this platform.
    QCoro::Task<> selectHighestRefreshRate() override { co_return; }
    QCoro::Task<> refreshNetworkState() override;
    QCoro::Task<> startServerFromSettings() override;
    void showServerStartError() override;
    QCoro::Task<> runQuickScan() override;
    QCoro::Task<> applyAutostartSetting() override;

    // Runs once the server's start has ended, also when it failed.
    void setAfterServerStart(std::function<void()> hook) { afterServerStart_ = std::move(hook); }

private:
    AppContainer &container_;
    std::function<void()> afterServerStart_;
    QPointer<AppShell> shell_;
};
