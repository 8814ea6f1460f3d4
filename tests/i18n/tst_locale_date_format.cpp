/*
 * Checks the text formatDateSkeleton gives for a time, a skeleton and a language tag. Each row of
 * skeletons_data goes through skeletons(), which formats twice so that a first call and a repeat
 * are both compared. The utc and berlin rows share one moment, 14:03 UTC on 4 March 2026, so their
 * texts differ only by tag, skeleton or zone.
 */
#include "i18n/locale_date_format.h"

#include <QTest>
#include <QTimeZone>

// Dates and times come out in each locale's own pattern for a skeleton, in the time's own zone.
class TestLocaleDateFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void skeletons_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("skeleton");
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");
        const QDateTime utc(QDate(2026, 3, 4), QTime(14, 3, 9, 42), QTimeZone::utc());
        // The same instant on another clock: Berlin is one hour ahead of UTC in early March, so
        // 14:03 becomes 15:03.
        const QDateTime berlin = utc.toTimeZone(QTimeZone("Europe/Berlin"));
        // ICU's English time puts a narrow no-break space before the day period.
        QTest::newRow("en date") << "en"
                                 << "yMd" << utc << "3/4/2026";
        QTest::newRow("en time, 12-hour clock") << "en"
                                                << "jm" << utc << QStringLiteral("2:03\u202fPM");
        QTest::newRow("de date") << "de"
                                 << "yMd" << utc << "4.3.2026";
        QTest::newRow("de time, 24-hour clock") << "de"
                                                << "jm" << utc << "14:03";
        QTest::newRow("wall clock of the time's zone") << "de"
                                                       << "jm" << berlin << "15:03";
        // 23:30 UTC is 00:30 in Berlin on the next day, so the date reads 5.3.2026.
        QTest::newRow("date changes with the zone")
            << "de"
            << "yMd"
            << QDateTime(QDate(2026, 3, 4), QTime(23, 30), QTimeZone::utc())
                   .toTimeZone(QTimeZone("Europe/Berlin"))
            << "5.3.2026";
        QTest::newRow("script tag") << "zh-Hant"
                                    << "yMd" << utc << "2026/3/4";
        // A default QDateTime is invalid and has to give empty text, not some made-up date.
        QTest::newRow("invalid time") << "en"
                                      << "yMd" << QDateTime() << "";
    }

    void skeletons() {
        QFETCH(QString, tag);
        QFETCH(QString, skeleton);
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        QCOMPARE(formatDateSkeleton(time, skeleton, tag), expected);
        // The cached formatter gives the same text again.
        QCOMPARE(formatDateSkeleton(time, skeleton, tag), expected);
    }
};

QTEST_GUILESS_MAIN(TestLocaleDateFormat)
#include "tst_locale_date_format.moc"
