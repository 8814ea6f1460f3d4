/*
 * Checks the in-memory network log: a list capped at 300 entries that publishes a change for each
 * line added and each clear. Lines also go to the app's logger, and that path outlives dispose(),
 * after which the stored list no longer changes. The last test fixes the JSON and text forms of an
 * entry.
 */
#include "net/network_log_notifier.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

class TestNetworkLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsNewest300() {
        NetworkLogNotifier log;
        // Fills the log exactly to its limit, where nothing may be dropped yet.
        for (int i = 0; i < 300; ++i)
            log.addNetworkLog(QStringLiteral("line %1").arg(i));
        QCOMPARE(log.state().size(), 300);
        QCOMPARE(log.state().first().log, QStringLiteral("line 0"));

        // One past the limit: the oldest line goes and the size stays at 300.
        log.addNetworkLog(QStringLiteral("line 300"));
        QCOMPARE(log.state().size(), 300);
        QCOMPARE(log.state().first().log, QStringLiteral("line 1"));
        QCOMPARE(log.state().last().log, QStringLiteral("line 300"));
    }

    void everyLineIsLoggedButNotStoredAfterDispose() {
        LogCapture capture;
        NetworkLogNotifier log;
        log.addNetworkLog(QStringLiteral("[UDP] before"));
        log.dispose();
        QVERIFY(log.isDisposed());
        // Attached after dispose(), so it counts only what the late line would publish.
        QSignalSpy changed(&log, &Notifier::changed);
        log.addNetworkLog(QStringLiteral("[UDP] after"));

        QCOMPARE(capture.messages(QStringLiteral("Network"), LogLevel::Info),
                 (QStringList{QStringLiteral("[UDP] before"), QStringLiteral("[UDP] after")}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(log.state().size(), 1);
        QCOMPARE(log.state().first().log, QStringLiteral("[UDP] before"));
        // Network lines are plain messages, so no record may carry an error or a stack trace.
        for (const LogRecord &record : capture.records()) {
            QVERIFY(!record.error.has_value());
            QVERIFY(!record.stackTrace.has_value());
        }
    }

    void disposeDropsTransferLineStatesOnly() {
        NetworkLogNotifier log;
        log.addNetworkLog(QStringLiteral("kept"));
        // Only the key matters here; the null value is never used.
        log.transferLineStates().emplace(QStringLiteral("session:artifact:in"), nullptr);
        log.dispose();
        QVERIFY(log.transferLineStates().empty());
        QCOMPARE(log.state().size(), 1);
    }

    void eachAddPublishesOnceAndKeepsTextAsGiven() {
        NetworkLogNotifier log;
        QSignalSpy changed(&log, &Notifier::changed);
        // Together with the final now() this brackets the timestamps, which may be equal but must
        // not run backwards.
        const UtcTime before = UtcTime::now();
        log.addNetworkLog(QString());
        QCOMPARE(changed.count(), 1);
        log.addNetworkLog(QStringLiteral("same"));
        QCOMPARE(changed.count(), 2);
        // A repeated text is neither merged nor skipped: it becomes an entry and a publication of
        // its own.
        log.addNetworkLog(QStringLiteral("same"));
        QCOMPARE(changed.count(), 3);

        const QList<LogEntry> entries = log.state();
        QCOMPARE(entries.size(), 3);
        QVERIFY(entries[0].log.isEmpty());
        QCOMPARE(entries[1].log, QStringLiteral("same"));
        QCOMPARE(entries[2].log, QStringLiteral("same"));
        QVERIFY(before <= entries[0].timestamp);
        QVERIFY(entries[0].timestamp <= entries[1].timestamp);
        QVERIFY(entries[1].timestamp <= entries[2].timestamp);
        QVERIFY(entries[2].timestamp <= UtcTime::now());
    }

    void clearPublishesEmptyList() {
        NetworkLogNotifier log;
        QSignalSpy changed(&log, &Notifier::changed);
        // Clearing publishes even when the log is already empty. With the later add and clear,
        // that makes 3.
        log.clearNetworkLog();
        QCOMPARE(changed.count(), 1);
        QVERIFY(log.state().isEmpty());

        log.addNetworkLog(QStringLiteral("a"));
        log.clearNetworkLog();
        QCOMPARE(changed.count(), 3);
        QVERIFY(log.state().isEmpty());
    }

    void entryForms() {
        // The value is 1709629200 s and 123456 µs, and both forms must keep the six fractional
        // digits.
        const LogEntry entry{.timestamp = UtcTime::fromMicros(1709629200123456),
                             .log = QStringLiteral("[TCP] x")};
        // Compared as text, so the order of the fields counts too, with the timestamp first.
        QCOMPARE(QString::fromStdString(entry.toJson().dump()),
                 QStringLiteral(R"({"timestamp":"2024-03-05T09:00:00.123456Z","log":"[TCP] x"})"));
        QCOMPARE(LogEntry::fromJson(entry.toJson()), entry);
        QCOMPARE(entry.toText(),
                 QStringLiteral("LogEntry(timestamp: 2024-03-05 09:00:00.123456Z, log: [TCP] x)"));
    }
};

QTEST_GUILESS_MAIN(TestNetworkLog)
#include "tst_network_log.moc"
