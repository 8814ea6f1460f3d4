#include "ui/app_shell.h"

#include "core/app_container.h"
#include "core/home_tab.h"
#include "core/lifecycle.h"
#include "core/logging.h"
#include "core/startup.h"
#include "core/task_util.h"
#include "net/discovery/network_services_restart.h"
#include "net/discovery/network_state_notifier.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/home_page_model.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QPointer>

AppShell::AppShell(AppContainer &container, QObject *parent) : QObject(parent), container_(container) {
    connect(&container_.get<NetworkStateNotifier>(), &Notifier::changed, this,
            &AppShell::onNetworkStateChanged);
}
AppShell::~AppShell() = default;

void AppShell::homeFirstFrame(std::shared_ptr<PostLaunchSteps> steps) {
    if (started_)
        return;
    started_ = true;
    Logger(QStringLiteral("Init")).fine(QStringLiteral("Home page shown"));
    container_.get<HomeTabNotifier>().setHomeTab(HomeTab::webcam);
    auto run = [](QPointer<AppShell> self, std::shared_ptr<PostLaunchSteps> s) -> QCoro::Task<> {
        co_await postLaunch(s);
        // Sleep, wake and terminate are followed only once the network side has started.
        if (self)
            self->container_.get<Lifecycle>().registerPowerEventHandler();
        if (self) {
            self->homeReady_ = true;
            self->container_.get<HomeStartupState>().markFinished();
            Q_EMIT self->homeReadyChanged();
        }
    };
    run(this, std::move(steps));
}

void AppShell::onNetworkStateChanged() {
    // The sessions' connections ran over the old addresses: they are interrupted before the restart, so
    // they reconnect (or end at their reconnect limit) instead of looking connected.
    // Without the coordinator there is no session, and a network change does not make one.
    if (container_.find<WebcamSessionCoordinator>())
        container_.get<OutgoingSessions>().interruptSessionsOnNetworkChange();
    auto restart = [](Completer<> done) -> QCoro::Task<> { co_await done; };
    detachTask(restart(container_.get<NetworkServicesRestart>().requestNetworkRestart()),
               Logger(QStringLiteral("Discovery")), QStringLiteral("Network restart"));
}

void AppShell::showError(const QString &text) {
    Logger(QStringLiteral("Init")).warning(text);
    container_.get<SnackBarMessenger>().showErrorSnackBar(text);
}

void AppShell::showMessage(const QString &text) {
    container_.get<SnackBarMessenger>().showMessage(text);
}
