/*
 * Brings the app up and takes it down again. runApp sets the process-wide names and queues start
 * on the event loop; start awaits bootstrap for the container, and showRootView then builds the
 * shell, the QML engine with its window, the routes and the desktop shell on top of it. The
 * post-launch steps follow from homeFirstFrame, after the first frame or, when starting hidden,
 * from a zero timer. What was built lives in one Running on runApp's stack and is released in a
 * fixed order once the loop has ended.
 */
#include "ui/app_main.h"

#include "core/app_container.h"
#include "core/app_identity.h"
#include "core/frame_stats.h"
#include "core/lifecycle.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/startup.h"
#include "core/startup_trace.h"
#include "core/task_util.h"
#include "core/theme/theme_notifier.h"
#include "core/window/app_exit.h"
#include "net/app_prompts.h"
#include "net/security_context.h"
#include "net/server_notifier.h"
#include "net/single_instance.h"
#include "records/artifact_routes.h"
#include "records/records_notifier.h"
#include "ui/app_lifecycle_targets.h"
#include "ui/app_post_launch_steps.h"
#include "ui/app_shell.h"
#include "ui/desktop_shell.h"
#include "ui/first_frame.h"
#include "ui/shell/qml_setup.h"
#include "ui/shell/shell_actions.h"
#include "ui/shell_prompts.h"
#include "webcam/media/gst_util.h"
#include "webcam/session/coordinator_outgoing_slot.h"
#include "webcam/session/webcam_routes.h"

#include <QApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

namespace {

// The window's close and the tray's Quit end the app through the shutdown steps.
class LifecycleExit : public AppExit {
public:
    explicit LifecycleExit(Lifecycle &lifecycle) : lifecycle_(&lifecycle) {}
    QCoro::Task<> exitApplication(bool windowAlreadyHidden) override {
        // The QPointer clears itself when the lifecycle is deleted, so an exit asked for too late
        // ends in an error instead of a call on a dead object.
        if (!lifecycle_)
            throw StateError(QStringLiteral("The lifecycle is gone"));
        co_await lifecycle_->exitApplication(windowAlreadyHidden);
    }

private:
    QPointer<Lifecycle> lifecycle_;
};

// The container comes first because the others are built on it: members are destroyed in reverse
// order, so it would go last even without the explicit resets in runApp.
struct Running {
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<AppShell> shell;
    // Stays null on platforms other than the desktop ones.
    std::unique_ptr<DesktopShell> desktop;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

void showRootView(Running &running, const StartupArguments &arguments) {
    AppContainer &container = *running.container;
    running.shell = std::make_unique<AppShell>(container);
    startup_trace::mark(QStringLiteral("app shell built"));
    running.engine = std::make_unique<QQmlApplicationEngine>();
    setUpQmlEngine(*running.engine);
    startup_trace::mark(QStringLiteral("QML engine set up"));
    running.engine->load(appRootUrl());
    startup_trace::mark(QStringLiteral("root view loaded"));
    // load returns nothing, so a failure shows only here: no root object, or one that is not a
    // window. The throw lets start log it and exit with code 1.
    auto *window = running.engine->rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(running.engine->rootObjects().constFirst());
    if (!window)
        throw StateError(QStringLiteral("The root view could not be loaded"));
    attachFrameTimingStats(window);
    traceFirstFrame(window);
    container.get<AppPromptsHolder>().set(
        std::make_shared<ShellPrompts>(container, window, running.shell.get()));
    Lifecycle &lifecycle = container.get<Lifecycle>();
    installWebcamRoutes(container);
    installControllerRoutes(container);
    auto targets = std::make_shared<AppLifecycleTargets>(container, window);
    // The lifecycle gets its targets before there is a tray; the tray's destroyer is added below
    // through the same shared object.
    lifecycle.setTargets(targets);
    installArtifactRoutes(container);
    // A server stop outside the shutdown sequence ends the sessions the way sleep does.
    container.get<ServerNotifier>().extensions().endSessionsPartially = [lifecycle = QPointer(&lifecycle)] {
        if (!lifecycle)
            throw StateError(QStringLiteral("The lifecycle is gone"));
        return lifecycle->runShutdownSequence(false);
    };

    if (isDesktop()) {
        running.desktop =
            std::make_unique<DesktopShell>(container, window, std::make_shared<LifecycleExit>(lifecycle));
        running.desktop->restoreWindowGeometry();
        targets->setTrayDestroyer([desktop = running.desktop.get()] { desktop->destroyTray(); });
        // Once the desktop shell is gone the closer completes without doing anything.
        container.get<ShellActions>().setWindowCloser(
            [desktop = QPointer(running.desktop.get())]() -> QCoro::Task<> {
                if (desktop)
                    co_await desktop->closeWindow();
            });
    }

    startup_trace::mark(QStringLiteral("routes and desktop shell set up"));
    // The first-frame callbacks hold a share of the steps, so these outlive this function.
    auto steps = std::make_shared<AppPostLaunchSteps>(container, running.shell.get());
    if (running.desktop)
        steps->setAfterServerStart([desktop = QPointer(running.desktop.get())] {
            if (desktop)
                desktop->serverStarted();
        });
    AppShell *shell = running.shell.get();
    // On both paths windowShown comes before homeFirstFrame. The shell is the timer's context, so
    // the call is dropped if the shell is deleted first.
    if (arguments.startHidden) {
        // A hidden window draws no frame; post-launch still has to start the network side.
        QTimer::singleShot(0, shell, [shell, steps, desktop = running.desktop.get()] {
            if (desktop)
                desktop->windowShown();
            shell->homeFirstFrame(steps);
        });
    } else {
        // Hooked up before the window is shown, so the first frame can't slip by unnoticed.
        onFirstFrame(window, shell, [shell, steps, desktop = running.desktop.get()] {
            if (desktop)
                desktop->windowShown();
            shell->homeFirstFrame(steps);
        });
        window->show();
        window->raise();
        window->requestActivate();
        startup_trace::mark(QStringLiteral("window shown"));
    }
}

// Nobody awaits this task, so exceptions have to be caught here. The arguments are copied into the
// coroutine's frame because the timer's lambda returns at the first suspension, while running may
// be a reference since runApp keeps it until the loop has ended.
QCoro::Task<> start(Running &running, StartupArguments arguments) {
    StartupHooks hooks;
    hooks.generateIdentity = &generateSecurityContext;
    hooks.handOverToRunningInstance = &handOverToRunningInstance;
    hooks.startRecordsStore = [](AppContainer &c) { c.get<RecordsNotifier>(); };
    try {
        running.container = co_await bootstrap(arguments, hooks);
        // An empty container is no failure: the app ends with code 0 and shows no window.
        if (!running.container) {
            QCoreApplication::exit(0);
            co_return;
        }
        // Set before the view is built, so that code run while loading it can already reach the
        // container.
        AppContainer::setGlobal(running.container.get());
        showRootView(running, arguments);
    } catch (...) {
        Logger(QStringLiteral("Init"))
            .severe(QStringLiteral("Start-up failed"), errorText(std::current_exception()));
        // Whatever was built before the failure stays in running and is released by runApp.
        QCoreApplication::exit(1);
    }
}

} // namespace

int runApp(QApplication &app) {
    startup_trace::begin();
    // The session coordinator brings up the media engine soon after the server's start: GStreamer gets ready
    // meanwhile, beside the identity, the translations, the QML engine and the first frame.
    media::startInitializing();
    // Set before start-up runs, as Qt derives its settings and standard data locations from these
    // names.
    QApplication::setOrganizationName(organizationName());
    QApplication::setApplicationName(applicationName());
    QApplication::setApplicationVersion(QStringLiteral(LUMIVEX_VERSION));
    // Qt Quick Controls takes its style when its QML is first loaded, so this must come before the
    // engine.
    QQuickStyle::setStyle(QStringLiteral("Material"));

    Running running;
    // The first argument is the program itself.
    const StartupArguments arguments = parseStartupArguments(QApplication::arguments().mid(1));
    // Queued rather than called, because exit has no effect before exec runs: an early failure in
    // start would otherwise leave the loop running.
    QTimer::singleShot(0, [&running, arguments] { start(running, arguments); });
    const int code = app.exec();

    // The view goes before the state it shows; the container releases every notifier's resources.
    running.desktop.reset();
    // The engine owns the root objects, so the window goes with it; the desktop shell, which uses
    // the window, is already gone by now.
    running.engine.reset();
    running.shell.reset();
    // Cleared first, so that nothing can reach the container through the global pointer while it
    // is being destroyed.
    AppContainer::setGlobal(nullptr);
    running.container.reset();
    return code;
}
