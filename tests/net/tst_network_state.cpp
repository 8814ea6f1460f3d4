/*
 * Checks the local address list in widening circles: first the pure functions that filter and
 * order addresses, then the notifier fed by a fake system, then the notifier on real kernel
 * events, and last the device address a container's discovery client reports. The fake system is
 * shared state: a test edits its fields, fires its watcher by hand and reads back the notifier's
 * state, its change signal and its log lines. The kernel tests share one network namespace and one
 * veth pair, so each flushes both ends before it adds addresses.
 */
#include "net/discovery/connectivity_watcher.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/network_state_notifier.h"
#include "support/log_capture.h"
#include "support/test_container.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>

namespace {

using OptText = std::optional<QString>;

// The log assertions ask the capture for this logger's messages, so lines from other loggers can't
// satisfy or upset them.
const QString logger = QStringLiteral("NetworkInfo");

// Starts the program directly, without a shell, so each argument is passed as it stands. The list
// must not be empty, because first() needs an element.
bool run(const QStringList &command) {
    QProcess p;
    p.start(command.first(), command.mid(1));
    // waitForFinished() is false both on a timeout and when the program could not start. The exit
    // code means something only after a normal exit, hence the order of the tests.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << command << p.readAllStandardError();
        return false;
    }
    return true;
}

// A connectivity source the test fires by hand.
class ManualWatcher : public ConnectivityWatcher {
public:
    void fire() { Q_EMIT connectivityChanged(); }
};

// What the fake system answers; each query may fail.
struct FakeSystem {
    // An empty optional is a successful answer of "no wifi address"; a failing query is wifiFails
    // instead, and the two lead to different log lines.
    OptText wifi;
    QStringList addresses;
    bool wifiFails = false;
    bool interfacesFail = false;
    int subscriptions = 0;
    // Not owned. It is null until the first subscription and then valid only as long as whoever
    // received the unique_ptr keeps the watcher alive.
    ManualWatcher *watcher = nullptr;

    // The lambdas capture this and read the fields when called, so a test can change the addresses
    // between events. For the same reason the struct must outlive the notifier and must not be
    // moved after this call.
    NetworkStateSources sources() {
        return NetworkStateSources{
            .wifiIp = [this]() -> OptText {
                // The failure is tested first, so a row can set both an address and a failure and
                // thereby show that the address isn't used.
                if (wifiFails)
                    throw StateError(QStringLiteral("no wifi service"));
                return wifi;
            },
            .interfaces =
                [this] {
                    if (interfacesFail)
                        throw StateError(QStringLiteral("no interface list"));
                    QList<NetworkInterfaceCandidate> out;
                    // Keeps the order of the list and numbers interfaces from 1 while names start
                    // at 0: the first address becomes if0 with index 1, the second if1 with index
                    // 2.
                    for (int i = 0; i < addresses.size(); ++i)
                        out.append(
                            {.address = addresses[i], .name = QStringLiteral("if%1").arg(i), .index = i + 1});
                    return out;
                },
            .subscribe = [this]() -> std::unique_ptr<ConnectivityWatcher> {
                ++subscriptions;
                auto w = std::make_unique<ManualWatcher>();
                // The raw pointer has to be taken before the return gives the ownership away.
                watcher = w.get();
                return w;
            },
        };
    }
};

} // namespace

class TestNetworkState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Everything below runs in a network namespace of this test's own, with a veth pair and nothing else.
    void initTestCase() {
        // unshare() moves only the calling thread, and the processes and threads it starts later
        // inherit the namespace. It therefore comes before the ip commands and any notifier. If
        // this check fails, Qt Test does not run the test functions.
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "needs root to create a network namespace");
        QVERIFY(run({"ip", "link", "set", "lo", "up"}));
        // A veth end has a carrier only while its peer is up too, so both ends are brought up
        // below.
        QVERIFY(run({"ip", "link", "add", "nsv0", "type", "veth", "peer", "name", "nsv1"}));
        QVERIFY(run({"ip", "link", "set", "nsv0", "up"}));
        QVERIFY(run({"ip", "link", "set", "nsv1", "up"}));
    }

    void privateAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("expected");
        QTest::newRow("10/8") << "10.0.0.5" << true;
        QTest::newRow("10/8 top") << "10.255.255.255" << true;
        QTest::newRow("172.16 first") << "172.16.0.1" << true;
        QTest::newRow("172.31 last") << "172.31.255.1" << true;
        QTest::newRow("172.15 below") << "172.15.0.1" << false;
        QTest::newRow("172.32 above") << "172.32.0.1" << false;
        QTest::newRow("192.168") << "192.168.1.23" << true;
        QTest::newRow("192.169") << "192.169.0.1" << false;
        QTest::newRow("public") << "8.8.8.8" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("link-local v4") << "169.254.1.1" << false;
        QTest::newRow("ipv6 unique local") << "fd00::1" << false;
        QTest::newRow("ipv4-mapped ipv6") << "::ffff:10.0.0.1" << false;
        QTest::newRow("three parts") << "10.0.1" << false;
        QTest::newRow("five parts") << "10.0.0.1.2" << false;
        QTest::newRow("part over 255") << "10.0.0.256" << false;
        // Some address parsers read a leading zero as octal, which would make this 8.0.0.1.
        // Refusing the spelling avoids two readings of one text.
        QTest::newRow("leading zero") << "010.0.0.1" << false;
        QTest::newRow("sign") << "10.+1.0.1" << false;
        QTest::newRow("space") << " 10.0.0.1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void privateAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, expected);
        QCOMPARE(privateIpv4(address), expected);
    }

    // The rows pin down one rule: the preferred address is put in front, then addresses ending in
    // .1 move behind the others, and within both groups the order stays as it was.
    void ordering_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<OptText>("preferred");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("wifi first, gateway last")
            << QStringList{"10.0.0.5", "192.168.1.23", "192.168.1.1"} << OptText("192.168.1.23")
            << QStringList{"192.168.1.23", "10.0.0.5", "192.168.1.1"};
        QTest::newRow("wifi ending in .1 goes last")
            << QStringList{"10.0.0.5", "192.168.137.1"} << OptText("192.168.137.1")
            << QStringList{"10.0.0.5", "192.168.137.1"};
        QTest::newRow("wifi .1 keeps its place among .1")
            << QStringList{"10.0.0.1", "10.0.0.5"} << OptText("192.168.137.1")
            << QStringList{"10.0.0.5", "192.168.137.1", "10.0.0.1"};
        QTest::newRow("wifi not among interfaces")
            << QStringList{"10.0.0.5", "10.0.1.9"} << OptText("192.168.1.23")
            << QStringList{"192.168.1.23", "10.0.0.5", "10.0.1.9"};
        QTest::newRow("only wifi") << QStringList{} << OptText("192.168.137.1")
                                   << QStringList{"192.168.137.1"};
        QTest::newRow("duplicates dropped with wifi")
            << QStringList{"10.0.0.5", "10.0.0.5", "192.168.1.23"} << OptText("192.168.1.23")
            << QStringList{"192.168.1.23", "10.0.0.5"};
        QTest::newRow("no wifi: input order, .1 last")
            << QStringList{"192.168.1.1", "10.0.0.7", "172.16.4.11", "10.0.0.1"} << OptText()
            << QStringList{"10.0.0.7", "172.16.4.11", "192.168.1.1", "10.0.0.1"};
        // A cell's type must be the column's own type, so a missing address is written OptText()
        // and not std::nullopt.
        QTest::newRow("no wifi, nothing") << QStringList{} << OptText() << QStringList{};
    }
    void ordering() {
        QFETCH(QStringList, addresses);
        QFETCH(OptText, preferred);
        QFETCH(QStringList, expected);
        QCOMPARE(sortLocalIps(addresses, preferred), expected);
    }

    void stateValues_data() {
        QTest::addColumn<OptText>("wifi");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("wifiFails");
        QTest::addColumn<bool>("interfacesFail");
        QTest::addColumn<QStringList>("expected");
        const QStringList mixed{"10.0.0.5", "fe80::1", "8.8.8.8", "192.168.1.23", "127.0.0.1", "192.168.1.1"};
        QTest::newRow("wifi and interfaces") << OptText("192.168.1.23") << mixed << false << false
                                             << QStringList{"192.168.1.23", "10.0.0.5", "192.168.1.1"};
        QTest::newRow("public wifi is no wifi") << OptText("8.8.8.8") << mixed << false << false
                                                << QStringList{"10.0.0.5", "192.168.1.23", "192.168.1.1"};
        QTest::newRow("ipv6 wifi is no wifi")
            << OptText("fd00::5") << QStringList{} << false << false << QStringList{};
        QTest::newRow("nothing at all") << OptText() << QStringList{} << false << false << QStringList{};
        QTest::newRow("wifi query fails") << OptText("192.168.1.23") << mixed << true << false
                                          << QStringList{"10.0.0.5", "192.168.1.23", "192.168.1.1"};
        QTest::newRow("interface list fails")
            << OptText("192.168.1.23") << mixed << false << true << QStringList{"192.168.1.23"};
        QTest::newRow("both fail") << OptText("192.168.1.23") << mixed << true << true << QStringList{};
    }
    void stateValues() {
        QFETCH(OptText, wifi);
        QFETCH(QStringList, addresses);
        QFETCH(bool, wifiFails);
        QFETCH(bool, interfacesFail);
        QFETCH(QStringList, expected);
        // Declared before the notifier, and so destroyed after it, because the sources point back
        // into this object.
        FakeSystem system{
            .wifi = wifi, .addresses = addresses, .wifiFails = wifiFails, .interfacesFail = interfacesFail};
        LogCapture logs;
        NetworkStateNotifier notifier(system.sources());
        QCOMPARE(notifier.state(), NetworkState{});
        QSignalSpy changes(&notifier, &Notifier::changed);

        notifier.refreshNetworkState();
        // The inner parentheses keep the macro from splitting its arguments at the comma between
        // the braces.
        QCOMPARE(notifier.state(), (NetworkState{.localIps = expected, .initialized = true}));
        QCOMPARE(notifier.sweepAddresses(), expected);
        // One change is expected even where the list stays empty, since the first refresh also
        // sets initialized.
        QCOMPARE(changes.count(), 1);
        const QString list = QLatin1Char('[') + expected.join(QStringLiteral(", ")) + QLatin1Char(']');
        // The summary must be the last Info line. A failed interface list is logged at the same
        // level, so that line has to come earlier.
        QCOMPARE(logs.messages(logger, LogLevel::Info).last(),
                 QStringLiteral("Network state: ") + list + QStringLiteral(", legacy scan: ") + list);
        // Comparing with the flag checks both directions: the warning is there when the query
        // fails and absent when it doesn't.
        QCOMPARE(logs.messages(logger, LogLevel::Warning).contains(QStringLiteral("Failed to get wifi IP")),
                 wifiFails);
        QCOMPARE(logs.messages(logger, LogLevel::Info)
                     .contains(QStringLiteral("Failed to get network interfaces")),
                 interfacesFail);
    }

    // Every event recomputes after the quiet time, but only a changed list is published; a burst of events
    // is one computation; the subscription is made once.
    void connectivityEvents() {
        FakeSystem system;
        system.addresses = {"10.0.0.5"};
        LogCapture logs;
        NetworkStateNotifier notifier(system.sources());
        QSignalSpy changes(&notifier, &Notifier::changed);
        QVERIFY(!notifier.subscribed());
        notifier.refreshNetworkState();
        // The second refresh computes again, which makes two summary lines, but it neither
        // subscribes again nor publishes the equal list.
        notifier.refreshNetworkState();
        QCOMPARE(system.subscriptions, 1);
        QCOMPARE(changes.count(), 1);
        // Computations are counted by their summary line, because one that finds nothing new sends
        // no signal that could be counted.
        const auto computations = [&logs] {
            return logs.messages(logger, LogLevel::Info).filter(QStringLiteral("Network state: ")).size();
        };
        QCOMPARE(computations(), 2);

        // Nothing changed: a computation, no new state.
        system.watcher->fire();
        // No event loop runs between the event and this check, so the wait must already be marked
        // as pending when fire() returns.
        QVERIFY(notifier.recomputePending());
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.recomputePending(), 20000);
        QCOMPARE(computations(), 3);
        QCOMPARE(changes.count(), 1);

        // A burst: one computation, one change, with the last addresses.
        system.addresses = {"10.0.0.6"};
        system.watcher->fire();
        system.addresses = {"10.0.0.6", "10.0.0.7"};
        system.watcher->fire();
        system.watcher->fire();
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.recomputePending(), 20000);
        QCOMPARE(computations(), 4);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(notifier.state().localIps, (QStringList{"10.0.0.6", "10.0.0.7"}));
    }

    // The kernel's events, end to end: addresses added on a veth in a network namespace of this test's own.
    void kernelEventsInNamespace() {
        QVERIFY(run({"ip", "addr", "flush", "dev", "nsv0"}));
        QVERIFY(run({"ip", "addr", "flush", "dev", "nsv1"}));

        // A long quiet time, so that the second change lands while the first one's wait is still running.
        NetworkStateNotifier notifier(NetworkStateSources::system(), std::chrono::seconds(3));
        QSignalSpy changes(&notifier, &Notifier::changed);
        notifier.refreshNetworkState();
        QVERIFY(notifier.subscribed());
        QCOMPARE(notifier.state(), (NetworkState{.localIps = {}, .initialized = true}));
        QCOMPARE(changes.count(), 1);

        QVERIFY(run({"ip", "addr", "add", "10.231.9.2/24", "dev", "nsv0"}));
        // Waits until the first address's event has arrived before adding the second. The single
        // change expected below then shows that both fell into one quiet time.
        QTRY_VERIFY_WITH_TIMEOUT(notifier.recomputePending(), 20000);
        QVERIFY(run({"ip", "addr", "add", "10.231.9.1/24", "dev", "nsv1"}));
        QVERIFY(changes.wait(20000));
        QCOMPARE(changes.count(), 2);
        QCOMPARE(notifier.state().localIps, (QStringList{"10.231.9.2", "10.231.9.1"}));

        QVERIFY(run({"ip", "addr", "del", "10.231.9.2/24", "dev", "nsv0"}));
        QVERIFY(changes.wait(20000));
        QCOMPARE(changes.count(), 3);
        // An address ending in .1 is only moved back, not left out, so it remains as the sole
        // entry.
        QCOMPARE(notifier.state().localIps, QStringList{"10.231.9.1"});
    }

    // This device as others see it takes the first local address; "-" until one is known.
    void ownDeviceAddress() {
        // The namespace outlives each test function, and an address left on either end would end
        // up in this list as well.
        QVERIFY(run({"ip", "addr", "flush", "dev", "nsv0"}));
        QVERIFY(run({"ip", "addr", "flush", "dev", "nsv1"}));
        QVERIFY(run({"ip", "addr", "add", "10.231.9.7/24", "dev", "nsv1"}));
        // Declared before the container, so the directory is removed only after the container is
        // gone.
        QTemporaryDir dir;
        const auto container = makeTestContainer(dir);
        DiscoveryHttpClient &client = container->get<DiscoveryService>().client();
        QCOMPARE(client.ownDevice().ip, QStringLiteral("-"));
        // The same client is asked before and after the refresh, so the new address must reach it
        // without a new container.
        container->get<NetworkStateNotifier>().refreshNetworkState();
        QCOMPARE(client.ownDevice().ip, QStringLiteral("10.231.9.7"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkState)
#include "tst_network_state.moc"
