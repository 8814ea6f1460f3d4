#include "core/model/device.h"
#include "net/peer/peer_fingerprint_store.h"

#include <QTest>

namespace {

using Pins = QList<QPair<QString, int>>; // fingerprint, pinned at (seconds)
constexpr int64_t second = 1'000'000;

// A store on a clock the test sets by hand.
struct ClockedStore {
    int64_t now = 1000 * second;
    PeerFingerprintStore store{[this] { return now; }};
    void at(int seconds) { now = (1000 + seconds) * second; }
};

} // namespace

class TestPeerFingerprintStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void endpointKeyIsLowerCaseHostAndDecimalPort() {
        QCOMPARE(PeerFingerprintStore::endpointKey(QStringLiteral("192.168.1.20"), 41291),
                 QStringLiteral("192.168.1.20:41291"));
        QCOMPARE(PeerFingerprintStore::endpointKey(QStringLiteral("Desk.Local"), 53317),
                 QStringLiteral("desk.local:53317"));
    }

    void acceptPinnedCertificate_data() {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<int>("checkAt");
        QTest::addColumn<QString>("presented");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("endpointKept");

        const QString a = QStringLiteral("aa11");
        const QString b = QStringLiteral("bb22");
        QTest::newRow("no pins accepts anything") << Pins{} << 0 << b << true << false;
        QTest::newRow("pinned one") << Pins{{a, 0}} << 10 << a << true << true;
        QTest::newRow("pinned another") << Pins{{a, 0}} << 10 << b << false << true;
        QTest::newRow("upper-case presented") << Pins{{a, 0}} << 10 << a.toUpper() << true << true;
        QTest::newRow("upper-case pin") << Pins{{a.toUpper(), 0}} << 10 << a << true << true;
        QTest::newRow("still valid at its expiry") << Pins{{a, 0}} << 120 << b << false << true;
        QTest::newRow("all expired accepts and drops the entry") << Pins{{a, 0}} << 121 << b << true << false;
        QTest::newRow("two pins, first") << Pins{{a, 0}, {b, 30}} << 60 << a << true << true;
        QTest::newRow("two pins, second") << Pins{{a, 0}, {b, 30}} << 60 << b << true << true;
        QTest::newRow("two pins, neither")
            << Pins{{a, 0}, {b, 30}} << 60 << QStringLiteral("cc33") << false << true;
        QTest::newRow("the expired one of two") << Pins{{a, 0}, {b, 100}} << 130 << a << false << true;
        QTest::newRow("re-pinning extends") << Pins{{a, 0}, {a, 100}} << 200 << a << true << true;
    }
    void acceptPinnedCertificate() {
        QFETCH(Pins, pins);
        QFETCH(int, checkAt);
        QFETCH(QString, presented);
        QFETCH(bool, accepted);
        QFETCH(bool, endpointKept);
        const QString host = QStringLiteral("192.168.1.20");
        ClockedStore clocked;
        for (const auto &[fingerprint, at] : pins) {
            clocked.at(at);
            clocked.store.rememberPeerFingerprint(fingerprint, host, 41291);
        }
        clocked.at(checkAt);
        QCOMPARE(clocked.store.acceptPinnedCertificate(presented, host, 41291), accepted);
        QCOMPARE(clocked.store.pins().contains(QStringLiteral("192.168.1.20:41291")), endpointKept);
        // Judging never records; that is the callback's first step.
        QVERIFY(clocked.store.lastSeen().empty());
    }

    void pinningPurgesExpiredPinsEverywhere() {
        ClockedStore clocked;
        clocked.store.rememberPeerFingerprint(QStringLiteral("aa"), QStringLiteral("10.0.0.1"), 1);
        clocked.store.rememberPeerFingerprint(QStringLiteral("bb"), QStringLiteral("10.0.0.2"), 2);
        clocked.at(100);
        clocked.store.rememberPeerFingerprint(QStringLiteral("cc"), QStringLiteral("10.0.0.2"), 2);
        clocked.at(200);
        clocked.store.rememberPeerFingerprint(QStringLiteral("DD"), QStringLiteral("10.0.0.3"), 3);
        const std::map<QString, std::map<QString, int64_t>> expected{
            {QStringLiteral("10.0.0.2:2"), {{QStringLiteral("cc"), (1000 + 220) * second}}},
            {QStringLiteral("10.0.0.3:3"), {{QStringLiteral("dd"), (1000 + 320) * second}}},
        };
        QVERIFY(clocked.store.pins() == expected);
    }

    void recordKeepsLowerCaseAndCapsAt256() {
        PeerFingerprintStore store;
        store.recordPresentedFingerprint(QStringLiteral("ABCD"), QStringLiteral("10.0.0.1"), 7);
        QCOMPARE(store.lastSeen().at(QStringLiteral("10.0.0.1:7")), QStringLiteral("abcd"));
        for (int i = 2; i <= 256; ++i)
            store.recordPresentedFingerprint(QStringLiteral("ab%1").arg(i), QStringLiteral("10.0.1.1"),
                                             quint16(i));
        QCOMPARE(store.lastSeen().size(), size_t(256));
        store.recordPresentedFingerprint(QStringLiteral("ef"), QStringLiteral("10.0.2.1"), 9);
        QCOMPARE(store.lastSeen().size(), size_t(1));
        QCOMPARE(store.lastSeen().at(QStringLiteral("10.0.2.1:9")), QStringLiteral("ef"));
    }

    void checkPeerFingerprint_data() {
        QTest::addColumn<QString>("recorded"); // empty: nothing recorded
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("nothing recorded") << QString() << QStringLiteral("aa") << true;
        QTest::newRow("same") << QStringLiteral("aa") << QStringLiteral("aa") << true;
        QTest::newRow("upper-case claim") << QStringLiteral("aa") << QStringLiteral("AA") << true;
        QTest::newRow("another") << QStringLiteral("aa") << QStringLiteral("bb") << false;
    }
    void checkPeerFingerprint() {
        QFETCH(QString, recorded);
        QFETCH(QString, claimed);
        QFETCH(bool, matches);
        PeerFingerprintStore store;
        if (!recorded.isEmpty())
            store.recordPresentedFingerprint(recorded, QStringLiteral("10.0.0.5"), 41291);
        QStringList log;
        const NetworkLogSink sink = [&log](const QString &line) { log.append(line); };
        QCOMPARE(store.checkPeerFingerprint(QStringLiteral("10.0.0.5"), 41291, claimed, sink), matches);
        const QStringList expectedLog =
            matches ? QStringList{}
                    : QStringList{QStringLiteral("[TCP] Certificate fingerprint mismatch from 10.0.0.5")};
        QCOMPARE(log, expectedLog);
    }

    void pinPeerCertificateUsesTheDeviceAddress() {
        ClockedStore clocked;
        const Device device{
            .ip = QStringLiteral("192.168.1.20"), .port = 41291, .fingerprint = QStringLiteral("AB12")};
        pinPeerCertificate(clocked.store, device);
        QCOMPARE(clocked.store.acceptPinnedCertificate(QStringLiteral("ab12"), QStringLiteral("192.168.1.20"),
                                                       41291),
                 true);
        QCOMPARE(clocked.store.acceptPinnedCertificate(QStringLiteral("cd34"), QStringLiteral("192.168.1.20"),
                                                       41291),
                 false);
    }
};

QTEST_GUILESS_MAIN(TestPeerFingerprintStore)
#include "tst_peer_fingerprint_store.moc"
