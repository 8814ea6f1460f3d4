/*
 * Checks how certificate fingerprints are pinned to a host and port, how long a pin holds and how
 * full the store may get. Most tests set ClockedStore's clock, pin or record something, move the
 * clock on and then judge or read the maps. The pins and the last seen fingerprints are separate
 * records with their own limits: the first decide what is accepted, the second just note what was
 * presented. Every test that needs a store builds its own, so the tests do not depend on each
 * other.
 */
#include "core/model/device.h"
#include "net/peer/peer_fingerprint_store.h"

#include <QTest>

namespace {

using Pins = QList<QPair<QString, int>>; // fingerprint, pinned at (seconds)
// The store's clock counts in microseconds, so this many units make one second.
constexpr int64_t second = 1'000'000;

// A valid fingerprint made of one repeated hex digit pair, e.g. fp("ab").
QString fp(const char *pair) {
    // Two digits times 20 give the 40 that a fingerprint must have to be pinned.
    return QString::fromLatin1(pair).repeated(20);
}

// A store on a clock the test sets by hand.
struct ClockedStore {
    // The start, at 1000 s, is the same moment as at(0). A pin made then expires at (1000 + 120) *
    // second.
    int64_t now = 1000 * second;
    // The clock reads now through this object's address, so a ClockedStore must stay where it was
    // built: in a copy, the store would go on reading the old object's time. now stands first so
    // that it has its value before the store is built.
    PeerFingerprintStore store{[this] { return now; }};
    // Counts from the start, not from the last call: at(100) followed by at(30) turns the clock
    // back.
    void at(int seconds) { now = (1000 + seconds) * second; }
};

} // namespace

class TestPeerFingerprintStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The same host written in another case has to lead to the same pins, so the key is
    // lower-cased.
    void endpointKeyIsLowerCaseHostAndDecimalPort() {
        QCOMPARE(PeerFingerprintStore::endpointKey(QStringLiteral("192.168.1.20"), 41291),
                 QStringLiteral("192.168.1.20:41291"));
        QCOMPARE(PeerFingerprintStore::endpointKey(QStringLiteral("Desk.Local"), 53317),
                 QStringLiteral("desk.local:53317"));
    }

    // Times are seconds after the start, and a pin holds for 120 of them. endpointKept tells
    // whether the endpoint still has an entry after the judging.
    void acceptPinnedCertificate_data() {
        QTest::addColumn<Pins>("pins");
        QTest::addColumn<int>("checkAt");
        QTest::addColumn<QString>("presented");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("endpointKept");

        const QString a = fp("a1");
        const QString b = fp("b2");
        QTest::newRow("no pins accepts anything") << Pins{} << 0 << b << true << false;
        QTest::newRow("pinned one") << Pins{{a, 0}} << 10 << a << true << true;
        QTest::newRow("pinned another") << Pins{{a, 0}} << 10 << b << false << true;
        QTest::newRow("upper-case presented") << Pins{{a, 0}} << 10 << a.toUpper() << true << true;
        QTest::newRow("upper-case pin") << Pins{{a.toUpper(), 0}} << 10 << a << true << true;
        // Pinned at 0, the pin expires at 120, and that second still counts, so another
        // certificate is refused.
        QTest::newRow("still valid at its expiry") << Pins{{a, 0}} << 120 << b << false << true;
        // One second later nothing is pinned any more: the endpoint accepts anything again and its
        // entry is gone.
        QTest::newRow("all expired accepts and drops the entry") << Pins{{a, 0}} << 121 << b << true << false;
        QTest::newRow("two pins, first") << Pins{{a, 0}, {b, 30}} << 60 << a << true << true;
        QTest::newRow("two pins, second") << Pins{{a, 0}, {b, 30}} << 60 << b << true << true;
        QTest::newRow("two pins, neither") << Pins{{a, 0}, {b, 30}} << 60 << fp("c3") << false << true;
        // The pin for a ran out at 120 but the one for b holds until 220. One live pin is enough
        // to keep the endpoint strict, so a is refused at 130.
        QTest::newRow("the expired one of two") << Pins{{a, 0}, {b, 100}} << 130 << a << false << true;
        // The second pinning moves the expiry from 120 to 220. An expired pin would accept a as
        // well, so it is the kept entry that proves the extension.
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
            // The clock is set before each pin, because a pin's expiry is counted from the moment
            // it is made.
            clocked.at(at);
            clocked.store.rememberPeerFingerprint(fingerprint, host, 41291);
        }
        clocked.at(checkAt);
        // Comes before the look at pins(), since judging is what removes an expired entry.
        QCOMPARE(clocked.store.acceptPinnedCertificate(presented, host, 41291), accepted);
        QCOMPARE(clocked.store.pins().contains(QStringLiteral("192.168.1.20:41291")), endpointKept);
        // Judging never records; that is the callback's first step.
        QVERIFY(clocked.store.lastSeen().empty());
    }

    // The pins aa and bb are made at 0 and expire at 120, cc is made at 100 and expires at 220.
    // Pinning dd at 200 removes aa and bb, although neither belongs to dd's endpoint.
    void pinningPurgesExpiredPinsEverywhere() {
        ClockedStore clocked;
        clocked.store.rememberPeerFingerprint(fp("aa"), QStringLiteral("10.0.0.1"), 1);
        clocked.store.rememberPeerFingerprint(fp("bb"), QStringLiteral("10.0.0.2"), 2);
        clocked.at(100);
        clocked.store.rememberPeerFingerprint(fp("cc"), QStringLiteral("10.0.0.2"), 2);
        clocked.at(200);
        clocked.store.rememberPeerFingerprint(fp("DD"), QStringLiteral("10.0.0.3"), 3);
        const std::map<QString, std::map<QString, int64_t>> expected{
            {QStringLiteral("10.0.0.2:2"), {{fp("cc"), (1000 + 220) * second}}},
            {QStringLiteral("10.0.0.3:3"), {{fp("dd"), (1000 + 320) * second}}},
        };
        QVERIFY(clocked.store.pins() == expected);
        QCOMPARE(clocked.store.pinCount(), size_t(2));
    }

    // Pins are made for what remote hosts claim: only real fingerprints are kept.
    void pinsOnlyFingerprints_data() {
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("lower case") << fp("0f") << true;
        QTest::newRow("upper case") << fp("AB") << true;
        QTest::newRow("39 digits") << fp("ab").left(39) << false;
        QTest::newRow("41 digits") << fp("ab") + QLatin1Char('a') << false;
        // Has the right length, so the letter g is the one reason to refuse it.
        QTest::newRow("not hex") << fp("ag") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("60,000 characters") << QString(60000, QLatin1Char('a')) << false;
    }
    void pinsOnlyFingerprints() {
        QFETCH(QString, claimed);
        QFETCH(bool, pinned);
        PeerFingerprintStore store;
        store.rememberPeerFingerprint(claimed, QStringLiteral("10.0.0.1"), 1);
        QCOMPARE(store.pinCount(), size_t(pinned ? 1 : 0));
        // A refused claim must not leave an endpoint with no pins behind, so the endpoints are
        // counted as well as the pins.
        QCOMPARE(store.pins().size(), size_t(pinned ? 1 : 0));
    }

    // At the cap the pin that expires first makes room; re-pinning one that is there takes no room.
    void pinsCappedAtTheirLimit() {
        ClockedStore clocked;
        const size_t cap = PeerFingerprintStore::maxPins;
        auto pinNumber = [&](size_t n) {
            clocked.store.rememberPeerFingerprint(QStringLiteral("%1").arg(n, 40, 16, QLatin1Char('0')),
                                                  QStringLiteral("10.0.%1.1").arg(n % 7), quint16(n));
        };
        for (size_t n = 0; n < cap; ++n) {
            // Ten pins share each second, so numbers 0 to 9 expire first. The filling has to stay
            // within 120 s, or early pins would be purged and the count would miss the cap.
            clocked.at(int(n / 10));
            pinNumber(n);
        }
        QCOMPARE(clocked.store.pinCount(), cap);
        pinNumber(cap - 1);
        QCOMPARE(clocked.store.pinCount(), cap);
        pinNumber(cap);
        QCOMPARE(clocked.store.pinCount(), cap);
        // Counts the pins in the map itself, to show that pinCount() agrees with what is really
        // stored after a pin was pushed out.
        size_t counted = 0;
        for (const auto &[endpoint, pins] : clocked.store.pins())
            counted += pins.size();
        QCOMPARE(counted, cap);
        // The first pin (expiring soonest) went; the new one is there.
        QVERIFY(clocked.store.acceptPinnedCertificate(fp("ff"), QStringLiteral("10.0.0.1"), 0));
        // fp("ff") was not pinned anywhere. Accepting it above means that endpoint has no pins
        // left; refusing it here means this one has.
        QVERIFY(!clocked.store.acceptPinnedCertificate(fp("ff"), QStringLiteral("10.0.%1.1").arg(cap % 7),
                                                       quint16(cap)));
    }

    // Never emptied: at the cap the oldest entry makes room, and entries older than a pin are forgotten.
    void recordKeepsLowerCaseBoundedAndByAge() {
        ClockedStore clocked;
        PeerFingerprintStore &store = clocked.store;
        // Four digits would not do for a pin, but what was presented is noted without that check.
        store.recordPresentedFingerprint(QStringLiteral("ABCD"), QStringLiteral("10.0.0.1"), 7);
        QCOMPARE(store.lastSeen().at(QStringLiteral("10.0.0.1:7")), QStringLiteral("abcd"));
        // Adds 255 entries to the first one, which makes 256, the limit. Their ports differ, so
        // each has its own key, and the last ones are made at 25 s.
        for (int i = 2; i <= 256; ++i) {
            clocked.at(i / 10);
            store.recordPresentedFingerprint(QStringLiteral("ab%1").arg(i), QStringLiteral("10.0.1.1"),
                                             quint16(i));
        }
        QCOMPARE(store.lastSeen().size(), size_t(256));
        // The 257th endpoint: the size stays at 256 and the entry from the very start is gone.
        store.recordPresentedFingerprint(QStringLiteral("ef"), QStringLiteral("10.0.2.1"), 9);
        QCOMPARE(store.lastSeen().size(), size_t(256));
        QVERIFY(!store.lastSeen().contains(QStringLiteral("10.0.0.1:7")));
        QCOMPARE(store.lastSeen().at(QStringLiteral("10.0.2.1:9")), QStringLiteral("ef"));
        // 120 s after the last batch only the entries of the last 120 s are left.
        clocked.at(25 + 120);
        store.recordPresentedFingerprint(QStringLiteral("01"), QStringLiteral("10.0.3.1"), 1);
        QCOMPARE(store.lastSeen().size(), size_t(2 + 7)); // "ab250".."ab256", "ef", "01"
    }

    void checkPeerFingerprint_data() {
        QTest::addColumn<QString>("presented"); // empty: the certificate is not known
        QTest::addColumn<QString>("claimed");
        QTest::addColumn<bool>("matches");
        // Without a known certificate no claim can match, and the mismatch is logged as for a
        // wrong one.
        QTest::newRow("certificate unknown") << QString() << QStringLiteral("aa") << false;
        QTest::newRow("same") << QStringLiteral("aa") << QStringLiteral("aa") << true;
        QTest::newRow("upper-case claim") << QStringLiteral("aa") << QStringLiteral("AA") << true;
        QTest::newRow("another") << QStringLiteral("aa") << QStringLiteral("bb") << false;
    }
    void checkPeerFingerprint() {
        QFETCH(QString, presented);
        QFETCH(QString, claimed);
        QFETCH(bool, matches);
        QStringList log;
        // Gathers the lines, so that the test can tell one message from none or from several.
        const NetworkLogSink sink = [&log](const QString &line) { log.append(line); };
        // The leading colons reach the free function; inside the class, the test function of the
        // same name hides it.
        QCOMPARE(::checkPeerFingerprint(presented, QStringLiteral("10.0.0.5"), claimed, sink), matches);
        const QStringList expectedLog =
            matches ? QStringList{}
                    : QStringList{QStringLiteral("[TCP] Certificate fingerprint mismatch from 10.0.0.5")};
        QCOMPARE(log, expectedLog);
    }

    void pinPeerCertificateUsesTheDeviceAddress() {
        ClockedStore clocked;
        const Device device{.ip = QStringLiteral("192.168.1.20"), .port = 41291, .fingerprint = fp("AB")};
        pinPeerCertificate(clocked.store, device);
        QCOMPARE(clocked.store.acceptPinnedCertificate(fp("ab"), QStringLiteral("192.168.1.20"), 41291),
                 true);
        // Refusing another fingerprint shows that the pin was really made: with no pin at this
        // address the acceptance above would hold too.
        QCOMPARE(clocked.store.acceptPinnedCertificate(fp("cd"), QStringLiteral("192.168.1.20"), 41291),
                 false);
    }
};

QTEST_GUILESS_MAIN(TestPeerFingerprintStore)
#include "tst_peer_fingerprint_store.moc"
