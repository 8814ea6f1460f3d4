#include "ui/app_shell.h"

#include "core/app_container.h"
#include "core/home_tab.h"
#include "core/lifecycle.h"
#include "core/logging.h"
#include "core/startup.h"

#include <QPointer>

AppShell::AppShell(AppContainer &container, QObject *parent) : QObject(parent), container_(container) {}
AppShell::~AppShell() = default;

void AppShell::homeFirstFrame(std::shared_ptr<PostLaunchSteps> steps) {
    if (started_)
        return;
    started_ = true;
    container_.get<HomeTabNotifier>().setHomeTab(HomeTab::webcam);
    auto run = [](QPointer<AppShell> self, std::shared_ptr<PostLaunchSteps> s) -> QCoro::Task<> {
        co_await postLaunch(s);
        // Sleep, wake and terminate are followed only once the network side has started.
        if (self)
            self->container_.get<Lifecycle>().registerPowerEventHandler();
        if (self) {
            self->homeReady_ = true;
            Q_EMIT self->homeReadyChanged();
        }
    };
    run(this, std::move(steps));
}

void AppShell::showError(const QString &text) {
    Logger(QStringLiteral("Init")).warning(text);
    Q_EMIT errorShown(text);
}
