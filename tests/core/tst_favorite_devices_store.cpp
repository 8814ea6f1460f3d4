/*
 * Checks that paired devices written through the persistence service load back equal and in order,
 * and that one unreadable entry costs neither the others nor the privacy of its content. Each test
 * works on a preference file in its own temporary directory, so no state passes between runs.
 */
#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QTest>

class TestFavoriteDevicesStore : public QObject {
    Q_OBJECT

    static FavoriteDevice device(const QString &fp, const QString &alias) {
        // Only fingerprint and alias vary between devices; all other fields, the id included, are
        // the same.
        FavoriteDevice d;
        d.id = QStringLiteral("0123456789abcdef0123456789abcdef");
        d.fingerprint = fp;
        d.ip = QStringLiteral("192.168.1.20");
        d.port = 41291;
        d.alias = alias;
        d.deviceType = DeviceType::windows;
        d.pairId = QStringLiteral("fedcba9876543210fedcba9876543210");
        return d;
    }

private Q_SLOTS:
    void roundTripKeepsOrder() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        PersistenceService service(PreferenceStore::open(path), {}, {});
        // "bb" stands before "aa" so that sorting by fingerprint or alias would show up as a
        // changed order.
        const QList<FavoriteDevice> devices{device(QStringLiteral("bb"), QStringLiteral("B")),
                                            device(QStringLiteral("aa"), QStringLiteral("A"))};
        service.persistFavorites(devices);
        // Opened on the same path while the first service still exists, so the data must be
        // readable without waiting for that service's destructor.
        PersistenceService reopened(PreferenceStore::open(path), {}, {});
        QCOMPARE(loadFavoriteDevices(reopened), devices);
        // Pins the stored form: id is the first key and no space follows the brace or the colon.
        QVERIFY(reopened.readFavoriteDeviceTexts().first().startsWith(QStringLiteral("{\"id\":")));
    }

    void unreadableEntryIsSkipped_data() {
        QTest::addColumn<QString>("broken");
        // The rows break at different stages: parsing, the top-level type, and a required field.
        QTest::newRow("not json") << QStringLiteral("{\"id\": \"secret");
        QTest::newRow("not an object") << QStringLiteral("[1,2]");
        QTest::newRow("missing fingerprint")
            << QStringLiteral(R"({"id":"secret","ip":"1.2.3.4","port":1,"alias":"x","deviceType":"mac"})");
    }
    void unreadableEntryIsSkipped() {
        QFETCH(QString, broken);
        QTemporaryDir dir;
        PersistenceService service(PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json"))), {}, {});
        const FavoriteDevice good = device(QStringLiteral("aa"), QStringLiteral("A"));
        // The broken entry comes first, so loading has to continue past it to reach the good one.
        // It is index 0, reported as #1.
        service.storeFavoriteDeviceTexts({broken, PersistenceService::favoriteDeviceJsonText(good)});
        // Created after the store is filled, so only records from loading are counted.
        LogCapture capture;
        QCOMPARE(loadFavoriteDevices(service), QList<FavoriteDevice>{good});
        QCOMPARE(capture.records().size(), 1);
        const LogRecord &r = capture.records().first();
        QCOMPARE(r.level, LogLevel::Warning);
        QCOMPARE(r.message, QStringLiteral("Skipped unreadable paired device #1"));
        // Nothing of the entry's content reaches the log.
        QVERIFY(!r.error.value_or(QString()).contains(QStringLiteral("secret")));
    }
};

QTEST_GUILESS_MAIN(TestFavoriteDevicesStore)
#include "tst_favorite_devices_store.moc"
