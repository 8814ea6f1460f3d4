/*
 * Turns SIGTERM, SIGINT and logind's sleep and shutdown signals into named events for one handler.
 * A Unix signal travels as a byte through a socket pair to a notifier on the event loop, and a
 * logind signal arrives as a slot call; both end in deliver, which starts run as a detached task.
 * While a delay inhibitor is held, logind waits before it sleeps or shuts down. It is taken on
 * connecting to logind, dropped when the handler has finished and taken again after waking.
 */
#include "platform/linux_power_events.h"

#include "core/app_identity.h"
#include "core/logging.h"
#include "core/task_util.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

const Logger &powerLog() {
    static const Logger log(QStringLiteral("PowerEvents"));
    return log;
}

// The write end is used from the signal handler, which may only make async-signal-safe calls.
int g_signalFds[2] = {-1, -1};

void onTerminateSignal(int) {
    // One byte makes the other end readable, which wakes the notifier on the event loop. The
    // result is dropped, as a signal handler can do nothing about a failed write.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}

} // namespace

LinuxPowerEvents::LinuxPowerEvents(QObject *parent) : QObject(parent) {
    // The pair is made once for the process and stays open, so a later instance finds the
    // descriptors set and reuses them. Being non-blocking, a full socket cannot stall the signal
    // handler.
    if (g_signalFds[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) {
        powerLog().warning(QStringLiteral("No terminate signal handling: socketpair failed"));
    } else {
        signalNotifier_ = std::make_unique<QSocketNotifier>(g_signalFds[1], QSocketNotifier::Read);
        connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] { onSignal(); });
        // The handlers are installed last, when the pair and the notifier are ready to take a
        // byte.
        struct sigaction action = {};
        action.sa_handler = &onTerminateSignal;
        sigemptyset(&action.sa_mask);
        // A second signal while the first one's clean-up runs ends the process the default way.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
}

LinuxPowerEvents::~LinuxPowerEvents() {
    struct sigaction action = {};
    // With the default action back, a later signal ends the process instead of writing a byte that
    // no notifier reads.
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void LinuxPowerEvents::connectLogind() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) {
        powerLog().info(QStringLiteral("No system bus: sleep and shutdown notifications are not followed"));
        return;
    }
    logindConnected_ =
        system.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool))) &&
        system.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForShutdown"), this,
                       SLOT(onPrepareForShutdown(bool)));
    if (!logindConnected_) {
        powerLog().info(QStringLiteral("No logind: sleep and shutdown notifications are not followed"));
        return;
    }
    takeDelayInhibitor();
}

void LinuxPowerEvents::takeDelayInhibitor() {
    // Asks for nothing while an inhibitor is held or a request is still on its way, for example
    // when waking comes before the first reply.
    if (!logindConnected_ || delayInhibitor_.isValid() || inhibitorPending_)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(logindService, logindPath, logindManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << applicationName() << QStringLiteral("Ending webcam sessions")
         << QStringLiteral("delay");
    // Asked without blocking the event loop; a sleep that comes first simply is not delayed.
    inhibitorPending_ = true;
    // As child and context object, this ends both the watcher and the callback if it is destroyed
    // before the reply.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // The deletion waits for the event loop, so the watcher can still be read below.
        watcher->deleteLater();
        inhibitorPending_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isValid())
            delayInhibitor_ = reply.value();
        else
            powerLog().info(QStringLiteral("No delay inhibitor: ") + reply.error().message());
    });
}

void LinuxPowerEvents::setHandler(Handler handler) {
    handler_ = std::move(handler);
    // logind is followed from the moment someone listens; before that there is nothing to delay.
    if (!busChecked_) {
        // Set once, so that replacing the handler does not subscribe to the logind signals a
        // second time.
        busChecked_ = true;
        connectLogind();
    }
}

QCoro::Task<> LinuxPowerEvents::terminateWindow() {
    QCoreApplication::exit(0);
    co_return;
}

void LinuxPowerEvents::onSignal() {
    char bytes[16];
    // Takes up to 16 waiting bytes at once, so signals that came close together lead to a single
    // delivery.
    [[maybe_unused]] const ssize_t read = ::read(g_signalFds[1], bytes, sizeof bytes);
    deliver(QStringLiteral("terminate_app"));
}

void LinuxPowerEvents::onPrepareForSleep(bool start) {
    // logind sends true before the machine sleeps and false after it has woken.
    deliver(start ? QStringLiteral("sleep") : QStringLiteral("woke_up"));
}

void LinuxPowerEvents::onPrepareForShutdown(bool start) {
    if (start)
        deliver(QStringLiteral("terminate_app"));
}

void LinuxPowerEvents::deliver(const QString &event) {
    if (event == QLatin1String("terminate_app")) {
        // A signal and logind's shutdown notice can both arrive; the first one counts and later
        // ones are dropped.
        if (terminating_)
            return;
        terminating_ = true;
        if (!handler_) {
            // Nothing to clean up yet: the app has not started its services.
            QCoreApplication::exit(0);
            return;
        }
    }
    if (!handler_)
        return;
    detachTask(run(event), powerLog(), event);
}

QCoro::Task<> LinuxPowerEvents::run(QString event) {
    // The object may be destroyed while the handler is awaited, so members are reached through
    // self afterwards. The copied handler stays alive even if setHandler replaces the member
    // meanwhile.
    QPointer<LinuxPowerEvents> self(this);
    Handler handler = handler_;
    std::exception_ptr error;
    try {
        co_await handler(event);
    } catch (...) {
        // Held back until the inhibitor has been dealt with; thrown on at once, a failing handler
        // would leave the sleep delayed until logind's own time limit.
        error = std::current_exception();
    }
    if (self) {
        // Sleep may go on once the handler is done; after waking the next sleep is held again.
        if (event == QLatin1String("woke_up"))
            self->takeDelayInhibitor();
        else
            self->delayInhibitor_ = QDBusUnixFileDescriptor();
    }
    if (error)
        std::rethrow_exception(error);
}
