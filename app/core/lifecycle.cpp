/*
 * Runs the app's orderly shutdown and its reactions to system power events. Sleep, termination and
 * a user's exit all pass through runShutdownSequence(), which does the work through the shared
 * targets_, so these must be set before any of them runs. Sleep ends only the sessions, while the
 * full form also stops the server, ends transfers, saves records and releases the wake lock.
 * exitApplication() wraps the full form with hiding the window, removing the tray and ending the
 * process, and logs a failed stage instead of stopping at it.
 */
#include "core/lifecycle.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/keep_awake.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/platform_services.h"
#include "core/system_power_events.h"
#include "core/task_util.h"

#include <QPointer>

namespace {

const Logger &sessionLog() {
    static const Logger log(QStringLiteral("WebcamSession"));
    return log;
}

const Logger &trayLog() {
    static const Logger log(QStringLiteral("TrayHelper"));
    return log;
}

// Appends only the error's type name, not its message: a StateError while hiding gives "Failed to
// hide window while exiting (StateError)".
QString stageFailed(const QString &what, const std::exception_ptr &error) {
    return what + QStringLiteral(" (") + errorTypeName(error) + QLatin1Char(')');
}

// Awaits both tasks (already running) and fails with the first error after both have finished.
QCoro::Task<> awaitBoth(QCoro::Task<> first, QCoro::Task<> second) {
    std::exception_ptr error;
    try {
        co_await first;
    } catch (...) {
        error = std::current_exception();
    }
    // The second task is awaited even when the first has failed; its own error is kept only if
    // there was none before.
    try {
        co_await second;
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace

Lifecycle::Lifecycle(KeepAwake &keepAwake, std::shared_ptr<SystemPowerEvents> powerEvents, QObject *parent)
    : QObject(parent), keepAwake_(keepAwake), powerEvents_(std::move(powerEvents)) {}

std::unique_ptr<Lifecycle> Lifecycle::create(AppContainer &container) {
    return std::make_unique<Lifecycle>(container.get<KeepAwake>(), platformServices().powerEvents);
}

QCoro::Task<> Lifecycle::runShutdownSequence(bool full) {
    // Held for the whole sequence: the targets may be replaced meanwhile, never destroyed under it.
    std::shared_ptr<LifecycleTargets> t = targets_;
    if (!t)
        throw StateError(QStringLiteral("The lifecycle has no targets"));
    // The full form passes "app-termination" and no third value; sleep passes "sleep" with
    // "camera-unavailable".
    const IncomingSessionEnd incoming =
        full ? IncomingSessionEnd{false, QStringLiteral("app-termination"), std::nullopt, false}
             : IncomingSessionEnd{true, QStringLiteral("sleep"), QStringLiteral("camera-unavailable"), true};
    const OutgoingSessionEnd outgoing =
        full ? OutgoingSessionEnd{QStringLiteral("app-termination"), false, false}
             : OutgoingSessionEnd{QStringLiteral("sleep"), true, true};
    // Each step is a named local: g++ 12 mishandles closures built inside a co_await expression.
    using Step = std::function<QCoro::Task<>()>;
    // The closures hold their own copy of t, so the targets live as long as any step does.
    const Step endIncoming = [t, incoming] { return t->endIncomingSession(incoming); };
    const Step endOutgoing = [t, outgoing] { return t->endOutgoingSession(outgoing); };
    const Step endLocal = [t] { return t->endLocalSession(); };
    const QString incomingName = QStringLiteral("Incoming webcam session");
    co_await runCleanupStep(sessionLog(), incomingName, endIncoming);
    const QString outgoingName = QStringLiteral("Outgoing webcam session");
    co_await runCleanupStep(sessionLog(), outgoingName, endOutgoing);
    const QString localName = QStringLiteral("Local webcam session");
    co_await runCleanupStep(sessionLog(), localName, endLocal);
    // Sleep stops here: the server, transfers, records and wake lock are left as they are, since
    // the process goes on after waking.
    if (!full)
        co_return;

    const Step stopServer = [t] { return t->stopServer(true); };
    const Step endTransfers = [t] { return t->endAllTransfers(); };
    const Step persistRecords = [t] { return t->persistRecords(); };
    // A weak pointer, because the steps before it suspend and the KeepAwake object may be
    // destroyed by then; the step then throws instead of touching it.
    QPointer<KeepAwake> keepAwake(&keepAwake_);
    const Step releaseWakelock = [keepAwake]() -> QCoro::Task<> {
        if (!keepAwake)
            throw StateError(QStringLiteral("The keep-awake lock is gone"));
        co_await keepAwake->releaseKeepAwake();
    };
    const QString serverName = QStringLiteral("HTTPS server");
    co_await runCleanupStep(sessionLog(), serverName, stopServer);
    const QString transfersName = QStringLiteral("Artifact transfer");
    co_await runCleanupStep(sessionLog(), transfersName, endTransfers);
    // Cleared after the transfer step has been awaited, and before the records are saved.
    t->clearTransferProgress();
    const QString recordsName = QStringLiteral("Records persistence");
    co_await runCleanupStep(sessionLog(), recordsName, persistRecords);
    const QString wakelockName = QStringLiteral("Wakelock");
    // Comes last, so reasons still held keep the wake lock on while the steps above run. It
    // completes once the queued toggle has run.
    co_await runCleanupStep(sessionLog(), wakelockName, releaseWakelock);
}

// Handles three event names and ignores others, but throws for any event when no targets are set.
QCoro::Task<> Lifecycle::onSystemPowerEvent(QString event) {
    std::shared_ptr<LifecycleTargets> t = targets_;
    if (!t)
        throw StateError(QStringLiteral("The lifecycle has no targets"));
    if (event == QLatin1String("sleep")) {
        co_await runShutdownSequence(false);
        co_await t->announceExit();
    } else if (event == QLatin1String("woke_up")) {
        // Strictly one after another: the scan starts only after the refresh and the restart
        // request have completed, and an error in one skips the rest.
        co_await t->refreshNetworkState();
        co_await t->requestNetworkRestart();
        co_await t->runQuickScan();
    } else if (event == QLatin1String("terminate_app")) {
        std::exception_ptr error;
        try {
            co_await runShutdownSequence(true);
            co_await t->announceExit();
        } catch (...) {
            // Kept for later because C++ does not allow co_await inside a catch block, and
            // terminateWindow() must still be awaited. The error is rethrown after that call.
            error = std::current_exception();
        }
        // The system is released whatever the clean-up did.
        std::shared_ptr<SystemPowerEvents> power = powerEvents_;
        if (power)
            co_await power->terminateWindow();
        if (error)
            std::rethrow_exception(error);
    }
}

void Lifecycle::registerPowerEventHandler() {
    if (!powerEvents_)
        return;
    Logger(QStringLiteral("Init")).fine(QStringLiteral("Following sleep, wake and terminate"));
    // The handler is stored in the shared power events object, which may outlive this one, so it
    // holds a weak pointer and does nothing once the Lifecycle is gone.
    QPointer<Lifecycle> self(this);
    powerEvents_->setHandler([self](QString event) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->onSystemPowerEvent(std::move(event));
    });
}

QCoro::Task<> Lifecycle::exitApplication(bool windowAlreadyHidden) {
    if (exiting_)
        co_return;
    // Set before the first suspension, so a second exit request that arrives during the clean-up
    // returns at once. It is never reset.
    exiting_ = true;
    std::shared_ptr<LifecycleTargets> t = targets_;
    if (!t)
        throw StateError(QStringLiteral("The lifecycle has no targets"));

    // Hiding comes before the slow clean-up, so the window does not linger on screen; a failure is
    // logged and the exit goes on.
    if (isDesktop() && !windowAlreadyHidden) {
        try {
            t->hideWindow();
        } catch (...) {
            trayLog().warning(
                stageFailed(QStringLiteral("Failed to hide window while exiting"), std::current_exception()));
        }
    }
    try {
        co_await runShutdownSequence(true);
    } catch (...) {
        trayLog().warning(stageFailed(QStringLiteral("Failed to clean up webcam state while exiting"),
                                      std::current_exception()));
    }
    try {
        // Both start at once; the limit bounds the wait, not the work.
        QCoro::Task<> tray = t->destroyTray();
        QCoro::Task<> announcement = t->announceExit();
        QCoro::Task<> both = awaitBoth(std::move(tray), std::move(announcement));
        // A stage that fails or outlasts exitCleanupLimit is only logged below, so it cannot hold
        // up the exit.
        co_await withTimeLimit(std::move(both), exitCleanupLimit);
    } catch (...) {
        trayLog().warning(
            stageFailed(QStringLiteral("Exit cleanup did not complete"), std::current_exception()));
    }
    if (isDesktop()) {
        try {
            t->destroyWindow();
            // On desktop a destroyWindow() that does not throw ends the sequence here, without
            // endProcess().
            co_return;
        } catch (...) {
            trayLog().warning(stageFailed(QStringLiteral("Failed to destroy window while exiting"),
                                          std::current_exception()));
        }
    }
    // Reached on other platforms, and on desktop only when destroying the window threw.
    t->endProcess(0);
}
