/*
 * Exercises the list of nearby devices against a scripted network: how entries appear, move and
 * vanish, and when the list probes or greets a peer. NearbyDevicesNotifier reaches the outside
 * through the callbacks in NearbyDeviceServices; FakeNetwork supplies them, noting probes, hellos
 * and log lines and answering from a table the test fills. Time is a counter that moves when a
 * test advances it, so intervals are crossed exactly, and Completer holds freeze a probe or hello
 * halfway to stage overlaps. The last test uses the app container and a real server instead, so it
 * has to wait in real time.
 */
#include "net/discovery/nearby_devices_notifier.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/test_container.h"
#include "webcam/session/incoming_session_runtime.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Microseconds, the unit of `clock` and of the `clockMicros` service.
constexpr int64_t second = 1000 * 1000;

Device peer(int n) {
    return Device{.ip = QStringLiteral("10.0.0.%1").arg(n),
                  .port = 53317,
                  .fingerprint = QStringLiteral("fp-%1").arg(n),
                  .alias = QStringLiteral("Peer %1").arg(n),
                  .deviceModel = QStringLiteral("Model"),
                  .deviceType = DeviceType::mac};
}

// The world around the list: peers that answer probes and hellos (or not), the clock, the log. Probes of
// an IP in `holds` wait until the test completes the hold.
struct FakeNetwork {
    int64_t clock = 1'700'000'000 * second;
    // Keyed by IP. An address without an entry yields an empty optional, which is how a silent
    // peer is played.
    QHash<QString, std::optional<Device>> answers;
    QHash<QString, Completer<>> holds;
    QStringList probed;
    int hellos = 0;
    // Holds back hellos to any address while set, unlike `holds`, which works per IP.
    std::optional<Completer<>> helloHold;
    QStringList refreshed;
    QStringList networkLog;
    QSet<QString> active;
    // Passes end at once while this is false; passProbesAtMostConcurrencyPendingFirst uses that to
    // let pending probes pile up.
    bool server = true;
    bool desktop = true;

    // Static, with its arguments by value, so that whatever it needs after a suspension lives in
    // the coroutine frame and not in the lambda or the caller that started it.
    static QCoro::Task<std::optional<Device>> probe(FakeNetwork *net, QString ip) {
        // Noted before the hold, so a test can count a probe that is still waiting.
        net->probed.append(ip);
        if (net->holds.contains(ip)) {
            // A copy, because the test may clear `holds` while this probe is suspended. Copies
            // share one completion: the test completes its own and this one resumes.
            const Completer<> hold = net->holds.value(ip);
            co_await hold;
        }
        // Looked up only after the hold, so the answer is the one in the table when the probe is
        // released.
        co_return net->answers.value(ip);
    }
    static QCoro::Task<std::optional<Device>> hello(FakeNetwork *net, QString ip) {
        net->hellos += 1;
        if (net->helloHold) {
            const Completer<> hold = *net->helloHold;
            co_await hold;
        }
        co_return net->answers.value(ip);
    }
    static QCoro::Task<> refresh(FakeNetwork *net, QString fingerprint, QString ip) {
        net->refreshed.append(fingerprint + QLatin1Char('@') + ip);
        co_return;
    }
    static QCoro::Task<> nothing() { co_return; }

    // The callbacks capture `this`, so the FakeNetwork must keep its address and outlive the list
    // that was given them.
    NearbyDeviceServices services() {
        return NearbyDeviceServices{
            .probePeerInfo = [this](bool, QString ip, quint16,
                                    std::optional<QString>) { return probe(this, ip); },
            .sendHello = [this](std::optional<QString>, QString ip, quint16) { return hello(this, ip); },
            .refreshFavoriteEndpoint = [this](QString fingerprint, QString, QString ip,
                                              qint64) { return refresh(this, fingerprint, ip); },
            .serverRunning = [this] { return server; },
            .activeSessionFingerprints = [this] { return active; },
            .sendMulticastAnnouncement = [](bool, bool, bool) { return nothing(); },
            .addNetworkLog = [this](const QString &line) { networkLog.append(line); },
            .clockMicros = [this] { return clock; },
            .isDesktop = [this] { return desktop; },
        };
    }
    // Moves only the fake clock. Nothing runs because of it; a test has to start a round, refresh
    // or hello afterwards to see the effect.
    void advance(int seconds) { clock += seconds * second; }
};

} // namespace

class TestNearbyDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNetwork> net;
    // Declared after `net` because its callbacks point into it, which also makes it the first of
    // the two to be destroyed.
    std::unique_ptr<NearbyDevicesNotifier> list;

    // Adds a device that answers its probes.
    void addAnswering(const Device &device) {
        // The answer is in place before the list learns of the device, so no probe can find it
        // silent by accident.
        net->answers.insert(device.ip, device);
        list->upsertDevice(device);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no clock, log or device
    // carries over.
    void init() {
        net = std::make_unique<FakeNetwork>();
        list = std::make_unique<NearbyDevicesNotifier>(net->services());
        // The tests drive the heartbeat themselves.
        list->setTimerIntervals(std::chrono::hours(1), std::chrono::hours(1));
    }
    void cleanup() {
        // The list goes first, since its services still refer to `net`.
        list.reset();
        net.reset();
    }

    void upsertDiscoversUpdatesAndMoves() {
        QVERIFY(list->state().discoverable);
        QSignalSpy changed(list.get(), &Notifier::changed);
        const Device first = peer(5);
        list->upsertDevice(first);
        list->upsertDevice(peer(2));
        // One publication for each new device. The final count of 4 adds one for the rename and
        // one for the move; the identical upsert adds none.
        QCOMPARE(changed.size(), 2);

        list->upsertDevice(first); // identical: nothing to publish
        QCOMPARE(changed.size(), 2);

        Device renamed = first;
        renamed.alias = QStringLiteral("Desk");
        list->upsertDevice(renamed);
        QCOMPARE(list->state().devices.keys(), (QStringList{"10.0.0.5", "10.0.0.2"})); // keeps its place

        Device moved = renamed;
        // Same fingerprint, new address: the list is keyed by IP, so the old key has to go or the
        // device would show twice.
        moved.ip = QStringLiteral("10.0.0.9");
        list->upsertDevice(moved);
        // The move counts as a newly found address and goes to the end, whereas the rename above
        // kept its place.
        QCOMPARE(list->state().devices.keys(), (QStringList{"10.0.0.2", "10.0.0.9"}));
        QCOMPARE(list->state().devices.size(), 2);
        QCOMPARE(list->state().devices.value(QStringLiteral("10.0.0.9")), moved);
        QCOMPARE(changed.size(), 4);
        QCOMPARE(net->networkLog, (QStringList{
                                      "[TCP] Discovered Peer 5, 10.0.0.5",
                                      "[TCP] Discovered Peer 2, 10.0.0.2",
                                      "[TCP] Updated Desk, 10.0.0.5",
                                      "[TCP] Updated Desk, 10.0.0.5 => 10.0.0.9",
                                  }));
        // Fingerprints are compared without regard to case, and a null one matches nothing.
        QCOMPARE(list->findDeviceByFingerprint(QStringLiteral("FP-5")), moved);
        QCOMPARE(list->findDeviceByFingerprint(QString()), std::nullopt);
    }

    // The published list is in the order addresses were found (not sorted as text), also as JSON.
    void publishedListKeepsInsertionOrder() {
        for (int n : {5, 10, 2, 7})
            list->upsertDevice(peer(n));
        // Removing an entry gives up its place: 5, 10, 2, 7 becomes 10, 2, 7, and adding 5 again
        // yields 10, 2, 7, 5.
        QVERIFY(list->removeDevice(QStringLiteral("10.0.0.5")));
        list->upsertDevice(peer(5)); // back, at the end
        Device renamed = peer(10);
        renamed.alias = QStringLiteral("Renamed");
        list->upsertDevice(renamed); // keeps its place
        const QStringList order{"10.0.0.10", "10.0.0.2", "10.0.0.7", "10.0.0.5"};
        const NearbyDevicesState state = list->state();
        QCOMPARE(state.devices.keys(), order);
        QStringList aliases;
        for (const Device &device : state.devices)
            aliases.append(device.alias);
        QCOMPARE(aliases, (QStringList{"Renamed", "Peer 2", "Peer 7", "Peer 5"}));

        const Json json = state.toJson();
        QStringList jsonKeys;
        // Walks the object in its stored order, so a Json type that sorted its keys would fail the
        // comparison below.
        for (const auto &[key, value] : json.at("devices").items())
            jsonKeys.append(QString::fromStdString(key));
        QCOMPARE(jsonKeys, order);
        // Goes through text and back, since the order must also survive writing and parsing.
        const NearbyDevicesState read = NearbyDevicesState::fromJson(Json::parse(json.dump()));
        QCOMPARE(read, state);
        QCOMPARE(read.devices.keys(), order);
    }

    void removeDevice_data() {
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<bool>("removed");
        QTest::newRow("no fingerprint") << std::optional<QString>() << true;
        QTest::newRow("same fingerprint, other case") << std::optional<QString>("FP-1") << true;
        QTest::newRow("mismatched exit announcement") << std::optional<QString>("fp-7") << false;
    }
    // Without an expected fingerprint the address alone is enough. With one, it must match the
    // listed device apart from case, or the device stays and the refusal is logged.
    void removeDevice() {
        QFETCH(std::optional<QString>, expected);
        QFETCH(bool, removed);
        list->upsertDevice(peer(1));
        // Drops the discovery line so that the comparison below sees only what the removal logs.
        net->networkLog.clear();
        QCOMPARE(list->removeDevice(QStringLiteral("10.0.0.1"), expected), removed);
        QCOMPARE(list->state().devices.contains(QStringLiteral("10.0.0.1")), !removed);
        // The heartbeat record is keyed by fingerprint and must go together with the list entry.
        QCOMPARE(list->heartbeatRecord(QStringLiteral("fp-1")).has_value(), !removed);
        QCOMPARE(net->networkLog,
                 removed ? QStringList()
                         : QStringList{
                               "[UDP] Ignored exit announcement from 10.0.0.1 with mismatched fingerprint"});
        // An unknown address reports false rather than counting as removed.
        QVERIFY(!list->removeDevice(QStringLiteral("10.0.0.3")));
    }

    void heartbeatRemovesAfterMisses_data() {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<int>("misses");
        QTest::newRow("not announced: one miss") << false << 1;
        QTest::newRow("announced within 300 s: two misses") << true << 2;
    }
    // A device that was recently announced gets a second chance; one that was not is dropped at
    // its first unanswered probe. Two announced passes reach 362 s, short of the 601 s at which
    // staleDevicePruning sees devices pruned, so the removal here comes from the misses.
    void heartbeatRemovesAfterMisses() {
        QFETCH(bool, announced);
        QFETCH(int, misses);
        list->upsertDevice(peer(1)); // it answers nothing from now on
        for (int pass = 1; pass <= misses; ++pass) {
            net->advance(announced ? 181 : 31); // just past the probe interval
            if (announced)
                list->markSeenBy(QStringLiteral("fp-1"), PresenceSource::udp);
            awaitTask(list->runHeartbeatRound());
            QCOMPARE(net->probed.size(), pass);
            // With two misses allowed, pass 1 keeps the device (1 < 2) and pass 2 removes it (2 <
            // 2 is false).
            QCOMPARE(list->state().devices.contains(QStringLiteral("10.0.0.1")), pass < misses);
        }
        QCOMPARE(
            net->networkLog.last(),
            QStringLiteral("[TCP] Removed Peer 1, 10.0.0.1 after %1 failed heartbeat checks").arg(misses));
        QVERIFY(!list->heartbeatRecord(QStringLiteral("fp-1")));
    }

    // Pins the interval for an unannounced device: at 29 s it is still fresh, at exactly 30 s it
    // is due.
    void heartbeatSkipsFreshDevicesAndKeepsAnswering() {
        LogCapture capture;
        addAnswering(peer(1));
        net->advance(29);
        awaitTask(list->runHeartbeatRound());
        QVERIFY(net->probed.isEmpty());
        net->advance(1);
        awaitTask(list->runHeartbeatRound());
        QCOMPARE(net->probed, QStringList{"10.0.0.1"});
        // The fake clock stands still during the round, so the probe time can be compared exactly.
        QCOMPARE(list->heartbeatRecord(QStringLiteral("fp-1"))->lastProbe, net->clock);
        QVERIFY(
            capture.messages(QStringLiteral("NearbyDevices"), LogLevel::Fine).contains("Checking 10.0.0.1"));
    }

    void staleDevicePruning_data() {
        QTest::addColumn<int>("sightingBeforePass"); // seconds; -1: never sighted
        QTest::addColumn<bool>("pruned");
        QTest::newRow("never sighted") << -1 << true;
        QTest::newRow("sighted 100 s ago") << 100 << false;
        QTest::newRow("sighted 400 s ago") << 400 << true;
    }
    // A device that has been quiet for 601 s is dropped unless something sighted it recently
    // enough. It would answer a probe, so its disappearance can only come from pruning.
    void staleDevicePruning() {
        QFETCH(int, sightingBeforePass);
        QFETCH(bool, pruned);
        addAnswering(peer(1));
        if (sightingBeforePass >= 0) {
            // Splits the 601 s around the sighting: for 100 that is 501 s before and 100 s after.
            // The pass runs at the same moment in each row, and only the age of the sighting
            // differs.
            net->advance(601 - sightingBeforePass);
            list->markSeenBy(QStringLiteral("fp-1"), PresenceSource::mdns);
            net->advance(sightingBeforePass);
        } else {
            net->advance(601);
        }
        awaitTask(list->runHeartbeatRound());
        QCOMPARE(list->state().devices.contains(QStringLiteral("10.0.0.1")), !pruned);
        // Holds both ways: a kept device is long past its probe interval and must be probed in
        // this very pass.
        QCOMPARE(net->probed.isEmpty(), pruned); // pruned without a probe
        QCOMPARE(list->heartbeatRecord(QStringLiteral("fp-1")).has_value(), !pruned);
        // Pruning must not be reported as failed heartbeat checks. The discovery line guarantees
        // that the log has a last entry.
        QVERIFY(!net->networkLog.last().startsWith(QStringLiteral("[TCP] Removed")));
    }

    // The peer is silent and 700 s old, so without the active session either the age or a single
    // probe would remove it. The forced refresh has to respect the session as well.
    void sessionPeerIsNeitherProbedNorPruned() {
        list->upsertDevice(peer(1));
        net->active = {QStringLiteral("fp-1")};
        net->advance(700);
        awaitTask(list->runHeartbeatRound());
        awaitTask(list->refreshKnownDevices(true));
        QVERIFY(net->probed.isEmpty());
        QVERIFY(list->state().devices.contains(QStringLiteral("10.0.0.1")));
    }

    void passProbesAtMostConcurrencyPendingFirst_data() {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QStringList>("expected");
        // Eight probes in a pass on desktop, four on mobile. The three pending devices take the
        // first slots, which leaves five or one for the others in list order.
        QTest::newRow("desktop") << true << QStringList{"10.0.0.17", "10.0.0.18", "10.0.0.19", "10.0.0.0",
                                                        "10.0.0.1",  "10.0.0.2",  "10.0.0.3",  "10.0.0.4"};
        QTest::newRow("mobile") << false << QStringList{"10.0.0.17", "10.0.0.18", "10.0.0.19", "10.0.0.0"};
    }
    void passProbesAtMostConcurrencyPendingFirst() {
        QFETCH(bool, desktop);
        QFETCH(QStringList, expected);
        net->desktop = desktop;
        for (int n = 0; n < 20; ++n)
            addAnswering(peer(n));
        net->advance(31);    // every device is due
        net->server = false; // the passes started by the lost services end at once
        // Marked out of order on purpose: the expected probes run 17, 18, 19, so pending devices
        // follow the list and not the order in which they were lost. The fingerprint alone
        // identifies them here.
        for (int n : {19, 17, 18})
            list->markMdnsLost(QStringLiteral("fp-%1").arg(n), QString(), 0);
        // With the server down nothing could be probed, so the requests are kept and a follow-up
        // is scheduled for them.
        QCOMPARE(list->pendingProbes().size(), 3);
        QVERIFY(list->followUpScheduled());
        QVERIFY(net->probed.isEmpty());

        net->server = true;
        awaitTask(list->runHeartbeatRound());
        QCOMPARE(net->probed, expected);
        QVERIFY(list->pendingProbes().isEmpty());
        // Further devices are still due, 12 on desktop, but only pending probes call for a
        // follow-up.
        QVERIFY(!list->followUpScheduled());
    }

    void mdnsLostFindsDeviceByEndpoint() {
        addAnswering(peer(1));
        list->markSeenBy(QStringLiteral("fp-1"), PresenceSource::mdns);
        // The fingerprint matches no device, so the address and port have to find it.
        list->markMdnsLost(QStringLiteral("unknown"), QStringLiteral("10.0.0.1"), 53317);
        // Forgets the mDNS sighting, so that the withdrawn service no longer vouches for the
        // device.
        QVERIFY(!list->heartbeatRecord(QStringLiteral("fp-1"))->lastSeenByMdns);
        QCOMPARE(net->probed, QStringList{"10.0.0.1"}); // probed at once, ahead of its interval
        QCOMPARE(enumTextForm(PresenceSource::udp), QStringLiteral("_PresenceSource.udp"));
    }

    void oneHelloPerEndpoint_data() {
        QTest::addColumn<bool>("concurrent");
        QTest::newRow("second sighting while the hello runs") << true;
        QTest::newRow("second sighting 4 s later") << false;
    }
    // Two sightings of one endpoint lead to one hello: the second caller joins the running hello
    // or is given the recent result, and both get the device.
    void oneHelloPerEndpoint() {
        QFETCH(bool, concurrent);
        const Device device = peer(1);
        net->answers.insert(device.ip, device);
        std::optional<Device> first;
        std::optional<Device> second;
        if (concurrent) {
            // Set before the first call so that the hello is still in flight when the second
            // caller arrives.
            net->helloHold = Completer<>();
            auto a = list->helloPeer(device.ip, 53317, device.fingerprint);
            // Passes no fingerprint, so only address and port can tie it to the running hello.
            auto b = list->helloPeer(device.ip, 53317, std::nullopt);
            net->helloHold->complete();
            first = awaitTask(std::move(a));
            second = awaitTask(std::move(b));
        } else {
            first = awaitTask(list->helloPeer(device.ip, 53317, device.fingerprint));
            net->advance(4);
            second = awaitTask(list->helloPeer(device.ip, 53317, std::nullopt));
        }
        QCOMPARE(net->hellos, 1);
        QCOMPARE(first, device);
        QCOMPARE(second, device);
        // The favorite's endpoint is refreshed once as well, not once per caller.
        QCOMPARE(net->refreshed, QStringList{"fp-1@10.0.0.1"});
        QCOMPARE(list->state().devices.value(device.ip), device);
    }

    // A finished hello is reused for its endpoint for a few seconds: 4 s later it still is, as
    // oneHelloPerEndpoint shows, while 6 s later a new one is sent.
    void helloSuppressionWindow() {
        const Device device = peer(1);
        net->answers.insert(device.ip, device);
        awaitTask(list->helloPeer(device.ip, 53317, std::nullopt));
        net->advance(1);
        // Inside the window the cached device is checked against the expected fingerprint. fp-1 is
        // not fp-9, so the caller gets nothing, and no new hello is sent.
        QCOMPARE(awaitTask(list->helloPeer(device.ip, 53317, QStringLiteral("fp-9"))), std::nullopt);
        QCOMPARE(net->networkLog.last(),
                 QStringLiteral("[TCP] Ignored cached device fingerprint mismatch from 10.0.0.1"));
        // The port is part of the key, so the count goes from 1 to 2 although the address was
        // greeted a second ago.
        awaitTask(list->helloPeer(device.ip, 8080, std::nullopt)); // another endpoint
        QCOMPARE(net->hellos, 2);
        // Makes it 6 s since the first hello to port 53317.
        net->advance(5);
        awaitTask(list->helloPeer(device.ip, 53317, std::nullopt));
        QCOMPARE(net->hellos, 3);
    }

    // `probes` is the total including the first refresh, so 1 means the second one was skipped.
    void refreshIsThrottled_data() {
        QTest::addColumn<int>("later");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("probes");
        QTest::newRow("10 s later") << 10 << false << 1;
        QTest::newRow("10 s later, forced") << 10 << true << 2;
        QTest::newRow("21 s later") << 21 << false << 2;
    }
    void refreshIsThrottled() {
        QFETCH(int, later);
        QFETCH(bool, force);
        QFETCH(int, probes);
        addAnswering(peer(1));
        awaitTask(list->refreshKnownDevices());
        QCOMPARE(net->probed.size(), 1);
        net->advance(later);
        awaitTask(list->refreshKnownDevices(force));
        QCOMPARE(net->probed.size(), probes);
    }

    // One unanswered probe is enough here, and the clock has not moved: a refresh asks devices
    // that are not yet due.
    void refreshRemovesSilentDevices() {
        addAnswering(peer(1));
        list->upsertDevice(peer(2));
        awaitTask(list->refreshKnownDevices());
        QCOMPARE(list->state().devices.keys(), QStringList{"10.0.0.1"});
    }

    void refreshWaitsForRunningPass() {
        addAnswering(peer(1));
        net->advance(31);
        Completer<> hold;
        net->holds.insert(QStringLiteral("10.0.0.1"), hold);
        // Not awaited: the tick starts a pass that stays suspended in the held probe.
        list->heartbeatTick();
        QVERIFY(list->heartbeatPassRunning());
        auto refresh = list->refreshKnownDevices();
        QCOMPARE(net->probed.size(), 1); // only the pass's probe

        // The suspended probe waits on its own copy of the hold, so emptying the table does not
        // release it; the completion below does.
        net->holds.clear();
        hold.complete();
        awaitTask(std::move(refresh));
        QVERIFY(!list->heartbeatPassRunning());
        // One probe from the pass and one from the refresh, which ran only after the pass had
        // ended.
        QCOMPARE(net->probed.size(), 2);
    }

    void passDoesNotRunDuringRefreshOrScan() {
        addAnswering(peer(1));
        net->advance(31);
        Completer<> hold;
        net->holds.insert(QStringLiteral("10.0.0.1"), hold);
        auto refresh = list->refreshKnownDevices();
        QVERIFY(list->refreshRunning());
        // The device is due, yet the round returns without probing it because the refresh is still
        // waiting for its answer.
        awaitTask(list->runHeartbeatRound());
        QCOMPARE(net->probed.size(), 1);
        hold.complete();
        awaitTask(std::move(refresh));

        net->holds.clear();
        // Due again, so only the scan can be what keeps the round from probing.
        net->advance(31);
        list->setScanningNow(true);
        awaitTask(list->runHeartbeatRound());
        QCOMPARE(net->probed.size(), 1);
    }

    void reprobe_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("answers") << true;
        QTest::newRow("silent") << false;
    }
    // Returns whether the device answered. An answer keeps it listed and refreshes the favorite's
    // endpoint; silence removes it at once.
    void reprobe() {
        QFETCH(bool, answers);
        LogCapture capture;
        const Device device = peer(1);
        list->upsertDevice(device);
        if (answers)
            net->answers.insert(device.ip, device);
        QCOMPARE(awaitTask(list->reprobeDevice(device)), answers);
        QCOMPARE(list->state().devices.contains(device.ip), answers);
        QCOMPARE(net->refreshed, answers ? QStringList{"fp-1@10.0.0.1"} : QStringList());
        QVERIFY(capture.messages(QStringLiteral("NearbyDevices"), LogLevel::Fine)
                    .contains("Requesting 10.0.0.1"));
    }

    // Both calls are suspended in a probe when the list is destroyed. They must still finish
    // without touching it, and the request still hands its caller the device. `net` stays alive,
    // since the resumed probes read their answer from it.
    void survivesTeardownDuringProbe() {
        addAnswering(peer(1));
        Completer<> hold;
        net->holds.insert(QStringLiteral("10.0.0.1"), hold);
        auto refresh = list->refreshKnownDevices(true);
        auto request = list->requestDeviceAt(QStringLiteral("10.0.0.1"), 53317);
        list.reset();
        hold.complete();
        awaitTask(std::move(refresh));
        QCOMPARE(awaitTask(std::move(request)), peer(1));
        QVERIFY(net->refreshed.isEmpty()); // nothing is dispatched for a list that is gone
    }

    // The list the app builds leaves the peers of its live sessions alone: the capture device of the
    // outgoing session and the controller of the incoming one are neither probed nor dropped while the
    // session lasts, though they answer nothing; once it ends they are probed, and dropped, as any other.
    void sessionPeersAreLeftAlone_data() {
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("capture device of the outgoing session") << true;
        QTest::newRow("controller of the incoming session") << false;
    }
    void sessionPeersAreLeftAlone() {
        QFETCH(bool, outgoing);
        QTemporaryDir dir;
        const std::unique_ptr<AppContainer> container = makeTestContainer(dir);
        NearbyDevicesNotifier &nearby = container->get<NearbyDevicesNotifier>();
        nearby.setTimerIntervals(std::chrono::hours(1), std::chrono::hours(1));
        // Passes end at once without a running server, so the checks after the session ends need
        // one.
        QVERIFY(awaitTask(container->get<ServerNotifier>().startServer(QStringLiteral("Desk"), 41291)));
        // Nothing listens at its address; it names its fingerprint in upper case, the session in lower.
        const Device silent{.ip = QStringLiteral("127.0.0.1"),
                            .port = 9,
                            .fingerprint = QString(40, QLatin1Char('C')),
                            .alias = QStringLiteral("Laptop")};
        Device peer = silent;
        // Differs from the listed fingerprint only in case, so the session protects the device
        // only if the comparison ignores case.
        peer.fingerprint = silent.fingerprint.toLower();

        WebcamSessionCoordinator &sessions = container->get<WebcamSessionCoordinator>();
        if (outgoing) {
            OutgoingWebcamSession session;
            session.sessionId = QString(32, QLatin1Char('a'));
            session.device = peer;
            session.runtime = std::make_shared<OutgoingSessionRuntime>();
            sessions.updateSessions({.outgoing = session});
        } else {
            IncomingWebcamSession session;
            session.sessionId = QString(32, QLatin1Char('b'));
            session.controller = peer;
            session.runtime = std::make_shared<IncomingSessionRuntime>();
            sessions.updateSessions({.incoming = session});
        }
        const auto endSession = [&] {
            sessions.updateSessions({.clearOutgoing = true, .clearIncoming = true});
        };
        // A failed check returns from the test early, so the session and server are ended by a
        // guard. It is declared after the container and thus runs before the container is
        // destroyed.
        auto ended = qScopeGuard([&] {
            endSession();
            awaitTask(container->get<ServerNotifier>().stopServer(true));
        });
        LogCapture logs;
        const QStringList checked{QStringLiteral("Checking 127.0.0.1")};
        // A lost mDNS service asks for a probe at once; a forced refresh checks every device.
        auto probeEveryWay = [&] {
            nearby.markMdnsLost(silent.fingerprint, silent.ip, silent.port);
            // The pass started by the lost service is not handed back as a task, so this spins the
            // event loop until it ends, for up to 20 s.
            QTRY_VERIFY_WITH_TIMEOUT(!nearby.heartbeatPassRunning(), 20000);
            awaitTask(nearby.refreshKnownDevices(true));
        };

        nearby.upsertDevice(silent);
        probeEveryWay();
        QVERIFY(nearby.state().devices.contains(silent.ip));
        // The lost service must not leave a probe waiting for later either.
        QVERIFY(!nearby.followUpScheduled());
        // There is no fake to count probes here, so the "Checking" lines stand in for them: none
        // means nothing was probed.
        QCOMPARE(logs.messages(QStringLiteral("NearbyDevices"), LogLevel::Fine), QStringList());

        endSession();
        // The same call that had no effect during the session now probes the silent device and
        // drops it.
        nearby.markMdnsLost(silent.fingerprint, silent.ip, silent.port);
        QTRY_VERIFY_WITH_TIMEOUT(!nearby.state().devices.contains(silent.ip), 20000);
        QCOMPARE(logs.messages(QStringLiteral("NearbyDevices"), LogLevel::Fine), checked);
        // Put back so that the forced refresh can be seen to drop it too, which adds the second
        // "Checking" line.
        nearby.upsertDevice(silent);
        awaitTask(nearby.refreshKnownDevices(true));
        QVERIFY(!nearby.state().devices.contains(silent.ip));
        QCOMPARE(logs.messages(QStringLiteral("NearbyDevices"), LogLevel::Fine), checked + checked);
    }
};

// Provides a QCoreApplication without a GUI, whose event loop the timed waits rely on.
QTEST_GUILESS_MAIN(TestNearbyDevices)
#include "tst_nearby_devices.moc"
