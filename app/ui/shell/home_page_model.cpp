/*
 * Backs the home page and the welcome gate for QML, using services taken from the global
 * AppContainer. Service signals are wired once at construction and re-emitted as property changes,
 * while the page's actions call back into those same services. The current tab is held both here
 * and in HomeTabNotifier, and the two are kept equal from either side. Actions that QML calls
 * catch their exceptions and log them, and asynchronous work is detached with a logger and a
 * label. Without a container the getters give fixed defaults and the actions do nothing.
 */
#include "ui/shell/home_page_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/persistence_service.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/discovery/scan_service.h"
#include "net/server_notifier.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"

#include <QTimer>

namespace {

Logger uiLog() {
    return Logger(QStringLiteral("UI"));
}

// What QML calls never throws back into it: a failure is logged.
void guarded(const QString &what, const std::function<void()> &run) {
    // `what` has to read as the subject of a sentence: "Selecting a tab" is logged as "Selecting a
    // tab failed". Only exceptions thrown before `run` returns are caught here; a task started
    // inside it is given its own logger through detachTask.
    try {
        run();
    } catch (...) {
        uiLog().warning(what + QStringLiteral(" failed"), errorText(std::current_exception()));
    }
}

} // namespace

// The settings are taken by value so that the coroutine frame keeps its own copy across
// suspension. The server is only a reference and must outlive the task.
QCoro::Task<std::optional<ServerState>> restartServer(ServerNotifier &server, SettingsState settings) {
    // Queued behind any other restart, as a rename's is.
    co_return co_await server.restartServerWith(settings.deviceName, settings.port);
}

HomePageModel::HomePageModel(QObject *parent) : QObject(parent), container_(AppContainer::global()) {
    try {
        watchServices();
    } catch (...) {
        uiLog().severe(QStringLiteral("The home page cannot read the app's state"),
                       errorText(std::current_exception()));
        // A null container is the state every later method checks for, so the page falls back to
        // grid view, no restart offer and actions without effect.
        container_ = nullptr;
    }
}

void HomePageModel::watchServices() {
    if (!container_)
        return;
    // The restart offer depends on two services, so either one changing makes QML read
    // showRestartServer again, even if the answer turns out the same.
    connect(&container_->get<ServerNotifier>(), &Notifier::changed, this,
            &HomePageModel::showRestartServerChanged);
    connect(&container_->get<HomeStartupState>(), &HomeStartupState::changed, this,
            &HomePageModel::showRestartServerChanged);
    SettingsNotifier &settings = container_->get<SettingsNotifier>();
    // The notifier reports a change of any setting, so the lambda keeps the last grid value and
    // passes on real flips only: true to true after a port change emits nothing, true to false
    // emits once.
    connect(&settings, &Notifier::changed, this, [this, last = settings.state().gridView]() mutable {
        const bool now = gridView();
        if (now != last) {
            last = now;
            Q_EMIT gridViewChanged();
        }
    });
    // Whoever sets the home tab switches the visible tab, after the current frame.
    connect(&container_->get<HomeTabNotifier>(), &Notifier::changed, this,
            [this] { QTimer::singleShot(0, this, &HomePageModel::followHomeTabNotifier); });
}

HomePageModel::~HomePageModel() = default;

bool HomePageModel::showRestartServer() const {
    // Until the startup work has finished, a missing server state is not offered as something to
    // restart.
    return container_ && container_->get<HomeStartupState>().finished() &&
           !container_->get<ServerNotifier>().state().has_value();
}

bool HomePageModel::gridView() const {
    return container_ ? container_->get<SettingsNotifier>().state().gridView : true;
}

void HomePageModel::setRecordsSelectionMode(bool value) {
    if (value == recordsSelectionMode_)
        return;
    recordsSelectionMode_ = value;
    Q_EMIT recordsSelectionModeChanged();
}

void HomePageModel::followHomeTabNotifier() {
    guarded(QStringLiteral("Following the home tab"), [&] {
        const HomeTab watched = container_->get<HomeTabNotifier>().state();
        // selectHomeTab writes to the notifier itself, which leads back here a turn later. By then
        // currentTab_ already matches, so the round trip ends. If the notifier moved several times
        // meanwhile, only its latest tab counts.
        if (watched != currentTab_)
            selectHomeTab(int(watched));
    });
}

void HomePageModel::selectHomeTab(int index) {
    guarded(QStringLiteral("Selecting a tab"), [&] {
        if (!container_ || index < 0 || index > int(HomeTab::about))
            return;
        const HomeTab tab = HomeTab(index);
        // Has to be worked out before currentTab_ is overwritten below. Going from records (1) to
        // webcam (0) gives true; selecting webcam while already on it gives false and starts no
        // scan.
        const bool rescan = tab == HomeTab::webcam && currentTab_ != HomeTab::webcam;
        HomeTabNotifier &tabs = container_->get<HomeTabNotifier>();
        // The notifier may already hold this tab, when the call comes from followHomeTabNotifier,
        // or may lag behind, when it comes from QML. Each side is therefore compared and updated
        // separately.
        if (tabs.state() != tab)
            tabs.setHomeTab(tab);
        if (currentTab_ != tab) {
            currentTab_ = tab;
            Q_EMIT currentTabChanged();
        }
        if (rescan)
            detachTask(container_->get<ScanService>().runQuickScan(), uiLog(), QStringLiteral("Quick scan"));
    });
}

void HomePageModel::toggleGridView() {
    guarded(QStringLiteral("Switching the records view"), [&] {
        if (!container_)
            return;
        // No signal is emitted here; gridViewChanged comes from the settings watcher once the
        // stored state differs.
        detachTask(container_->get<SettingsNotifier>().setGridView(!gridView()), uiLog(),
                   QStringLiteral("Grid view setting"));
    });
}

void HomePageModel::openSettingsPage() {
    guarded(QStringLiteral("Opening the settings page"), [&] {
        if (container_)
            container_->get<Navigator>().pushPage(QStringLiteral("settings/SettingsPage.qml"),
                                                  {{QStringLiteral("standalone"), true}});
    });
}

void HomePageModel::openAboutPage() {
    guarded(QStringLiteral("Opening the about page"), [&] {
        if (container_)
            container_->get<Navigator>().pushPage(QStringLiteral("about/AboutPage.qml"),
                                                  {{QStringLiteral("standalone"), true}});
    });
}

void HomePageModel::openQuickOptions() {
    guarded(QStringLiteral("Opening the quick options"), [&] {
        if (container_)
            container_->get<Navigator>().pushSheet(QStringLiteral("settings/QuickOptionsSheet.qml"));
    });
}

void HomePageModel::openAddDevice() {
    guarded(QStringLiteral("Opening the add device dialog"), [&] {
        if (container_)
            container_->get<Navigator>().pushDialog(QStringLiteral("devices/AddDeviceDialog.qml"));
    });
}

void HomePageModel::restartServerFlow() {
    guarded(QStringLiteral("The server restart"),
            [&] { detachTask(runRestartServerFlow(), uiLog(), QStringLiteral("Server restart")); });
}

QCoro::Task<> HomePageModel::runRestartServerFlow() {
    if (!container_)
        co_return;
    // The model can be destroyed while the sheet is open or the server restarts. After the first
    // co_await the coroutine therefore uses this local pointer instead of the member, and checks
    // `self` before showing messages.
    AppContainer *container = container_;
    QPointer<HomePageModel> self(this);
    const auto &texts = currentTranslations().server();
    const QVariantMap sheet{{QStringLiteral("title"), texts.serverError()},
                            {QStringLiteral("message"), texts.serverErrorHint()},
                            {QStringLiteral("confirmLabel"), texts.restartServerButton()},
                            {QStringLiteral("destructive"), true}};
    const QString source = QStringLiteral("common/ConfirmActionSheet.qml");
    const std::optional<QVariant> answer =
        co_await container->get<Navigator>().push(Navigator::RouteKind::Sheet, source, sheet);
    // A sheet closed without an answer gives no value and counts as a refusal, just like false.
    if (!self || !answer || answer->toBool() != true)
        co_return;
    try {
        co_await restartServer(container->get<ServerNotifier>(), container->get<SettingsNotifier>().state());
        if (self)
            container->get<SnackBarMessenger>().showMessage(currentTranslations().server().serverRestarted());
        // Not tied to `self`: once the restart was confirmed, the scan still runs if the page has
        // gone in the meantime.
        co_await container->get<ScanService>().runQuickScan();
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not restart the server: ") +
                        errorText(std::current_exception()));
        if (self)
            container->get<SnackBarMessenger>().showErrorSnackBar(
                currentTranslations().server().couldNotRestartServer());
    }
}

WelcomeGateModel::WelcomeGateModel(QObject *parent) : QObject(parent), container_(AppContainer::global()) {
    try {
        // If there is no container or the read throws, showWelcome_ stays false and the home page
        // is not covered.
        showWelcome_ = container_ && !container_->persistence().readWelcomeCompleted();
    } catch (...) {
        uiLog().severe(QStringLiteral("Could not read whether the welcome was completed"),
                       errorText(std::current_exception()));
    }
}

bool WelcomeGateModel::completeWelcome() {
    if (!container_)
        return false;
    try {
        container_->persistence().storeWelcomeCompleted();
    } catch (...) {
        uiLog().warning(QStringLiteral("Could not store that the welcome was completed: ") +
                        errorText(std::current_exception()));
        return false;
    }
    // Reached only after the store succeeded, so a failed write leaves the onboarding up. A
    // repeated call stores again and returns true, but emits no second signal.
    if (showWelcome_) {
        showWelcome_ = false;
        Q_EMIT showWelcomeChanged();
    }
    return true;
}
