/*
 * Checks the TXT record parsing, address ranking and name cutting behind mDNS discovery, and then
 * the service that turns resolved records into verified peers. The service tests skip the daemon
 * and call the found, resolved and gone handlers directly, passing the browse generation as the
 * last argument. FakeNearby stands behind the service's callbacks: a resolve ranks the advertised
 * addresses, sends hellos through it, and the outcome shows in its recorded lists, its log lines
 * and the service's known endpoints. The callbacks point back into the fake, so it has to be
 * created before the service and outlive it.
 */
#include "core/completer.h"
#include "net/discovery/mdns_records.h"
#include "net/discovery/mdns_service.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QTest>
#include <dns_sd.h>

namespace {

// fpA plays this machine and fpB the peer. One is lower case and the other upper case, so a
// comparison that minds letter case shows up in the tests below.
const QString fpA = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString fpB = QStringLiteral("89ABCDEF0123456789ABCDEF0123456789ABCDEF");

// A TXT record of the given strings, each with its length byte.
QByteArray txtRecord(const QList<QByteArray> &entries) {
    QByteArray out;
    for (const QByteArray &e : entries) {
        // The length has to fit one byte, so an entry may have at most 255 bytes. "v=W10" becomes
        // the byte 5 followed by its five characters.
        out.append(char(e.size()));
        out.append(e);
    }
    return out;
}

Device device(const QString &ip, qint64 port, const QString &fingerprint) {
    Device d;
    d.ip = ip;
    d.port = port;
    d.fingerprint = fingerprint;
    d.alias = QStringLiteral("Peer");
    return d;
}

// The nearby list as the mDNS service sees it: hellos answer from a table, or wait when asked to.
struct FakeNearby {
    QStringList localIps{QStringLiteral("10.9.0.1")};
    QHash<QString, Device> answers; // by ip
    // Answers the fingerprint lookup. While it is empty, a resolve can only be verified by a
    // hello.
    std::optional<Device> known;
    QStringList hellos;
    QStringList seen;
    QStringList lost;
    QStringList logLines;
    // While set, a hello is recorded at once but gives no answer until the test completes this.
    std::optional<Completer<>> holdHellos;

    // The callbacks capture this, so the fake must stay where it is for as long as a service built
    // from them exists.
    MdnsServices services() {
        MdnsServices s;
        s.ownFingerprint = [] { return fpA; };
        s.deviceName = [] { return QStringLiteral("Desk"); };
        s.localIps = [this] { return localIps; };
        s.findDeviceByFingerprint = [this](const std::optional<QString> &fp) -> std::optional<Device> {
            // A lookup without a fingerprint finds nothing, and letter case is ignored: a device
            // known in lower case is found by its upper-case spelling.
            if (known && fp && known->fingerprint.compare(*fp, Qt::CaseInsensitive) == 0)
                return known;
            return std::nullopt;
        };
        s.helloPeer = [this](QString ip, quint16 port,
                             std::optional<QString> fp) -> QCoro::Task<std::optional<Device>> {
            hellos << ip + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') +
                          fp.value_or(QString());
            if (holdHellos) {
                // The local copy lives in the coroutine frame during the wait; completing the
                // member releases it as well.
                const Completer<> hold = *holdHellos;
                co_await hold;
            }
            // An address missing from the table answers with nullopt, which stands for a peer that
            // did not reply.
            if (answers.contains(ip))
                co_return answers.value(ip);
            co_return std::nullopt;
        };
        s.markSeenByMdns = [this](const QString &fp) { seen << fp; };
        s.markMdnsLost = [this](const QString &fp, const QString &ip, qint64 port) {
            lost << fp + QLatin1Char('@') + ip + QLatin1Char(':') + QString::number(port);
        };
        s.addNetworkLog = [this](const QString &line) { logLines << line; };
        return s;
    }
};

// Encodes the strings and runs them through the real parser, so a test's service carries the same
// validity flag and filtered addresses as one read from the network.
MdnsResolvedService resolved(const QString &name, int port, const QList<QByteArray> &txt) {
    return {name, port, parseMdnsTxt(txtRecord(txt)), {}};
}

} // namespace

// Each test builds its own fake and service, so no endpoint, generation or log line carries over.
// A slot ending in _data supplies the rows for the slot of the same name.
class TestMdnsService : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private Q_SLOTS:
    // No daemon is reachable: nothing here may reach one of the machine's.
    void initTestCase() {
        // Points the system bus at a socket path that does not exist in the temporary directory.
        // It has to happen before the first connection attempt, and this slot runs ahead of the
        // tests.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_.filePath(QStringLiteral("none")).toUtf8());
    }

    void parsesIpv4_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.1.10" << true;
        QTest::newRow("edges") << "0.0.0.255" << true;
        QTest::newRow("part over 255") << "10.0.0.256" << false;
        QTest::newRow("three parts") << "10.0.1" << false;
        QTest::newRow("five parts") << "10.0.0.1.2" << false;
        QTest::newRow("empty part") << "10..0.1" << false;
        // A lenient integer conversion would take a sign, a blank or extra leading zeros. These
        // three rows demand one to three plain digits: "0001" is refused although its value is 1.
        QTest::newRow("sign") << "10.0.0.+1" << false;
        QTest::newRow("blank") << "10.0.0. 1" << false;
        QTest::newRow("long part") << "10.0.0.0001" << false;
        QTest::newRow("ipv6") << "fe80::1" << false;
        QTest::newRow("host name") << "peer.local" << false;
    }
    void parsesIpv4() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(parseIpv4(text).has_value(), valid);
    }

    void ranksCandidates_data() {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("ip4");
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QStringList>("expected");
        const QStringList local{"192.168.1.10", "10.0.0.5"};
        QTest::newRow("subnets, private, link-local")
            << local << "10.0.9.9,192.168.1.33,169.254.3.3,172.20.1.1,10.0.0.7"
            << "" << QStringList{"192.168.1.33", "10.0.0.7", "10.0.9.9", "172.20.1.1", "169.254.3.3"};
        // The cached address wins even though it is public, advertised second, and competes with
        // one on a local subnet.
        QTest::newRow("cached address first") << local << "192.168.1.33,8.8.8.8"
                                              << "8.8.8.8" << QStringList{"8.8.8.8", "192.168.1.33"};
        // Guards the stability of the sort: an unstable one could shuffle addresses of the same
        // rank between runs.
        QTest::newRow("equal scores keep their order")
            << local << "172.16.0.2,10.200.0.1,172.31.0.9"
            << "" << QStringList{"172.16.0.2", "10.200.0.1", "172.31.0.9"};
        QTest::newRow("junk and duplicates dropped") << local << " 10.0.0.7 ,x,10.0.0.7,300.1.1.1,,8.8.4.4"
                                                     << "" << QStringList{"10.0.0.7", "8.8.4.4"};
        QTest::newRow("no valid entry") << local << "a,b"
                                        << "" << QStringList{};
    }
    void ranksCandidates() {
        QFETCH(QStringList, local);
        QFETCH(QString, ip4);
        QFETCH(QString, cached);
        QFETCH(QStringList, expected);
        // The list passes through the TXT parser first, so the rows cover parsing and ranking
        // together.
        const MdnsResolvedService service = resolved(QStringLiteral("s"), 1, {"ip4=" + ip4.toUtf8()});
        QCOMPARE(
            rankServiceAddresses(service, cached.isEmpty() ? std::nullopt : std::optional(cached), local),
            expected);
    }

    void buildsIp4Value() {
        // 14 addresses of 15 characters joined by "," make 223 characters.
        QStringList ips;
        // Starting at 100 keeps the last part at three digits, 100 to 113, which gives each
        // address the same length.
        for (int i = 0; i < 14; ++i)
            ips << QStringLiteral("192.168.100.%1").arg(100 + i);
        QCOMPARE(buildIp4TxtValue(ips).size(), 223);
        // Two more of 13 characters make exactly 251: all fit.
        const QStringList fits = ips + QStringList{"172.16.10.100", "172.16.10.101"};
        // 223 plus twice a comma and 13 characters is 251. With "ip4=" in front that makes 255,
        // the most a single length byte can describe.
        QCOMPARE(buildIp4TxtValue(fits), fits.join(','));
        QCOMPARE(buildIp4TxtValue(fits).size(), 251);
        // One character more: that address ends the list, even when a shorter one would still fit.
        const QStringList over = ips + QStringList{"172.16.10.100", "172.16.100.101", "1.1.1.1"};
        QCOMPARE(buildIp4TxtValue(over), (ips + QStringList{"172.16.10.100"}).join(','));
        // An address that is not IPv4 is skipped without ending the list, unlike one that is too
        // long.
        QCOMPARE(buildIp4TxtValue({"fe80::1", "10.1.2.3"}), QStringLiteral("10.1.2.3"));
        QCOMPARE(buildIp4TxtValue({"fe80::1"}), QString());

        // The whole "ip4=" string fits one TXT string; an empty list leaves the key out.
        const MdnsTxt full = parseMdnsTxt(buildMdnsTxtRecord(fpA, buildIp4TxtValue(fits)));
        QCOMPARE(full.ip4.size(), fits.size());
        QCOMPARE(full.version, std::optional(QStringLiteral("W10")));
        QCOMPARE(full.fingerprint, std::optional(fpA));
        const QByteArray none = buildMdnsTxtRecord(fpA, QString());
        // Asks the dns_sd library instead of our own parser, since an absent key and an empty
        // value would both parse to an empty list.
        QVERIFY(!TXTRecordContainsKey(quint16(none.size()), none.constData(), "ip4"));
    }

    void validatesTxt_data() {
        QTest::addColumn<QList<QByteArray>>("entries");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QStringList>("ip4");
        QTest::newRow("complete") << QList<QByteArray>{"v=W10", "fp=" + fpA.toUtf8(), "ip4=10.0.0.2"} << true
                                  << fpA << QStringList{"10.0.0.2"};
        QTest::newRow("upper-case fingerprint")
            << QList<QByteArray>{"fp=" + fpB.toUtf8()} << true << fpB << QStringList{};
        // A fingerprint that is present must be exactly 40 hex digits, or the whole record is
        // invalid. Leaving the key out is allowed, but "fp=" with nothing behind it is not.
        QTest::newRow("39 hex") << QList<QByteArray>{"fp=" + fpA.left(39).toUtf8()} << false << ""
                                << QStringList{};
        QTest::newRow("41 hex") << QList<QByteArray>{"fp=" + fpA.toUtf8() + "0"} << false << ""
                                << QStringList{};
        QTest::newRow("not hex") << QList<QByteArray>{"fp=" + fpA.left(39).toUtf8() + "g"} << false << ""
                                 << QStringList{};
        QTest::newRow("empty fingerprint") << QList<QByteArray>{"fp="} << false << "" << QStringList{};
        QTest::newRow("no fingerprint") << QList<QByteArray>{"v=W10"} << true << "" << QStringList{};
        // An entry with trailing junk is dropped whole and not shortened to the address it begins
        // with. The record itself stays valid.
        QTest::newRow("hostile ip4") << QList<QByteArray>{"ip4=10.0.0.1;rm,1.2.3.4,<b>,1.2.3.4"} << true << ""
                                     << QStringList{"1.2.3.4"};
        // The cut-off string is ignored and the record stays valid. Had its ten digits been read
        // as a fingerprint, the record would have been invalid.
        QTest::newRow("length byte past the end") << QList<QByteArray>{} << true << "" << QStringList{};
    }
    void validatesTxt() {
        QFETCH(QList<QByteArray>, entries);
        QFETCH(bool, valid);
        QFETCH(QString, fingerprint);
        QFETCH(QStringList, ip4);
        QByteArray record = txtRecord(entries);
        // The empty list marks the one row whose record is built by hand. Its literal is split
        // after \x20 because the f of "fp=" is a hex digit and would otherwise become part of the
        // escape.
        if (entries.isEmpty())
            record = QByteArray("\x20"
                                "fp=") +
                     fpA.toUtf8().left(10); // claims 32 bytes, has 13
        const MdnsTxt txt = parseMdnsTxt(record);
        QCOMPARE(txt.valid, valid);
        QCOMPARE(txt.fingerprint.value_or(QString()), fingerprint);
        QCOMPARE(txt.ip4, ip4);
    }

    // The name as set, or the product's when blank; a name past one DNS label (63 bytes) is cut between
    // two characters as the user sees them.
    void advertisedName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("advertised");
        // Ten of these take 60 bytes. The remaining three would hold the letter without its vowel
        // sign, so a cut between code points would give a different result from the expected one.
        const QString ka = QStringLiteral("\u0915\u093f");  // one letter with its vowel sign, 6 bytes
        const QString emoji = QStringLiteral("\U0001F600"); // two UTF-16 units, 4 bytes
        QTest::newRow("empty") << QString() << QStringLiteral("Lumivex");
        QTest::newRow("blank") << QStringLiteral("  ") << QStringLiteral("Lumivex");
        // Only the test for blankness disregards spaces; a name with visible characters is
        // advertised with its spaces intact.
        QTest::newRow("spaces kept") << QStringLiteral(" Desk ") << QStringLiteral(" Desk ");
        QTest::newRow("63 bytes") << QString(63, u'x') << QString(63, u'x');
        QTest::newRow("64 bytes") << QString(64, u'x') << QString(63, u'x');
        // Each character takes 3 bytes, so 21 fill the 63 exactly. With the leading "a" of the
        // next row only 20 fit: 1 + 60 is 61, and another would make 64.
        QTest::newRow("200 CJK characters") << QString(200, u'\u8a2d') << QString(21, u'\u8a2d');
        QTest::newRow("ASCII then CJK")
            << QStringLiteral("a") + QString(200, u'\u8a2d') << QStringLiteral("a") + QString(20, u'\u8a2d');
        QTest::newRow("200 characters with marks") << ka.repeated(100) << ka.repeated(10);
        // Fifteen take 60 bytes and a sixteenth would make 64. A cut must not separate the two
        // UTF-16 units of one emoji either.
        QTest::newRow("emoji") << emoji.repeated(100) << emoji.repeated(15);
    }
    void advertisedName() {
        QFETCH(QString, name);
        QFETCH(QString, advertised);
        const QString result = MdnsService::advertisedName(name);
        QCOMPARE(result, advertised);
        // The limit applies to the UTF-8 bytes, not to the QString's length.
        QVERIFY(result.toUtf8().size() <= MdnsService::maxInstanceNameBytes);
    }

    // Which resolved services get a hello, and what an answer does.
    void verifiesResolvedServices_data() {
        QTest::addColumn<QList<QByteArray>>("txt");
        QTest::addColumn<QStringList>("hellos");
        QTest::addColumn<QStringList>("seen");
        QTest::newRow("compatible") << QList<QByteArray>{"v=W10", "fp=" + fpB.toUtf8(), "ip4=10.9.0.2"}
                                    << QStringList{"10.9.0.2:41291/" + fpB} << QStringList{fpB};
        // A missing version counts as compatible; only a version of another kind, as in the next
        // row, rules a service out before any hello.
        QTest::newRow("no version") << QList<QByteArray>{"fp=" + fpB.toUtf8(), "ip4=10.9.0.2"}
                                    << QStringList{"10.9.0.2:41291/" + fpB} << QStringList{fpB};
        QTest::newRow("other application") << QList<QByteArray>{"v=X1", "fp=" + fpB.toUtf8(), "ip4=10.9.0.2"}
                                           << QStringList{} << QStringList{};
        // Our own advertisement comes back in upper case while fpA is lower case, so it has to be
        // recognised without regard to case.
        QTest::newRow("own service") << QList<QByteArray>{"v=W10", "fp=" + fpA.toUpper().toUtf8(),
                                                          "ip4=10.9.0.2"}
                                     << QStringList{} << QStringList{};
        // The hello goes out without a fingerprint, and the one in the answer is what gets marked
        // as seen.
        QTest::newRow("no fingerprint") << QList<QByteArray>{"v=W10", "ip4=10.9.0.2"}
                                        << QStringList{"10.9.0.2:41291/"} << QStringList{fpB};
        QTest::newRow("no address") << QList<QByteArray>{"v=W10", "fp=" + fpB.toUtf8()} << QStringList{}
                                    << QStringList{};
    }
    void verifiesResolvedServices() {
        QFETCH(QList<QByteArray>, txt);
        QFETCH(QStringList, hellos);
        QFETCH(QStringList, seen);
        FakeNearby nearby;
        nearby.answers.insert(QStringLiteral("10.9.0.2"), device(QStringLiteral("10.9.0.2"), 41291, fpB));
        MdnsService mdns(nearby.services());
        // Generation 0 is that of a service whose browse has not been stopped yet, so these events
        // count as current.
        awaitTask(mdns.onMdnsServiceResolved(resolved(QStringLiteral("Phone"), 41291, txt), fpA, 0));
        QCOMPARE(nearby.hellos, hellos);
        QCOMPARE(nearby.seen, seen);
        // A service is remembered under its instance name only once an endpoint has been verified.
        QCOMPARE(mdns.knownEndpoints().contains(QStringLiteral("Phone")), !seen.isEmpty());
        if (!seen.isEmpty()) {
            QVERIFY(nearby.logLines.contains(QStringLiteral("[mDNS] Verified Phone at 10.9.0.2:41291")));
            mdns.onMdnsServiceLost(QStringLiteral("Phone"), 0);
            // The loss is reported with the endpoint stored at verification. That is why it names
            // fpB even in the row whose record had no fingerprint.
            QCOMPARE(nearby.lost, QStringList{fpB + QStringLiteral("@10.9.0.2:41291")});
            QVERIFY(nearby.logLines.contains(QStringLiteral("[mDNS] Lost Phone at 10.9.0.2")));
        }
    }

    void triesCandidatesInRankUntilOneAnswers() {
        FakeNearby nearby;
        // The peer answers with a port other than the advertised one, to show which of the two is
        // kept.
        nearby.answers.insert(QStringLiteral("172.20.0.9"), device(QStringLiteral("172.20.0.9"), 5000, fpB));
        MdnsService mdns(nearby.services());
        awaitTask(mdns.onMdnsServiceResolved(
            resolved(QStringLiteral("Phone"), 41291, {"fp=" + fpB.toUtf8(), "ip4=172.20.0.9,10.9.0.7"}), fpA,
            0));
        QCOMPARE(nearby.hellos, (QStringList{"10.9.0.7:41291/" + fpB, "172.20.0.9:41291/" + fpB}));
        // The port from the answer replaces the advertised 41291, so a later loss would also name
        // 5000.
        QCOMPARE(mdns.knownEndpoints().value(QStringLiteral("Phone")),
                 (MdnsEndpoint{QStringLiteral("172.20.0.9"), 5000, fpB}));
        QVERIFY(nearby.logLines.contains(
            QStringLiteral("[mDNS] Phone advertised port 41291, but reported 5000")));

        // Nobody answers: one line names every candidate.
        FakeNearby silent;
        MdnsService quiet(silent.services());
        awaitTask(quiet.onMdnsServiceResolved(
            resolved(QStringLiteral("Ghost"), 41291, {"ip4=172.20.0.9,10.9.0.7"}), fpA, 0));
        // The candidates are listed in the order they were tried, not in the order they were
        // advertised.
        QCOMPARE(silent.logLines.last(),
                 QStringLiteral("[mDNS] Could not verify any endpoint for Ghost in 10.9.0.7,172.20.0.9"));
        QVERIFY(quiet.knownEndpoints().isEmpty());
    }

    void knownDeviceNeedsNoHello() {
        FakeNearby nearby;
        // The known address is the second one advertised and its fingerprint is in lower case. It
        // has to match any advertised address, not just the first, and regardless of case.
        nearby.known = device(QStringLiteral("10.9.0.2"), 41291, fpB.toLower());
        MdnsService mdns(nearby.services());
        awaitTask(mdns.onMdnsServiceResolved(
            resolved(QStringLiteral("Phone"), 41291, {"fp=" + fpB.toUtf8(), "ip4=10.9.0.3,10.9.0.2"}), fpA,
            0));
        QVERIFY(nearby.hellos.isEmpty());
        // The advertised spelling is passed on, not the lower-case one of the known device.
        QCOMPARE(nearby.seen, QStringList{fpB});
        QVERIFY(
            nearby.logLines.contains(QStringLiteral("[mDNS] Using known endpoint Phone at 10.9.0.2:41291")));
    }

    // Overlapping resolves of one fingerprint share one verification; a stop makes its answer stale.
    void staleAndSharedVerifications() {
        FakeNearby nearby;
        nearby.answers.insert(QStringLiteral("10.9.0.2"), device(QStringLiteral("10.9.0.2"), 41291, fpB));
        nearby.holdHellos = Completer<>();
        MdnsService mdns(nearby.services());
        const MdnsResolvedService service =
            resolved(QStringLiteral("Phone"), 41291, {"fp=" + fpB.toUtf8(), "ip4=10.9.0.2"});
        // A QCoro task starts running when it is called, so the first hello is already recorded
        // and waiting when the second resolve begins.
        auto first = mdns.onMdnsServiceResolved(service, fpA, 0);
        auto second = mdns.onMdnsServiceResolved(service, fpA, 0);
        QCOMPARE(nearby.hellos.size(), 1);
        // The stop comes before the hello is released: it raises the generation to 1, and the
        // answer then arrives for a resolve that began under 0.
        awaitTask(mdns.stopMdnsBrowse());
        QCOMPARE(mdns.browseGeneration(), 1);
        nearby.holdHellos->complete();
        // Tasks can only be moved. Both are awaited here so that neither is still running when the
        // service and the fake go out of scope.
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(nearby.hellos.size(), 1);
        QVERIFY(nearby.seen.isEmpty());
        QVERIFY(mdns.knownEndpoints().isEmpty());
        // Events of the old browse change nothing either.
        awaitTask(mdns.onMdnsServiceResolved(service, fpA, 0));
        QCOMPARE(nearby.hellos.size(), 1);
    }

    // Reported per interface: the service is lost with its last instance. The tracked services are bounded.
    void lostWithLastInterfaceAndBounded() {
        FakeNearby nearby;
        nearby.answers.insert(QStringLiteral("10.9.0.2"), device(QStringLiteral("10.9.0.2"), 41291, fpB));
        MdnsService mdns(nearby.services());
        LogCapture logs; // the resolves fail here: no daemon
        // The same name on interfaces 2 and 3 is one tracked service with two instances.
        mdns.onServiceFound(QStringLiteral("Phone"), 2, 0);
        mdns.onServiceFound(QStringLiteral("Phone"), 3, 0);
        awaitTask(mdns.onMdnsServiceResolved(
            resolved(QStringLiteral("Phone"), 41291, {"fp=" + fpB.toUtf8(), "ip4=10.9.0.2"}), fpA, 0));
        mdns.onServiceGone(QStringLiteral("Phone"), 2, 0);
        // Interface 3 still has the service, so nothing may be reported as lost yet.
        QVERIFY(nearby.lost.isEmpty());
        mdns.onServiceGone(QStringLiteral("Phone"), 3, 0);
        QCOMPARE(nearby.lost, QStringList{fpB + QStringLiteral("@10.9.0.2:41291")});
        QCOMPARE(mdns.trackedServiceCount(), 0);

        // One name more than the limit: the last is refused and the count stays at the limit.
        for (int i = 0; i < MdnsService::maxTrackedServices + 1; ++i)
            mdns.onServiceFound(QStringLiteral("s%1").arg(i), 2, 0);
        QCOMPARE(mdns.trackedServiceCount(), MdnsService::maxTrackedServices);
        // Losing s0 leaves one free place, which the late arrival takes.
        mdns.onServiceGone(QStringLiteral("s0"), 2, 0);
        mdns.onServiceFound(QStringLiteral("late"), 2, 0);
        QCOMPARE(mdns.trackedServiceCount(), MdnsService::maxTrackedServices);
    }

    // Without a reachable daemon both starts leave mDNS off, warn once, and a later start tries again.
    void absentDaemon() {
        FakeNearby nearby;
        MdnsService mdns(nearby.services());
        LogCapture logs;
        awaitTask(mdns.startMdnsAdvertise(41291));
        awaitTask(mdns.startMdnsBrowse());
        awaitTask(mdns.startMdnsAdvertise(41291));
        QVERIFY(!mdns.advertising());
        QVERIFY(!mdns.browsing());
        // Three starts fail but only the first one warns in the application log. The network log
        // below still gets a line for each attempt.
        QCOMPARE(logs.messages(QStringLiteral("Mdns"), LogLevel::Warning),
                 QStringList{QStringLiteral("Failed to advertise mDNS service")});
        QCOMPARE(nearby.logLines.filter(QStringLiteral("[mDNS] Advertise failed: ")).size(), 2);
        QCOMPARE(nearby.logLines.filter(QStringLiteral("[mDNS] Browse failed: ")).size(), 1);
        awaitTask(mdns.stopMdnsAdvertise());
        awaitTask(mdns.stopMdnsBrowse());
        // Stopping something that never started must not claim to have stopped it, so the last
        // line is still one from a failed start.
        QVERIFY(!nearby.logLines.last().startsWith(QStringLiteral("[mDNS] Stopped")));
    }
};

// Runs with a QCoreApplication, which provides the event loop that awaiting needs without
// requiring a display.
QTEST_GUILESS_MAIN(TestMdnsService)
#include "tst_mdns_service.moc"
