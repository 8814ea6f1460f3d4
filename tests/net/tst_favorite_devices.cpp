/*
 * Checks edits to the favorites list in two places: the state the notifier publishes and the list
 * read back from storage. A test calls make() to seed a fresh preference file and load a notifier
 * from it, awaits a change, then compares aliases in order. Edits are tasks, and their result
 * counts once they have been awaited. The helper keepUserChoices is checked on plain values
 * without a store.
 */
#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "net/favorite_devices_notifier.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The fingerprint comes from the name ("A" gives "aa") and the id from the second argument. Two
// calls with one name and different ids thus give two records of the same device.
FavoriteDevice device(const QString &name,
                      const QString &id = QStringLiteral("0123456789abcdef0123456789abcdef")) {
    FavoriteDevice d;
    d.id = id;
    d.fingerprint = name.toLower().repeated(2);
    d.ip = QStringLiteral("10.1.1.1");
    d.port = 41291;
    d.alias = name;
    d.deviceType = DeviceType::mac;
    return d;
}

QStringList aliases(const QList<FavoriteDevice> &list) {
    QStringList out;
    for (const auto &d : list)
        out << d.alias;
    return out;
}

} // namespace

class TestFavoriteDevices : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Numbers the preference files so that fixtures in the shared directory do not see each
    // other's data.
    int n_ = 0;

    // Member order matters: destruction runs backwards, so the notifier goes before the
    // persistence service it refers to.
    struct Fixture {
        std::shared_ptr<PreferenceStore> store;
        std::unique_ptr<PersistenceService> persistence;
        std::unique_ptr<FavoriteDevicesNotifier> favorites;
    };
    Fixture make(const QList<FavoriteDevice> &initial) {
        Fixture f;
        f.store = PreferenceStore::open(dir_.filePath(QStringLiteral("p%1.json").arg(++n_)));
        f.persistence = std::make_unique<PersistenceService>(f.store, QString(), QString());
        // Written first and then loaded, so the notifier starts with what storage returns, not
        // with the list passed in.
        f.persistence->persistFavorites(initial);
        f.favorites =
            std::make_unique<FavoriteDevicesNotifier>(*f.persistence, loadFavoriteDevices(*f.persistence));
        return f;
    }

private Q_SLOTS:
    void addReplacesInPlace() {
        auto f = make({device("A"), device("B"), device("C")});
        // Same fingerprint as the stored B but another id. The match is by fingerprint, so the new
        // record takes over position 1 instead of being appended.
        FavoriteDevice b2 = device("B", QStringLiteral("ffffffffffffffffffffffffffffffff"));
        b2.alias = QStringLiteral("B2");
        awaitTask(f.favorites->addOrReplaceFavorite(b2));
        QCOMPARE(aliases(f.favorites->state()), (QStringList{"A", "B2", "C"}));
        awaitTask(f.favorites->addOrReplaceFavorite(device("D")));
        QCOMPARE(aliases(loadFavoriteDevices(*f.persistence)), (QStringList{"A", "B2", "C", "D"}));
    }

    void refreshEndpoint() {
        auto f = make({device("A")});
        QSignalSpy changed(f.favorites.get(), &Notifier::changed);
        const FavoriteDevice a = device("A");
        // Neither identical values nor an unknown fingerprint may raise the changed signal.
        awaitTask(f.favorites->refreshFavoriteEndpoint(a.fingerprint, a.alias, a.ip, a.port));
        awaitTask(f.favorites->refreshFavoriteEndpoint(QStringLiteral("unknown"), a.alias, a.ip, a.port));
        QCOMPARE(changed.count(), 0);
        awaitTask(f.favorites->refreshFavoriteEndpoint(a.fingerprint, QStringLiteral("A+"),
                                                       QStringLiteral("10.1.1.9"), 1));
        QCOMPARE(changed.count(), 1);
        const FavoriteDevice stored = loadFavoriteDevices(*f.persistence).first();
        QCOMPARE(stored.alias, QStringLiteral("A+"));
        QCOMPARE(stored.ip, QStringLiteral("10.1.1.9"));
        QCOMPARE(stored.port, 1);
        QCOMPARE(stored.id, a.id); // everything else kept
    }

    void removeWritesEvenWhenAbsent() {
        // Two records share A's fingerprint, and one removal takes both.
        auto f =
            make({device("A"), device("A", QStringLiteral("11111111111111111111111111111111")), device("B")});
        QSignalSpy changed(f.favorites.get(), &Notifier::changed);
        awaitTask(f.favorites->removeFavorite(device("A").fingerprint));
        QCOMPARE(aliases(f.favorites->state()), QStringList{"B"});
        awaitTask(f.favorites->removeFavorite(QStringLiteral("nobody")));
        // The second removal matched nothing but still signalled, so the count is two.
        QCOMPARE(changed.count(), 2);
    }

    void move_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("expected");
        // The target is an index in the list after the item is taken out: removing A leaves B, C,
        // and inserting at 2 gives B, C, A.
        QTest::newRow("0 to 2") << 0 << 2 << QStringList{"B", "C", "A"};
        QTest::newRow("2 to 0") << 2 << 0 << QStringList{"C", "A", "B"};
        QTest::newRow("1 to 1") << 1 << 1 << QStringList{"A", "B", "C"};
    }
    void move() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expected);
        auto f = make({device("A"), device("B"), device("C")});
        awaitTask(f.favorites->moveFavorite(from, to));
        QCOMPARE(aliases(f.favorites->state()), expected);
        QCOMPARE(aliases(loadFavoriteDevices(*f.persistence)), expected);
    }

    void overlappingChangesKeepEachOther() {
        auto f = make({device("A")});
        // Both edits start before either is awaited. If the second built its list from the state
        // before the first, B would be lost.
        auto first = f.favorites->addOrReplaceFavorite(device("B"));
        auto second = f.favorites->addOrReplaceFavorite(device("C"));
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(aliases(f.favorites->state()), (QStringList{"A", "B", "C"}));
    }

    void repairingKeepsUserChoices() {
        FavoriteDevice old = device("A");
        old.editedAlias = QStringLiteral("Studio");
        old.allowRecordVideo = false;
        old.hideDevice = true;
        const FavoriteDevice fresh = device("A", QStringLiteral("22222222222222222222222222222222"));
        const FavoriteDevice kept = keepUserChoices(fresh, old);
        QCOMPARE(kept.id, fresh.id);
        QCOMPARE(kept.editedAlias, QStringLiteral("Studio"));
        // The two choices changed on the old record carry over, while webcam viewing, left alone
        // there, remains allowed.
        QVERIFY(!kept.allowRecordVideo && kept.allowViewWebcam && kept.hideDevice);
        FavoriteDevice stranger = fresh;
        stranger.allowTakePhotos = false;
        stranger.editedAlias = QStringLiteral("x");
        // With no earlier record, choices set on the incoming device are dropped for the defaults.
        const FavoriteDevice defaults = keepUserChoices(stranger, std::nullopt);
        QVERIFY(defaults.allowTakePhotos && !defaults.hideDevice && !defaults.editedAlias);
    }

    void failedWriteKeepsPublishedList() {
        auto f = make({device("A")});
        // The hook throws just before the commit, so the edit fails while storing.
        f.store->setBeforeCommitHookForTesting(
            [] { throw PreferenceStoreError(QStringLiteral("disk full")); });
        QVERIFY_THROWS_EXCEPTION(PreferenceStoreError,
                                 awaitTask(f.favorites->addOrReplaceFavorite(device("B"))));
        // The list is published after a successful write, so a failed one leaves the old state
        // showing.
        QCOMPARE(aliases(f.favorites->state()), QStringList{"A"});
    }
};

QTEST_GUILESS_MAIN(TestFavoriteDevices)
#include "tst_favorite_devices.moc"
