/*
 * Tests how log records become text lines, which records pass the root level, how Qt's own
 * messages turn into records, how exceptions are named and how frame counters add up. The logging
 * tests hold a LogCapture while they log and then read back its records. The two tests of Qt
 * messages also install a process-wide handler first and take it out again before they compare the
 * records.
 */
#include "core/errors.h"
#include "core/frame_stats.h"
#include "core/logging.h"
#include "support/log_capture.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTest>

namespace {

// Builds the time from local wall-clock parts because the log line prints local time, so the
// expected text holds in whatever zone the test runs. QTime stops at milliseconds, hence the
// separate microseconds.
UtcTime localTime(int h, int m, int s, int ms, int extraMicros = 0) {
    const QDateTime dt(QDate(2025, 3, 4), QTime(h, m, s, ms));
    return UtcTime::fromDateTime(dt).addMicros(extraMicros);
}

} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineFormat_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("logger");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("expected");
        // The level is right-aligned: spaces and bracketed name together fill ten columns, so
        // [INFO] gets four spaces and [WARNING] one.
        QTest::newRow("info") << int(LogLevel::Info) << "Server" << 0
                              << "2025-03-04 10:11:12.345    [INFO] [Server] hello";
        QTest::newRow("warning fills the field") << int(LogLevel::Warning) << "WindowWatcher" << 0
                                                 << "2025-03-04 10:11:12.345 [WARNING] [WindowWatcher] hello";
        QTest::newRow("severe") << int(LogLevel::Severe) << "Init" << 0
                                << "2025-03-04 10:11:12.345  [SEVERE] [Init] hello";
        QTest::newRow("all") << int(LogLevel::All) << "Network" << 0
                             << "2025-03-04 10:11:12.345     [ALL] [Network] hello";
        // Microseconds show only when they are not zero: 345 ms and 7 µs print as .345007, while
        // the rows above stop at .345.
        QTest::newRow("microseconds follow the millis")
            << int(LogLevel::Fine) << "Mdns" << 7 << "2025-03-04 10:11:12.345007    [FINE] [Mdns] hello";
    }
    void lineFormat() {
        QFETCH(int, level);
        QFETCH(QString, logger);
        QFETCH(int, micros);
        QFETCH(QString, expected);
        LogRecord r{
            LogLevel(level), logger, QStringLiteral("hello"), localTime(10, 11, 12, 345, micros), {}, {}};
        QCOMPARE(formatLogRecord(r), expected);
    }

    // The error text and then the stack trace follow the main line. A trace keeps its own line
    // breaks, so two frames give 1 + 1 + 2 = 4 lines.
    void errorAndStackOnTheirOwnLines() {
        LogRecord r{LogLevel::Warning,
                    QStringLiteral("WindowWatcher"),
                    QStringLiteral("Failed to persist window dimensions"),
                    localTime(10, 11, 12, 345),
                    QStringLiteral("disk full"),
                    std::nullopt};
        QStringList lines = formatLogRecord(r).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], QStringLiteral("disk full"));
        r.stackTrace = QStringLiteral("#0 main\n#1 start");
        lines = formatLogRecord(r).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[2], QStringLiteral("#0 main"));
    }

    // Qt's messages print in the app's line format, under their category, at the matching level.
    void qtMessagesGoThroughTheLoggers() {
        installQtMessageHandler();
        LogCapture capture(LogLevel::All);
        QFile nameless;
        QVERIFY(!nameless.open(QIODevice::ReadOnly)); // Qt itself warns: no file name
        static const QLoggingCategory plugin("qt.test.plugin");
        qCWarning(plugin) << "plug-in trouble";
        qCritical("critical %d", 1);
        qInfo("info");
        qDebug("debug");
        // Passing null brings back Qt's default handler. This comes before the comparisons because
        // a failed one returns at once and would leave the handler in place for later tests.
        qInstallMessageHandler(nullptr);

        const QList<LogRecord> &records = capture.records();
        QCOMPARE(records.size(), 5);
        QCOMPARE(records[0].loggerName, QStringLiteral("Qt"));
        QCOMPARE(records[0].level, LogLevel::Warning);
        QVERIFY2(records[0].message.contains(QStringLiteral("No file name specified")),
                 qPrintable(records[0].message));
        QCOMPARE(records[1].loggerName, QStringLiteral("qt.test.plugin"));
        QCOMPARE(records[1].message, QStringLiteral("plug-in trouble"));
        QCOMPARE(records[2].level, LogLevel::Severe);
        QCOMPARE(records[2].message, QStringLiteral("critical 1"));
        QCOMPARE(records[3].level, LogLevel::Info);
        QCOMPARE(records[4].level, LogLevel::Fine);
        // One line, in the format of every other record.
        QCOMPARE(formatLogRecord(records[1]),
                 records[1].time.toLocalText() +
                     QStringLiteral(" [WARNING] [qt.test.plugin] plug-in trouble"));
    }

    // Below the root level (INFO by default) Qt's debug output prints nothing.
    void qtDebugFollowsTheRootLevel() {
        installQtMessageHandler();
        LogCapture capture(LogLevel::Info);
        qDebug("debug");
        qWarning("warning");
        qInstallMessageHandler(nullptr);
        QCOMPARE(capture.records().size(), 1);
        QCOMPARE(capture.records().first().message, QStringLiteral("warning"));
    }

    void rootLevelFilters() {
        LogCapture capture(LogLevel::Info);
        const Logger log(QStringLiteral("NearbyDevices"));
        log.fine(QStringLiteral("probe"));
        log.info(QStringLiteral("found"));
        QCOMPARE(capture.records().size(), 1);
        QCOMPARE(capture.records().first().message, QStringLiteral("found"));
        // The logger made earlier obeys the new level, so the level is looked up when a message is
        // logged. The probe dropped before is not replayed: the count goes from 1 to 2.
        logging::setRootLevel(LogLevel::All);
        log.fine(QStringLiteral("probe"));
        QCOMPARE(capture.records().size(), 2);
    }

    void errorTypeNames() {
        QCOMPARE(errorTypeName(std::make_exception_ptr(TimeoutError(QStringLiteral("x")))),
                 QStringLiteral("TimeoutError"));
        // The namespace is left off: std::runtime_error gives runtime_error.
        QCOMPARE(errorTypeName(std::make_exception_ptr(std::runtime_error("x"))),
                 QStringLiteral("runtime_error"));
        QCOMPARE(errorText(std::make_exception_ptr(StateError(QStringLiteral("gone")))),
                 QStringLiteral("gone"));
        // C++ can throw values that are not exception classes, so a plain int must get a name too.
        QCOMPARE(errorTypeName(std::make_exception_ptr(42)), QStringLiteral("int"));
    }

    void frameCounters() {
        // Without the profiling switch nothing was ever counted.
        QVERIFY(!captureProfilingEnabled());
        // With no samples the average has to be 0, not a division by the zero count.
        QCOMPARE(FrameStatCounter::uiBuild().toText(), QStringLiteral("{count=0,totalUs=0,avgUs=0,maxUs=0}"));
        FrameStatCounter c;
        c.add(3);
        c.add(4);
        // The average is a whole-number division: 7 / 2 gives 3.
        QCOMPARE(c.toText(), QStringLiteral("{count=2,totalUs=7,avgUs=3,maxUs=4}"));
        c.add(1);
        QCOMPARE(c.maxUs(), 4);
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
