/*
 * Runs address range parsing, subnet sweeps and smart scans against a fake network, so no real
 * host is contacted. A smart scan goes from ScanService to NearbyDevicesNotifier, whose probe
 * callback ends in FakeNetwork::probe; that records the address and answers from a set the test
 * fills. Tests then read the recorded probes and the notifier's state. The network must outlive
 * the notifier, and the notifier must outlive a scan service, because they are joined by raw
 * pointers and references. Settings and sweep addresses are read through callbacks when a scan
 * asks for them, so a test can change them between scans.
 */
#include "net/discovery/address_scan.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/scan_service.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QTest>

namespace {

Device peerAt(const QString &ip) {
    return Device{.ip = ip,
                  .port = 41291,
                  .fingerprint = QStringLiteral("fp-") + ip,
                  .alias = QStringLiteral("Peer ") + ip,
                  .deviceModel = QStringLiteral("Model"),
                  .deviceType = DeviceType::mac};
}

// Peers answer at the addresses in `answering`; every probe is recorded. Probes of `held` wait until
// the test completes the hold.
struct FakeNetwork {
    QSet<QString> answering;
    // Holds addresses in the order the probes began and keeps duplicates, so its size is the
    // number of probes started.
    QStringList probed;
    // While empty, probes answer without waiting.
    std::optional<Completer<>> hold;
    // Both the notifier and the scan service read this flag as "server running".
    bool server = true;
    // Seen by the notifier alone. The scan service reads the test class's own flag, so a test for
    // phones must change both.
    bool desktop = true;

    // A static coroutine with its address passed by value: a suspended probe keeps its own copy
    // and does not depend on the lambda that started it. The network pointer must stay valid until
    // it ends.
    static QCoro::Task<std::optional<Device>> probe(FakeNetwork *net, QString ip) {
        // Recorded before the wait, so that held probes count as in flight.
        net->probed.append(ip);
        if (net->hold) {
            // The copy shares its completion with the original but stays alive if the test resets
            // the optional while this probe is suspended.
            const Completer<> hold = *net->hold;
            co_await hold;
        }
        if (net->answering.contains(ip))
            co_return peerAt(ip);
        co_return std::nullopt;
    }
    // Stands in for callbacks that must return a task but have no work to do here.
    static QCoro::Task<> nothing() { co_return; }

    // The callbacks capture this object's address, so it must not move or die while a notifier
    // uses them. Probes and hellos land in the same record.
    NearbyDeviceServices services() {
        return NearbyDeviceServices{
            .probePeerInfo = [this](bool, QString ip, quint16,
                                    std::optional<QString>) { return probe(this, ip); },
            .sendHello = [this](std::optional<QString>, QString ip, quint16) { return probe(this, ip); },
            .refreshFavoriteEndpoint = [](QString, QString, QString, qint64) { return nothing(); },
            .serverRunning = [this] { return server; },
            .activeSessionFingerprints = [] { return QSet<QString>(); },
            .sendMulticastAnnouncement = [](bool, bool, bool) { return nothing(); },
            .addNetworkLog = [](const QString &) {},
            .clockMicros = [] { return int64_t(1'700'000'000'000'000); },
            .isDesktop = [this] { return desktop; },
        };
    }
};

} // namespace

class TestAddressScan : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNetwork> net;
    // Declared after the network so that it is destroyed first, as its callbacks point into the
    // network.
    std::unique_ptr<NearbyDevicesNotifier> list;
    ScanSettings settings;
    QStringList sweepAddresses;
    QStringList networkLog;
    bool desktop = true;

    // Call it after init(), since the service is bound to the current notifier. The callbacks read
    // the members at call time, which lets one service see settings changed between two scans.
    std::unique_ptr<ScanService> scanService() {
        ScanServices services{
            .serverRunning = [this] { return net->server; },
            .settings = [this] { return settings; },
            .favorites = [] { return QList<FavoriteDevice>(); },
            .sweepAddresses = [this] { return sweepAddresses; },
            .startMdnsBrowse = [] { return FakeNetwork::nothing(); },
            .addNetworkLog = [this](const QString &line) { networkLog.append(line); },
            .isDesktop = [this] { return desktop; },
        };
        return std::make_unique<ScanService>(*list, std::move(services));
    }

private Q_SLOTS:
    void init() {
        net = std::make_unique<FakeNetwork>();
        list = std::make_unique<NearbyDevicesNotifier>(net->services());
        // An hour is far longer than a test runs, so no timer can add probes or change the list in
        // the middle of a check.
        list->setTimerIntervals(std::chrono::hours(1), std::chrono::hours(1));
        // No announcing or browsing: no settle delay, only the scans under test.
        settings = ScanSettings{.port = 41291,
                                .multicastScan = false,
                                .mdnsScan = false,
                                .fullNetScan = true,
                                .scanIpRange = std::nullopt};
        // The test object is shared by all slots, and some append to these lists. Leftovers from
        // an earlier row would add subnets to the next scan.
        sweepAddresses.clear();
        networkLog.clear();
        desktop = true;
    }
    void cleanup() {
        // The notifier goes first because its callbacks still point at the network.
        list.reset();
        net.reset();
    }

    void parseIpRange_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("start"); // empty: no range
        QTest::addColumn<QString>("end");
        QTest::newRow("full") << "192.168.1.20-192.168.1.40"
                              << "192.168.1.20"
                              << "192.168.1.40";
        // A lone number after the dash replaces the last part of the start address: 40 gives
        // 192.168.1.40.
        QTest::newRow("last byte") << "192.168.1.20-40"
                                   << "192.168.1.20"
                                   << "192.168.1.40";
        QTest::newRow("spaces") << " 10.0.0.1 - 10.0.0.5 "
                                << "10.0.0.1"
                                << "10.0.0.5";
        // Both ends belong to the range, so equal ends mean one address, not none.
        QTest::newRow("one address") << "10.0.0.7-7"
                                     << "10.0.0.7"
                                     << "10.0.0.7";
        // Addresses are compared as whole numbers, so a range may cross a subnet border. This one
        // holds twelve: .250 to .255 and .0 to .5.
        QTest::newRow("across subnets") << "10.0.0.250-10.0.1.5"
                                        << "10.0.0.250"
                                        << "10.0.1.5";
        QTest::newRow("end below start") << "10.0.0.9-10.0.0.8"
                                         << ""
                                         << "";
        QTest::newRow("last byte below start") << "10.0.0.9-3"
                                               << ""
                                               << "";
        QTest::newRow("nothing after dash") << "10.0.0.1-"
                                            << ""
                                            << "";
        QTest::newRow("no dash") << "10.0.0.1"
                                 << ""
                                 << "";
        QTest::newRow("two dashes") << "10.0.0.1-2-3"
                                    << ""
                                    << "";
        QTest::newRow("three parts") << "10.0.0-10.0.0.5"
                                     << ""
                                     << "";
        QTest::newRow("letters") << "10.0.a.1-10.0.0.5"
                                 << ""
                                 << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // A part outside 0..255 is no address, not one that wraps into another.
        QTest::newRow("part 256") << "10.0.0.256-10.0.1.1"
                                  << ""
                                  << "";
        QTest::newRow("end part 256") << "10.0.0.1-10.0.0.256"
                                      << ""
                                      << "";
        QTest::newRow("last byte 300") << "10.0.0.1-300"
                                       << ""
                                       << "";
        QTest::newRow("negative") << "10.0.0.1--5"
                                  << ""
                                  << "";
        // At most 65,536 addresses.
        QTest::newRow("largest") << "10.0.0.0-10.0.255.255"
                                 << "10.0.0.0"
                                 << "10.0.255.255";
        QTest::newRow("one too many") << "10.0.0.0-10.1.0.0"
                                      << ""
                                      << "";
        // The range holds 2^32 addresses, a count that becomes 0 in 32 bits and would then slip
        // under the limit.
        QTest::newRow("everything") << "0.0.0.0-255.255.255.255"
                                    << ""
                                    << "";
    }
    void parseIpRange() {
        QFETCH(QString, text);
        QFETCH(QString, start);
        QFETCH(QString, end);
        // The leading :: picks the free function; without it the name would mean this slot.
        const auto range = ::parseIpRange(text);
        // An empty start marks a text that must be refused. The early return keeps the checks
        // below from reading an empty optional.
        if (start.isEmpty()) {
            QVERIFY(!range);
            return;
        }
        QVERIFY(range);
        QCOMPARE(intToIpv4(range->first), start);
        QCOMPARE(intToIpv4(range->second), end);
        QCOMPARE(ipv4ToInt(start), range->first);
    }

    void oversizedRangeIsLogged() {
        // The capture has to exist before the call for the warning to land in it.
        LogCapture capture;
        QVERIFY(!::parseIpRange(QStringLiteral("10.0.0.0-10.1.0.0")));
        QCOMPARE(capture.messages(QStringLiteral("Scan"), LogLevel::Warning),
                 QStringList{"Address range 10.0.0.0-10.1.0.0 holds more than 65536 addresses; not scanned"});
    }

    void scannableHostsAndSubnets() {
        QVERIFY(isScannableHost(QStringLiteral("10.0.0.1")));
        QVERIFY(isScannableHost(QStringLiteral("10.0.0.254")));
        QVERIFY(!isScannableHost(QStringLiteral("10.0.0.0")));
        QVERIFY(!isScannableHost(QStringLiteral("10.0.0.255")));
        QVERIFY(!isScannableHost(QStringLiteral("10.0.0")));
        QVERIFY(!isScannableHost(QStringLiteral("10.0.0.x")));
        QCOMPARE(groupBySubnet({"10.0.0.5", "192.168.1.9", "10.0.0.7", "bad", "192.168.2.1", "192.168.1.1"}),
                 (QStringList{"10.0.0.5", "192.168.1.9", "192.168.2.1"}));
    }

    // Every address of the range but .0, .255, excluded and listed ones is probed; answers join the list.
    void rangeScanProbesScannableHosts() {
        list->upsertDevice(peerAt(QStringLiteral("10.0.1.2")));
        net->answering = {QStringLiteral("10.0.0.252"), QStringLiteral("10.0.1.4")};
        const bool used = awaitTask(
            list->scanIpRange({QStringLiteral("10.0.1.3")}, 41291, QStringLiteral("10.0.0.250-10.0.1.5")));
        QVERIFY(used);
        // Probes run side by side, so their order is not part of what is checked here.
        net->probed.sort();
        QCOMPARE(net->probed, (QStringList{"10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253",
                                           "10.0.0.254", "10.0.1.1", "10.0.1.4", "10.0.1.5"}));
        // The device listed beforehand plus the two that answered.
        QCOMPARE(list->state().devices.size(), 3);
        QVERIFY(list->state().devices.contains(QStringLiteral("10.0.1.4")));

        // Nothing left to probe: the range counts as not used.
        net->probed.clear();
        QVERIFY(!awaitTask(list->scanIpRange({}, 41291, QStringLiteral("10.0.1.4-4"))));
        QVERIFY(!awaitTask(list->scanIpRange({}, 41291, QStringLiteral("10.0.0.255-10.0.1.0"))));
        QVERIFY(!awaitTask(list->scanIpRange({}, 41291, QStringLiteral("10.0.0.5-10.0.0.1"))));
        QVERIFY(net->probed.isEmpty());
    }

    void subnetSweep() {
        net->answering = {QStringLiteral("192.168.7.40")};
        awaitTask(list->subnetScanForInterface({QStringLiteral("192.168.7.9")}, QStringLiteral("192.168.7.3"),
                                               41291));
        QCOMPARE(net->probed.size(), 252); // .1 to .254 without the local and the excluded address
        QVERIFY(!net->probed.contains(QStringLiteral("192.168.7.3")));
        QVERIFY(!net->probed.contains(QStringLiteral("192.168.7.9")));
        QCOMPARE(list->state().devices.keys(), QStringList{"192.168.7.40"});
        // The sweep has taken its address off the running set, so the same interface can be swept
        // again below.
        QVERIFY(list->state().runningIps.isEmpty());

        // Every other host known: only the local address is probed.
        for (int host = 1; host <= 254; ++host)
            if (host != 3)
                list->upsertDevice(peerAt(QStringLiteral("192.168.7.%1").arg(host)));
        net->probed.clear();
        awaitTask(list->subnetScanForInterface({}, QStringLiteral("192.168.7.3"), 41291));
        QCOMPARE(net->probed, QStringList{"192.168.7.3"});
    }

    // A configured range replaces the subnet sweep; a quick smart scan never sweeps but probes the range.
    void smartScanUsesRangeOrSubnets() {
        auto scans = scanService();
        sweepAddresses = {QStringLiteral("192.168.7.3")};
        settings.scanIpRange = QStringLiteral("10.0.0.1-4");
        awaitTask(scans->runSmartScan(true));
        QCOMPARE(net->probed, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
        QVERIFY(!list->state().scanningNow);

        net->probed.clear();
        // One address more than the limit of 65,536, so it counts as no range at all.
        settings.scanIpRange = QStringLiteral("10.0.0.1-10.1.0.1"); // refused: the subnet is swept
        awaitTask(scans->runSmartScan());
        QCOMPARE(networkLog, QStringList());
        // One subnet has 254 hosts, less the local address.
        QCOMPARE(net->probed.size(), 253);

        net->probed.clear();
        // The refused range is still set. A full scan fell back to the subnet, but a quick one has
        // no fallback and probes nothing.
        awaitTask(scans->runSmartScan(true));
        QVERIFY(net->probed.isEmpty());
    }

    // Probes in flight while every probe waits: the subnets share 256 on desktop (at most 85 each); a
    // phone sweeps one subnet after another with 64.
    void subnetSweepsShareTheProbeLimit_data() {
        QTest::addColumn<int>("subnets");
        QTest::addColumn<bool>("isDesktop");
        QTest::addColumn<int>("inFlight");
        // An even share would be 256 / 2 = 128, so the cap of 85 decides.
        QTest::newRow("desktop, 2") << 2 << true << 2 * 85;
        QTest::newRow("desktop, 3") << 3 << true << 3 * 85;
        QTest::newRow("desktop, 4") << 4 << true << 4 * 64;
        // 256 / 5 is rounded down to 51, which leaves one of the 256 places unused.
        QTest::newRow("desktop, 5") << 5 << true << 5 * 51;
        QTest::newRow("phone, 2") << 2 << false << 64;
    }
    void subnetSweepsShareTheProbeLimit() {
        QFETCH(int, subnets);
        QFETCH(bool, isDesktop);
        QFETCH(int, inFlight);
        desktop = isDesktop;
        net->desktop = isDesktop;
        for (int n = 1; n <= subnets; ++n)
            sweepAddresses.append(QStringLiteral("10.0.%1.5").arg(n));
        auto scans = scanService();
        // Must be set before the scan starts. As no held probe can finish, the number started
        // settles at exactly the limit.
        net->hold = Completer<>();
        auto scan = scans->runSmartScan();
        QTRY_COMPARE(net->probed.size(), inFlight);
        // Reaching the number is not enough: another round of events gives surplus probes a chance
        // to start, and the count must not grow.
        QCoreApplication::processEvents();
        QCOMPARE(net->probed.size(), inFlight);
        // The completed hold stays in place, and probes started from now on pass it at once. That
        // lets the rest of the sweep run to its end.
        net->hold->complete();
        awaitTask(std::move(scan));
        QCOMPARE(net->probed.size(), subnets * 253);
    }

    void smartScanWhileOneRunsDoesNothing() {
        auto scans = scanService();
        settings.scanIpRange = QStringLiteral("10.0.0.1-2");
        net->hold = Completer<>();
        auto first = scans->runSmartScan();
        QTRY_COMPARE(net->probed.size(), 2);
        QVERIFY(list->state().scanningNow);
        // The first scan is still held, so these two tasks can finish only because they return
        // without waiting for it or probing.
        awaitTask(scans->runSmartScan());
        awaitTask(scans->runQuickScan(true));
        QCOMPARE(net->probed.size(), 2);
        net->hold->complete();
        awaitTask(std::move(first));
        QVERIFY(!list->state().scanningNow);

        // The range is still configured and the earlier scan has ended, so the stopped server is
        // what keeps this scan from probing.
        net->server = false;
        net->probed.clear();
        net->hold.reset();
        awaitTask(scans->runSmartScan());
        QVERIFY(net->probed.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAddressScan)
#include "tst_address_scan.moc"
