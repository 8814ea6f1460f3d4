/*
 * Checks how UtcTime converts between microseconds since the 1970 epoch and ISO 8601 text. The
 * canonical form has to survive the trip through toIso and parseCanonical unchanged, while
 * parseIso accepts looser spellings and reads text without an offset in a given zone or the
 * process's own. Most tests are tables whose rows feed the function of the same name. Two tests
 * change the TZ variable, which the whole process shares.
 */
#include "core/utc_time.h"

#include <QTest>
#include <QTimeZone>
#include <ctime>

class TestUtcTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonicalText_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole second")
            << qint64(1709629200000000) << QStringLiteral("2024-03-05T09:00:00.000Z");
        // The fraction has three digits when the microseconds are whole milliseconds, as in
        // 123000, and six otherwise, as in 123456.
        QTest::newRow("millis") << qint64(1709629200123000) << QStringLiteral("2024-03-05T09:00:00.123Z");
        QTest::newRow("micros") << qint64(1709629200123456) << QStringLiteral("2024-03-05T09:00:00.123456Z");
        // One microsecond before the epoch borrows from the previous second, giving 59.999999 and
        // not a negative fraction.
        QTest::newRow("before epoch") << qint64(-1) << QStringLiteral("1969-12-31T23:59:59.999999Z");
    }
    void canonicalText() {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(UtcTime::fromMicros(micros).toIso(), text);
        // The way back: the text just compared must give the same microseconds.
        const auto back = UtcTime::parseCanonical(text);
        QVERIFY(back.has_value());
        QCOMPARE(back->micros(), micros);
    }

    void lenientParse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("Z") << QStringLiteral("2024-03-05T09:00:00Z") << qint64(1709629200000000);
        // 10:00 at one hour ahead of UTC is 09:00Z, the same instant as in the row above.
        QTest::newRow("offset") << QStringLiteral("2024-03-05T10:00:00+01:00") << qint64(1709629200000000);
        QTest::newRow("offset no colon")
            << QStringLiteral("2024-03-05T10:00:00+0100") << qint64(1709629200000000);
        // Fraction digits count from the left, so ".5" is 500000 microseconds, not 5.
        QTest::newRow("space and fraction")
            << QStringLiteral("2024-03-05 09:00:00.5Z") << qint64(1709629200500000);
        // The seventh digit is cut off, not rounded: 1234567 gives 123456, where rounding would
        // give 123457.
        QTest::newRow("long fraction")
            << QStringLiteral("2024-03-05T09:00:00.1234567Z") << qint64(1709629200123456);
    }
    void lenientParse() {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto parsed = UtcTime::parseIso(text);
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->micros(), micros);
    }

    void localTimeWithoutZone() {
        // Zone names under Etc have the opposite sign to ISO offsets, so GMT-1 matches +01:00.
        qputenv("TZ", "Etc/GMT-1"); // one hour ahead of UTC
        const auto parsed = UtcTime::parseIso(u"2024-03-05T10:00:00");
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->toIso(), QStringLiteral("2024-03-05T09:00:00.000Z"));
        qunsetenv("TZ");
    }

    // Zone-less text is wall-clock time of the zone, also on the days its clocks change.
    void wallClockAcrossClockChanges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        // Berlin moves from +01:00 to +02:00 at 01:00 UTC that day, so 10:00 is 08:00Z. Using the
        // offset that held at midnight would give 09:00Z.
        QTest::newRow("spring day, after the change")
            << QStringLiteral("2024-03-31T10:00:00") << QStringLiteral("2024-03-31T08:00:00.000Z");
        QTest::newRow("spring day, before the change")
            << QStringLiteral("2024-03-31T01:30:00") << QStringLiteral("2024-03-31T00:30:00.000Z");
        // A bare date means local midnight, which at +01:00 still lies on the previous UTC day.
        QTest::newRow("spring day, midnight")
            << QStringLiteral("2024-03-31") << QStringLiteral("2024-03-30T23:00:00.000Z");
        // 02:00 to 03:00 does not exist that night: read with the winter offset, i.e. 03:30 summer time.
        QTest::newRow("spring gap") << QStringLiteral("2024-03-31T02:30:00")
                                    << QStringLiteral("2024-03-31T01:30:00.000Z");
        // The first wall-clock time after the gap: 03:00 at +02:00 is 01:00Z, the instant of the
        // change itself.
        QTest::newRow("end of the gap")
            << QStringLiteral("2024-03-31T03:00:00") << QStringLiteral("2024-03-31T01:00:00.000Z");
        // Back on +01:00 after the change, and the fraction is kept.
        QTest::newRow("autumn day, after the change")
            << QStringLiteral("2024-10-27T10:00:00.250") << QStringLiteral("2024-10-27T09:00:00.250Z");
        QTest::newRow("autumn day, before the change")
            << QStringLiteral("2024-10-27T01:59:59") << QStringLiteral("2024-10-26T23:59:59.000Z");
        // 02:00 to 03:00 happens twice that night: the first one, still summer time.
        QTest::newRow("autumn repeated hour")
            << QStringLiteral("2024-10-27T02:30:00") << QStringLiteral("2024-10-27T00:30:00.000Z");
        // 03:00 occurs once, at +01:00. The row above, half an hour earlier on the clock, is an
        // hour and a half earlier in UTC.
        QTest::newRow("autumn, after the repeat")
            << QStringLiteral("2024-10-27T03:00:00") << QStringLiteral("2024-10-27T02:00:00.000Z");
        // Hour 24 is midnight of the following day, here 31 March 00:00, still at +01:00.
        QTest::newRow("hour 24 before the spring change")
            << QStringLiteral("2024-03-30T24:00:00") << QStringLiteral("2024-03-30T23:00:00.000Z");
        QTest::newRow("ordinary summer day")
            << QStringLiteral("2024-07-01T12:00:00") << QStringLiteral("2024-07-01T10:00:00.000Z");
    }
    void wallClockAcrossClockChanges() {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        // The zone is passed in, so the rows do not depend on the TZ of the process.
        const auto parsed = UtcTime::parseIso(text, QTimeZone("Europe/Berlin"));
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->toIso(), utc);
    }

    // Without a zone given, the process's own time zone applies.
    void systemZoneOnAClockChangeDay() {
        // Null if the variable was not set, which differs from set but empty; the restore below
        // needs that difference.
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
        const auto parsed = UtcTime::parseIso(u"2024-03-31T10:00:00");
        // Both texts are parsed before TZ is put back and checked only afterwards, so a failing
        // check cannot leave the changed zone to later tests.
        const auto autumn = UtcTime::parseIso(u"2024-10-27T10:00:00");
        if (previous.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", previous);
        ::tzset();
        QVERIFY(parsed && autumn);
        QCOMPARE(parsed->toIso(), QStringLiteral("2024-03-31T08:00:00.000Z"));
        QCOMPARE(autumn->toIso(), QStringLiteral("2024-10-27T09:00:00.000Z"));
    }

    void rejects_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("garbage") << QStringLiteral("yesterday");
        // 2024 is a leap year, yet its February ends on the 29th; the date must not roll over into
        // March.
        QTest::newRow("bad day") << QStringLiteral("2024-02-30T00:00:00Z");
        QTest::newRow("bad minute") << QStringLiteral("2024-02-03T00:61:00Z");
    }
    void rejects() {
        QFETCH(QString, text);
        QVERIFY(!UtcTime::parseIso(text).has_value());
    }

    void canonicalIsStrict_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("no millis") << QStringLiteral("2024-03-05T09:00:00Z");
        // A whole second is written ".000", so six zeros are a second spelling of the same instant
        // and are refused.
        QTest::newRow("zero micros written") << QStringLiteral("2024-03-05T09:00:00.000000Z");
        // A zero offset names the same instant as Z, but only Z is canonical.
        QTest::newRow("offset") << QStringLiteral("2024-03-05T09:00:00.000+00:00");
        QTest::newRow("lower z") << QStringLiteral("2024-03-05T09:00:00.000z");
        // The form is right but June has 30 days, so the calendar is checked as well as the
        // layout.
        QTest::newRow("impossible date") << QStringLiteral("2024-06-31T09:00:00.000Z");
    }
    void canonicalIsStrict() {
        QFETCH(QString, text);
        QVERIFY(!UtcTime::parseCanonical(text).has_value());
    }
};

// No part of these tests needs a display, so a core application is enough.
QTEST_GUILESS_MAIN(TestUtcTime)
#include "tst_utc_time.moc"
