/*
 * Checks how a set of named reasons drives a wake lock: an effective change to the set queues a
 * toggle, toggles run strictly one at a time, and a failing toggle neither stops the queue nor
 * reaches the log. The recording lock notes each toggle when it starts and can park it on a
 * completer that the test opens. Reasons change at once while toggles lag behind, so tests read
 * the recorded toggles only after draining the queue or polling.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "core/keep_awake.h"
#include "core/wake_lock.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QTest>

namespace {

// Records each toggle as it starts; a toggle finishes when the test releases it (or at once when not gated).
class GatedWakeLock : public WakeLock {
public:
    QStringList started;
    // Filled only while gated is true; its indexes match those of started only if gated is set
    // before the first toggle.
    QList<Completer<>> gates;
    bool gated = false;
    QSet<int> failing; // indexes of calls that fail

    QCoro::Task<> setEnabled(bool enabled) override {
        // Taken before the append, so the first call has index 0, the numbering that failing uses.
        const int index = int(started.size());
        started << (enabled ? QStringLiteral("on") : QStringLiteral("off"));
        if (gated) {
            Completer<> gate;
            // The list gets a copy that shares the result, so completing gates[n] resumes the
            // coroutine awaiting its local completer.
            gates << gate;
            co_await gate;
        }
        // Checked after the gate, so a gated call that is set to fail does so only once released.
        if (failing.contains(index))
            throw StateError(QStringLiteral("refused"));
    }
};

void applyOps(KeepAwake &keepAwake, const QStringList &ops) {
    for (const QString &op : ops)
        keepAwake.setKeepAwakeReason(op.mid(1), op.startsWith(u'+'));
}

// Every toggle scheduled so far: the release queued last finishes after all of them; its own "off" is
// dropped. The set is empty afterwards.
QStringList togglesAfterDrain(KeepAwake &keepAwake, GatedWakeLock &lock) {
    awaitTask(keepAwake.releaseKeepAwake());
    QStringList toggles = lock.started;
    // The marker text matches no expected toggle list, so a missing "off" fails the caller's
    // comparison with a readable hint.
    if (toggles.isEmpty() || toggles.constLast() != QLatin1String("off"))
        return {QStringLiteral("release did not switch off")};
    toggles.removeLast();
    return toggles;
}

} // namespace

class TestKeepAwake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toggleSequences_data() {
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("toggles");
        QTest::addColumn<bool>("heldAtEnd");
        const QString transfer = QStringLiteral("webcam-transfer:0123456789abcdef0123456789abcdef");
        // Repeats change nothing in the set, so four operations give only two toggles.
        QTest::newRow("added twice, removed twice")
            << QStringList{"+webcam-live", "+webcam-live", "-webcam-live", "-webcam-live"}
            << QStringList{"on", "off"} << false;
        QTest::newRow("removing an absent reason") << QStringList{"-webcam-live"} << QStringList{} << false;
        // A toggle follows each change of the set, not just the change between empty and held.
        // Ending live while the transfer remains therefore sends a third "on".
        QTest::newRow("live, then transfer, then live ends")
            << QStringList{"+webcam-live", "+" + transfer, "-webcam-live"} << QStringList{"on", "on", "on"}
            << true;
        QTest::newRow("the transfer ends last")
            << QStringList{"+webcam-live", "+" + transfer, "-webcam-live", "-" + transfer}
            << QStringList{"on", "on", "on", "off"} << false;
    }
    void toggleSequences() {
        QFETCH(QStringList, ops);
        QFETCH(QStringList, toggles);
        QFETCH(bool, heldAtEnd);
        auto lock = std::make_shared<GatedWakeLock>();
        KeepAwake keepAwake(lock);
        applyOps(keepAwake, ops);
        // Must be read before the drain, which empties the set.
        QCOMPARE(!keepAwake.reasons().isEmpty(), heldAtEnd);
        QCOMPARE(togglesAfterDrain(keepAwake, *lock), toggles);
    }

    // A late "on" never overtakes a later "off": each toggle starts only when the one before has finished.
    void togglesRunOneAfterAnother() {
        auto lock = std::make_shared<GatedWakeLock>();
        lock->gated = true;
        KeepAwake keepAwake(lock);
        keepAwake.setKeepAwakeReason(QStringLiteral("webcam-live"), true);
        keepAwake.setKeepAwakeReason(QStringLiteral("webcam-live"), false);
        QTRY_COMPARE_WITH_TIMEOUT(lock->started, QStringList{QStringLiteral("on")}, 10000);
        // Gives an "off" that wrongly ignores the queue a chance to start before the count is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(lock->started.size(), 1);
        lock->gates[0].complete();
        QTRY_COMPARE_WITH_TIMEOUT(lock->started, (QStringList{QStringLiteral("on"), QStringLiteral("off")}),
                                  10000);
        lock->gates[1].complete();
    }

    void failedTogglesAreIgnoredInSilence() {
        LogCapture logs;
        auto lock = std::make_shared<GatedWakeLock>();
        // The first two toggles fail and the third succeeds, so the queue has to survive
        // consecutive errors.
        lock->failing = {0, 1};
        KeepAwake keepAwake(lock);
        keepAwake.setKeepAwakeReason(QStringLiteral("a"), true);
        keepAwake.setKeepAwakeReason(QStringLiteral("b"), true);
        keepAwake.setKeepAwakeReason(QStringLiteral("a"), false);
        QCOMPARE(keepAwake.reasons(), QSet<QString>{QStringLiteral("b")});
        // Removing "a" leaves "b" held, so the third toggle is "on" too.
        QCOMPARE(togglesAfterDrain(keepAwake, *lock), (QStringList{"on", "on", "on"}));
        QVERIFY(logs.records().isEmpty());
    }

    void noWakeLockIsLikeAFailingOne() {
        // Without a lock the reasons are still tracked, and the release still completes and clears
        // them.
        KeepAwake keepAwake(nullptr);
        keepAwake.setKeepAwakeReason(QStringLiteral("webcam-live"), true);
        awaitTask(keepAwake.releaseKeepAwake());
        QVERIFY(keepAwake.reasons().isEmpty());
    }

    // The shutdown step waits for its "off", also when nothing was held.
    void releaseWaitsForItsOff() {
        auto lock = std::make_shared<GatedWakeLock>();
        lock->gated = true;
        KeepAwake keepAwake(lock);
        keepAwake.setKeepAwakeReason(QStringLiteral("webcam-live"), true);
        bool released = false;
        // The lambda captures nothing and takes references as parameters, so no closure has to
        // outlive the suspension; keepAwake and released are declared earlier and stay valid.
        auto release = [](KeepAwake &k, bool &done) -> QCoro::Task<> {
            co_await k.releaseKeepAwake();
            done = true;
        };
        auto running = release(keepAwake, released);
        // The first gate belongs to the "on"; only after it opens can the release's "off" start
        // and add a second gate.
        QTRY_COMPARE_WITH_TIMEOUT(lock->gates.size(), 1, 10000);
        lock->gates[0].complete();
        QTRY_COMPARE_WITH_TIMEOUT(lock->gates.size(), 2, 10000);
        QCOMPARE(lock->started, (QStringList{"on", "off"}));
        QCoreApplication::processEvents();
        // The "off" has started but is still parked, so a release that merely queued it would
        // already be done here.
        QVERIFY(!released);
        lock->gates[1].complete();
        QTRY_VERIFY_WITH_TIMEOUT(released, 10000);

        lock->gated = false;
        // The set is already empty, yet a further "off" is sent: two recorded toggles become
        // three.
        awaitTask(keepAwake.releaseKeepAwake());
        QCOMPARE(lock->started, (QStringList{"on", "off", "off"}));
    }
};

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"
