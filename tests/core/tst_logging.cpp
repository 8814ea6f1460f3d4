#include "core/errors.h"
#include "core/frame_stats.h"
#include "core/logging.h"
#include "support/log_capture.h"

#include <QTest>

namespace {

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
        QTest::newRow("info") << int(LogLevel::Info) << "Server" << 0
                              << "2025-03-04 10:11:12.345    [INFO] [Server] hello";
        QTest::newRow("warning fills the field") << int(LogLevel::Warning) << "WindowWatcher" << 0
                                                 << "2025-03-04 10:11:12.345 [WARNING] [WindowWatcher] hello";
        QTest::newRow("severe") << int(LogLevel::Severe) << "Init" << 0
                                << "2025-03-04 10:11:12.345  [SEVERE] [Init] hello";
        QTest::newRow("all") << int(LogLevel::All) << "Network" << 0
                             << "2025-03-04 10:11:12.345     [ALL] [Network] hello";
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

    void rootLevelFilters() {
        LogCapture capture(LogLevel::Info);
        const Logger log(QStringLiteral("NearbyDevices"));
        log.fine(QStringLiteral("probe"));
        log.info(QStringLiteral("found"));
        QCOMPARE(capture.records().size(), 1);
        QCOMPARE(capture.records().first().message, QStringLiteral("found"));
        logging::setRootLevel(LogLevel::All);
        log.fine(QStringLiteral("probe"));
        QCOMPARE(capture.records().size(), 2);
    }

    void errorTypeNames() {
        QCOMPARE(errorTypeName(std::make_exception_ptr(TimeoutError(QStringLiteral("x")))),
                 QStringLiteral("TimeoutError"));
        QCOMPARE(errorTypeName(std::make_exception_ptr(std::runtime_error("x"))),
                 QStringLiteral("runtime_error"));
        QCOMPARE(errorText(std::make_exception_ptr(StateError(QStringLiteral("gone")))),
                 QStringLiteral("gone"));
        QCOMPARE(errorTypeName(std::make_exception_ptr(42)), QStringLiteral("int"));
    }

    void frameCounters() {
        // Without the profiling switch nothing was ever counted.
        QVERIFY(!captureProfilingEnabled());
        QCOMPARE(FrameStatCounter::uiBuild().toText(), QStringLiteral("{count=0,totalUs=0,avgUs=0,maxUs=0}"));
        FrameStatCounter c;
        c.add(3);
        c.add(4);
        QCOMPARE(c.toText(), QStringLiteral("{count=2,totalUs=7,avgUs=3,maxUs=4}"));
        c.add(1);
        QCOMPARE(c.maxUs(), 4);
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
