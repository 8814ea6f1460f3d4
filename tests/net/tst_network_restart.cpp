/*
 * Checks the sequence that restarts discovery after a network change, and how overlapping requests
 * for it are merged. Both control interfaces and the refresh callback write into one Journal, so
 * the order of steps across them can be compared as a plain list of strings. A Journal step can
 * also be held or made to fail, which is how a test gets a request, a failure or a destruction
 * into the middle of a pass. Fixture ties these together and releases the held announcement when
 * it ends.
 */
#include "net/discovery/mdns_control.h"
#include "net/discovery/multicast_control.h"
#include "net/discovery/network_services_restart.h"
#include "support/await_task.h"

#include <QTest>

namespace {

// Where the restart's steps land, in order. A step can be held until the test releases it.
struct Journal {
    QStringList steps;
    // Holds one stopAdvertise, the first step of a pass, and so freezes the pass right at its
    // start.
    std::optional<Completer<>> holdStopAdvertise;
    Completer<> holdAnnouncement;
    // How many of the next refreshKnown steps throw.
    int failRefreshes = 0;

    QCoro::Task<> record(QString step) {
        // Recorded before any hold or failure, so an interrupted step still shows in the list.
        steps.append(step);
        if (step == QLatin1String("stopAdvertise") && holdStopAdvertise) {
            const Completer<> hold = *holdStopAdvertise;
            // Cleared before waiting, so only this pass is held and the next one runs straight
            // through. The local copy keeps the completion reachable.
            holdStopAdvertise.reset();
            co_await hold;
        }
        // Matches only an announcement with force set and neither burst nor exit, as
        // sendMulticastAnnouncement spells it below.
        if (step == QLatin1String("announce force")) {
            const Completer<> hold = holdAnnouncement;
            co_await hold;
            co_return; // released when the fixture ends: touch nothing after it
        }
        if (step == QLatin1String("refreshKnown") && failRefreshes > 0) {
            --failRefreshes;
            throw StateError(QStringLiteral("refresh failed"));
        }
    }
    // Counts passes by their first step, so a pass that fails or is cut short counts too.
    int passes() const { return steps.count(QStringLiteral("stopAdvertise")); }
};

class JournalMdns : public MdnsControl {
public:
    explicit JournalMdns(Journal &j) : j_(j) {}
    QCoro::Task<> startMdnsAdvertise(quint16 port) override {
        return j_.record(QStringLiteral("startAdvertise %1").arg(port));
    }
    QCoro::Task<> stopMdnsAdvertise() override { return j_.record(QStringLiteral("stopAdvertise")); }
    QCoro::Task<> startMdnsBrowse() override { return j_.record(QStringLiteral("startBrowse")); }
    QCoro::Task<> stopMdnsBrowse() override { return j_.record(QStringLiteral("stopBrowse")); }

private:
    Journal &j_;
};

class JournalMulticast : public MulticastControl {
public:
    explicit JournalMulticast(Journal &j) : j_(j) {}
    void clearInterfaceCache() override { j_.steps.append(QStringLiteral("clearCache")); }
    QCoro::Task<> startMulticastListener() override { return j_.record(QStringLiteral("startListener")); }
    QCoro::Task<> stopMulticastListener() override { return j_.record(QStringLiteral("stopListener")); }
    QCoro::Task<> sendMulticastAnnouncement(bool burst, bool force, bool exit) override {
        QString what = QStringLiteral("announce");
        if (burst)
            what += QStringLiteral(" burst");
        if (force)
            what += QStringLiteral(" force");
        if (exit)
            what += QStringLiteral(" exit");
        return j_.record(what);
    }

private:
    Journal &j_;
};

struct Settings {
    bool discoverable = true;
    bool multicastScan = true;
    bool mdnsScan = true;
    std::optional<quint16> serverPort = 41291;
};

struct Fixture {
    Journal journal;
    Settings settings;
    // The journal is declared above because both controls keep a reference to it.
    JournalMdns mdns{journal};
    JournalMulticast multicast{journal};
    NetworkRestartServices services() {
        return NetworkRestartServices{
            .mdns = &mdns,
            .multicast = &multicast,
            .refreshKnownDevices = [this] { return journal.record(QStringLiteral("refreshKnown")); },
            .serverPort = [this] { return settings.serverPort; },
            .discoverable = [this] { return settings.discoverable; },
            .mdnsScan = [this] { return settings.mdnsScan; },
            .multicastScan = [this] { return settings.multicastScan; },
        };
    }
    // Declared last: services() hands out pointers to the members above, which must exist before
    // it and outlive it.
    NetworkServicesRestart restart{services()};
    // Runs before the members are destroyed, so a suspended announcement resumes while the journal
    // still exists.
    ~Fixture() { journal.holdAnnouncement.complete(); }
};

// Wraps a Completer in a task for awaitTask. Taken by value, so the coroutine frame keeps its own
// copy.
QCoro::Task<> finished(Completer<> restart) {
    co_await restart;
}

} // namespace

class TestNetworkRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The steps of one pass. The forced announcement is never awaited: it is held to the end here.
    void steps_data() {
        QTest::addColumn<bool>("discoverable");
        QTest::addColumn<bool>("multicastScan");
        QTest::addColumn<bool>("mdnsScan");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("expected");
        // Common to all rows: mDNS is stopped and the interface cache cleared before the listener
        // is touched.
        const QStringList stopMdns{"stopAdvertise", "stopBrowse", "clearCache"};
        // Expected only where server, discoverable and mdnsScan are all on; multicast does not
        // matter for it.
        const QStringList startMdns{"startAdvertise 41291", "startBrowse"};
        QTest::newRow("everything on")
            << true << true << true << true
            << stopMdns + QStringList{"startListener", "refreshKnown", "announce force"} + startMdns;
        QTest::newRow("multicast off: listener stopped, devices refreshed once")
            << true << false << true << true
            << stopMdns + QStringList{"stopListener", "refreshKnown"} + startMdns;
        QTest::newRow("no server: listener starts, nothing refreshed or announced")
            << true << true << true << false << stopMdns + QStringList{"startListener"};
        QTest::newRow("mdns off: mDNS stays stopped")
            << true << true << false << true
            << stopMdns + QStringList{"startListener", "refreshKnown", "announce force"};
        QTest::newRow("not discoverable")
            << false << true << true << true << stopMdns + QStringList{"stopListener", "refreshKnown"};
        // Unlike the row with multicast on, devices are refreshed here although no server is
        // running.
        QTest::newRow("multicast off, no server")
            << true << false << true << false << stopMdns + QStringList{"stopListener", "refreshKnown"};
    }
    void steps() {
        QFETCH(bool, discoverable);
        QFETCH(bool, multicastScan);
        QFETCH(bool, mdnsScan);
        QFETCH(bool, server);
        QFETCH(QStringList, expected);
        Fixture f;
        f.settings = Settings{.discoverable = discoverable,
                              .multicastScan = multicastScan,
                              .mdnsScan = mdnsScan,
                              .serverPort = server ? std::optional<quint16>(41291) : std::nullopt};
        // Returns although the announcement is still held, which shows that the pass does not wait
        // for it.
        awaitTask(finished(f.restart.requestNetworkRestart()));
        QCOMPARE(f.journal.steps, expected);
        QVERIFY(!f.restart.running());
    }

    // Requests during a pass share its result and cause exactly one more pass, which starts after them.
    void overlappingRequestsCoalesce() {
        Fixture f;
        Completer<> hold;
        f.journal.holdStopAdvertise = hold;
        const Completer<> first = f.restart.requestNetworkRestart();
        QVERIFY(f.restart.running());
        QCOMPARE(f.journal.passes(), 1);
        // These arrive while the first pass is held. Each gets the same Completer, and the three
        // together add a single pass, making 2 in all.
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.restart.requestNetworkRestart().sameAs(first));
        hold.complete();
        // The shared result completes only after the extra pass, so the count can be checked right
        // away.
        awaitTask(finished(first));
        QCOMPARE(f.journal.passes(), 2);
        QVERIFY(!f.restart.running());

        // After the loop ended a request starts a new one.
        const Completer<> later = f.restart.requestNetworkRestart();
        QVERIFY(!later.sameAs(first));
        awaitTask(finished(later));
        QCOMPARE(f.journal.passes(), 3);
    }

    // A failed pass reaches the callers only when no newer request waits; otherwise the next pass runs.
    void failures() {
        Fixture f;
        f.settings.multicastScan = false; // every pass refreshes the known devices
        f.journal.failRefreshes = 1;
        // No other request is waiting, so the error reaches the caller and the loop ends.
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(finished(f.restart.requestNetworkRestart())));
        QVERIFY(!f.restart.running());
        QCOMPARE(f.journal.passes(), 1);

        Completer<> hold;
        f.journal.holdStopAdvertise = hold;
        f.journal.failRefreshes = 1;
        const Completer<> failing = f.restart.requestNetworkRestart();
        // Waits behind the held pass, so the failure of that pass is followed by another one
        // instead of being reported.
        f.restart.requestNetworkRestart();
        hold.complete();
        awaitTask(finished(failing));
        // One pass from the first part, one that failed and one that succeeded. The single failure
        // was used up by the second, so the waiting caller sees success.
        QCOMPARE(f.journal.passes(), 3);
        QVERIFY(!f.restart.running());
    }

    // Destroyed in the middle of a pass (the app exits): the pass stops and its callers are released.
    void destroyedDuringPass() {
        Fixture f;
        // A separate instance, so it can be destroyed while the fixture's journal and controls
        // live on.
        auto restart = std::make_unique<NetworkServicesRestart>(f.services());
        Completer<> hold;
        f.journal.holdStopAdvertise = hold;
        const Completer<> running = restart->requestNetworkRestart();
        // Asks for a second pass, which must be dropped along with the rest of the first.
        restart->requestNetworkRestart();
        restart.reset();
        hold.complete();
        // Must return rather than hang: the destroyed restart still completes what it handed out.
        awaitTask(finished(running));
        QCOMPARE(f.journal.steps, QStringList{"stopAdvertise"});
    }
};

QTEST_GUILESS_MAIN(TestNetworkRestart)
#include "tst_network_restart.moc"
