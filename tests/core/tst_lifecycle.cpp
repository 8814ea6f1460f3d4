/*
 * Checks which steps the lifecycle runs, and in what order, for shutdown, sleep, wake, termination
 * and exit, and what happens when a step fails. Fixture wires recording targets, a recording wake
 * lock and recording power events to one shared call list, so a single list comparison fixes the
 * order across all of them. Failures are injected by naming a call in the targets' failing list,
 * and LogCapture shows the resulting warnings. One test instead runs the app's real targets in a
 * container with a started server, to see what the wake scan does.
 */
#include "core/errors.h"
#include "core/keep_awake.h"
#include "core/lifecycle.h"
#include "core/platform.h"
#include "core/system_power_events.h"
#include "core/wake_lock.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/test_container.h"
#include "ui/app_lifecycle_targets.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Records every call by name, in order; a call named in `failing` throws StateError after being recorded.
class RecordingTargets : public LifecycleTargets {
public:
    QStringList calls;
    // Matched against the recorded name, so "server" does not match a stop recorded as "server,
    // not from shutdown".
    QStringList failing;
    // Stays empty until the session end is requested, so comparing it with an expected value also
    // proves that the call was made.
    std::optional<IncomingSessionEnd> incoming;
    std::optional<OutgoingSessionEnd> outgoing;

    // The name is added before the throw, so a failing step still appears at its place and the
    // expected order is the same with or without failures.
    void record(const QString &name) {
        calls << name;
        if (failing.contains(name))
            throw StateError(name + QStringLiteral(" broke"));
    }
    // As a coroutine it stores the exception from record() in the task, so the error surfaces when
    // the lifecycle awaits the step. The overrides that return it are plain functions, and a QCoro
    // task starts at once, so the name is recorded during the call.
    QCoro::Task<> step(QString name) {
        record(name);
        co_return;
    }

    QCoro::Task<> endIncomingSession(IncomingSessionEnd end) override {
        incoming = end;
        return step(QStringLiteral("incoming"));
    }
    QCoro::Task<> endOutgoingSession(OutgoingSessionEnd end) override {
        outgoing = end;
        return step(QStringLiteral("outgoing"));
    }
    QCoro::Task<> endLocalSession() override { return step(QStringLiteral("local")); }
    QCoro::Task<> stopServer(bool fromShutdown) override {
        // The flag is folded into the name, so stopping the server with false breaks the
        // comparison against "server".
        return step(fromShutdown ? QStringLiteral("server") : QStringLiteral("server, not from shutdown"));
    }
    QCoro::Task<> endAllTransfers() override { return step(QStringLiteral("transfers")); }
    // Writes to the list directly, so naming it in failing has no effect.
    void clearTransferProgress() override { calls << QStringLiteral("clearProgress"); }
    QCoro::Task<> persistRecords() override { return step(QStringLiteral("records")); }
    QCoro::Task<> announceExit() override { return step(QStringLiteral("announceExit")); }
    QCoro::Task<> refreshNetworkState() override { return step(QStringLiteral("refreshNetwork")); }
    QCoro::Task<> requestNetworkRestart() override { return step(QStringLiteral("restartNetwork")); }
    QCoro::Task<> runQuickScan() override { return step(QStringLiteral("quickScan")); }
    // Not a coroutine: an injected error leaves the call itself, so the lifecycle meets it without
    // awaiting.
    void hideWindow() override { record(QStringLiteral("hideWindow")); }
    QCoro::Task<> destroyTray() override { return step(QStringLiteral("destroyTray")); }
    void destroyWindow() override { record(QStringLiteral("destroyWindow")); }
    // Records the exit code and returns, so the test process goes on and can check the list.
    void endProcess(int exitCode) override { calls << QStringLiteral("endProcess %1").arg(exitCode); }
};

class RecordingWakeLock : public WakeLock {
public:
    // Has to be set before the first toggle, since setEnabled dereferences it; Fixture does so
    // before it creates KeepAwake.
    std::shared_ptr<QStringList> calls;
    QCoro::Task<> setEnabled(bool enabled) override {
        *calls << (enabled ? QStringLiteral("wakelock on") : QStringLiteral("wakelock off"));
        co_return;
    }
};

class RecordingPowerEvents : public SystemPowerEvents {
public:
    std::shared_ptr<QStringList> calls;
    // Kept so that a test can play the system and deliver an event by calling it.
    Handler handler;
    void setHandler(Handler h) override { handler = std::move(h); }
    QCoro::Task<> terminateWindow() override {
        *calls << QStringLiteral("terminateWindow");
        co_return;
    }
};

// One lifecycle over recording parts that all write into one call list.
struct Fixture {
    std::shared_ptr<RecordingTargets> targets = std::make_shared<RecordingTargets>();
    // Aliasing pointer: it points at the list inside targets but shares ownership of the whole
    // object, so the list lives as long as any recorder holds it. Members are initialized in
    // declaration order, so targets must stay declared above.
    std::shared_ptr<QStringList> calls = std::shared_ptr<QStringList>(targets, &targets->calls);
    std::shared_ptr<RecordingWakeLock> wakeLock = std::make_shared<RecordingWakeLock>();
    std::shared_ptr<RecordingPowerEvents> power = std::make_shared<RecordingPowerEvents>();
    // Declared before lifecycle, which is built from a reference to it; reverse destruction then
    // removes the lifecycle first.
    std::unique_ptr<KeepAwake> keepAwake;
    std::unique_ptr<Lifecycle> lifecycle;

    Fixture() {
        wakeLock->calls = calls;
        power->calls = calls;
        keepAwake = std::make_unique<KeepAwake>(wakeLock);
        lifecycle = std::make_unique<Lifecycle>(*keepAwake, power);
        lifecycle->setTargets(targets);
    }
};

// The sessions alone; a partial shutdown leaves the server, transfers, records and wake lock
// untouched.
const QStringList partialSteps{"incoming", "outgoing", "local"};
// Starts with the same three steps as the partial list. The wake lock goes off last, so the system
// is kept awake until the records are saved.
const QStringList fullSteps{"incoming",  "outgoing",      "local",   "server",
                            "transfers", "clearProgress", "records", "wakelock off"};

} // namespace

class TestLifecycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls a slot of this name after each test function and data row, even a failed one,
    // so a platform set by one row cannot leak into the next.
    void cleanup() { resetCurrentPlatformForTesting(); }

    void shutdownSequence_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<IncomingSessionEnd>("incoming");
        QTest::addColumn<OutgoingSessionEnd>("outgoing");
        // Compared with the full row, each boolean in both session ends is flipped and the text
        // differs, so passing the wrong variant cannot go unnoticed.
        QTest::newRow("partial (sleep)")
            << false << partialSteps
            << IncomingSessionEnd{true, "sleep", QStringLiteral("camera-unavailable"), true}
            << OutgoingSessionEnd{"sleep", true, true};
        QTest::newRow("full") << true << fullSteps
                              << IncomingSessionEnd{false, "app-termination", std::nullopt, false}
                              << OutgoingSessionEnd{"app-termination", false, false};
    }
    void shutdownSequence() {
        QFETCH(bool, full);
        QFETCH(QStringList, steps);
        QFETCH(IncomingSessionEnd, incoming);
        QFETCH(OutgoingSessionEnd, outgoing);
        LogCapture logs;
        Fixture f;
        // A held reason puts "wakelock on" at the head of the list and lets the check below tell
        // whether the sequence cleared the reasons.
        f.keepAwake->setKeepAwakeReason(QStringLiteral("webcam-live"), true);
        awaitTask(f.lifecycle->runShutdownSequence(full));
        QStringList expected = steps;
        expected.prepend(QStringLiteral("wakelock on"));
        QCOMPARE(*f.calls, expected);
        QVERIFY(f.targets->incoming == incoming);
        QVERIFY(f.targets->outgoing == outgoing);
        // Only the full sequence drops the reasons; after a partial one "webcam-live" is still
        // held.
        QCOMPARE(f.keepAwake->reasons().isEmpty(), full);
        QVERIFY(logs.messages(QStringLiteral("WebcamSession"), LogLevel::Warning).isEmpty());
    }

    // Each named step on its own: the failure is one WARNING line and every other step still runs.
    void failingStepIsLoggedAndSkipped_data() {
        // The recorded name and the name in the log differ: failing "server" must log "HTTPS
        // server cleanup failed (StateError)".
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("stepName");
        QTest::newRow("incoming") << "incoming"
                                  << "Incoming webcam session";
        QTest::newRow("outgoing") << "outgoing"
                                  << "Outgoing webcam session";
        QTest::newRow("local") << "local"
                               << "Local webcam session";
        QTest::newRow("server") << "server"
                                << "HTTPS server";
        QTest::newRow("transfers") << "transfers"
                                   << "Artifact transfer";
        QTest::newRow("records") << "records"
                                 << "Records persistence";
    }
    void failingStepIsLoggedAndSkipped() {
        QFETCH(QString, call);
        QFETCH(QString, stepName);
        LogCapture logs;
        Fixture f;
        f.targets->failing << call;
        awaitTask(f.lifecycle->runShutdownSequence(true));
        // The list equals that of a run without failures. No reason was held, so there is no
        // "wakelock on", yet the release still sends its "off".
        QCOMPARE(*f.calls, fullSteps);
        QCOMPARE(logs.messages(QStringLiteral("WebcamSession"), LogLevel::Warning),
                 QStringList{stepName + QStringLiteral(" cleanup failed (StateError)")});
    }

    void exitCleanupLimitIs400ms() { QCOMPARE(Lifecycle::exitCleanupLimit, std::chrono::milliseconds(400)); }

    void powerEvents_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("calls");
        // Sleep ends the sessions and announces the exit, but the server is not stopped.
        QTest::newRow("sleep") << "sleep" << partialSteps + QStringList{"announceExit"};
        QTest::newRow("woke_up") << "woke_up" << QStringList{"refreshNetwork", "restartNetwork", "quickScan"};
        // The window is terminated only after the complete cleanup and the announcement.
        QTest::newRow("terminate_app")
            << "terminate_app" << fullSteps + QStringList{"announceExit", "terminateWindow"};
        // Event names match by exact case: "Sleep" is not "sleep", and an unknown event triggers
        // nothing.
        QTest::newRow("other text") << "Sleep" << QStringList{};
    }
    void powerEvents() {
        QFETCH(QString, event);
        QFETCH(QStringList, calls);
        Fixture f;
        f.lifecycle->registerPowerEventHandler();
        QVERIFY(f.power->handler);
        // The handler returns a task that covers the whole reaction, so after the await the list
        // is complete.
        awaitTask(f.power->handler(event));
        QCOMPARE(*f.calls, calls);
    }

    // Waking runs the app's quick scan: no smart scan (which holds scanningNow), no mDNS browse. The server
    // port is apart from the ports of the other server tests.
    void wakeScanIsTheQuickScan() {
        // Declared before the container so that the directory is removed only after the container
        // is gone.
        QTemporaryDir dir;
        auto container = makeTestContainer(dir);
        QVERIFY(awaitTask(container->get<ServerNotifier>().startServer(QStringLiteral("Desk"), 41397)));
        NearbyDevicesNotifier &nearby = container->get<NearbyDevicesNotifier>();
        bool smartScan = false;
        // Sampled on every change and latched, because scanningNow could be true for a moment and
        // false again when the scan ends.
        connect(&nearby, &Notifier::changed, this,
                [&] { smartScan = smartScan || nearby.state().scanningNow; });
        // Starting the server may already have logged lines; remembering the size lets mid(logged)
        // pick out just those added by the scan.
        const qsizetype logged = container->get<NetworkLogNotifier>().state().size();

        AppLifecycleTargets targets(*container, nullptr);
        awaitTask(targets.runQuickScan());
        QVERIFY(!smartScan);
        QStringList lines;
        for (const LogEntry &entry : container->get<NetworkLogNotifier>().state().mid(logged))
            lines << entry.log;
        QCOMPARE(lines.filter(QStringLiteral("[mDNS]")), QStringList{});
        // Stops the server, and waits for that, before the container is destroyed at the end of
        // the scope.
        awaitTask(container->get<ServerNotifier>().stopServer(true));
    }

    void terminateReleasesTheSystemWhenTheAnnouncementFails() {
        Fixture f;
        f.targets->failing << QStringLiteral("announceExit");
        // The announcement's error still reaches the caller, but only after terminateWindow has
        // been called, as the last entry shows.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(f.lifecycle->onSystemPowerEvent("terminate_app")));
        QCOMPARE(f.calls->constLast(), QStringLiteral("terminateWindow"));
    }

    void exitApplication_data() {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<bool>("windowAlreadyHidden");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("warnings");
        // Common to every row: a failed window call or announcement must not shorten the cleanup.
        const QStringList exitSteps = fullSteps + QStringList{"destroyTray", "announceExit"};
        // On the desktop a destroyed window is enough to finish, so no endProcess is expected.
        QTest::newRow("desktop") << Platform::MacOS << false << QStringList{}
                                 << QStringList{"hideWindow"} + exitSteps + QStringList{"destroyWindow"}
                                 << QStringList{};
        QTest::newRow("desktop, window already hidden")
            << Platform::MacOS << true << QStringList{} << exitSteps + QStringList{"destroyWindow"}
            << QStringList{};
        // Without a desktop window there is neither hiding nor destroying; the process is ended
        // with code 0 instead.
        QTest::newRow("mobile") << Platform::Android << false << QStringList{}
                                << exitSteps + QStringList{"endProcess 0"} << QStringList{};
        // When destroyWindow fails, endProcess 0 takes over, so the application still exits. Each
        // failing stage adds one warning, in the order in which the stages ran.
        QTest::newRow("every stage fails")
            << Platform::MacOS << false << QStringList{"hideWindow", "announceExit", "destroyWindow"}
            << QStringList{"hideWindow"} + exitSteps + QStringList{"destroyWindow", "endProcess 0"}
            << QStringList{"Failed to hide window while exiting (StateError)",
                           "Exit cleanup did not complete (StateError)",
                           "Failed to destroy window while exiting (StateError)"};
    }
    void exitApplication() {
        QFETCH(Platform, platform);
        QFETCH(bool, windowAlreadyHidden);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, warnings);
        // Set before the fixture is built, so the lifecycle sees the chosen platform from its
        // construction on.
        setCurrentPlatformForTesting(platform);
        LogCapture logs;
        Fixture f;
        f.targets->failing = failing;
        // Returns normally even in the row where every stage fails: errors end up as warnings and
        // do not reach the caller.
        awaitTask(f.lifecycle->exitApplication(windowAlreadyHidden));
        QCOMPARE(*f.calls, calls);
        QCOMPARE(logs.messages(QStringLiteral("TrayHelper"), LogLevel::Warning), warnings);

        // A second request (the tray's "close" clicked again) returns at once.
        f.calls->clear();
        // Uses the default argument, so in the desktop rows a repeated exit would at least record
        // its steps in the cleared list.
        awaitTask(f.lifecycle->exitApplication());
        QVERIFY(f.calls->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
