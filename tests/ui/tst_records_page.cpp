// The records page's rules without its view: which source chips it shows and under which names, which
// source stays chosen while records come and go, the records it hands to the actions, and the grid's
// columns at the edges where another column fits.

#include "core/persistence_service.h"
#include "net/favorite_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/record_actions.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/records_test_support.h"
#include "support/await_task.h"
#include "support/test_container.h"
#include "ui/common/keyed_list_model.h"
#include "ui/records/records_page_model.h"

#include <QTest>

namespace {

struct NoPlatform : RecordFilePlatform {
    bool openFile(const QString &) override { return false; }
    bool openFolder(const QString &) override { return false; }
    QCoro::Task<std::optional<QString>> askSaveLocation(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> askFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<ShareResult> shareFiles(QStringList, QRectF) override {
        co_return ShareResult::copiedToClipboard;
    }
    QCoro::Task<> saveToGallery(QString, RecordKind) override { co_return; }
    bool openGallery() override { return false; }
};

// A record described as "fingerprint|alias" ("" for no fingerprint or alias), with "!" in front for a
// canceled one. The n-th of a list is older than the ones before it.
RecordEntry recordOf(const QString &line, int n) {
    const bool canceled = line.startsWith(u'!');
    const QStringList parts = line.mid(canceled ? 1 : 0).split(u'|');
    const UtcTime requested = records_test::at("2025-03-01T10:20:00Z").addMillis(-qint64(n) * 60000);
    RecordEntry record =
        records_test::inStatus(records_test::idFor(n + 1), RecordKind::photo,
                               canceled ? RecordStatus::canceled : RecordStatus::failed, requested);
    record.captureFingerprint = parts.value(0).isEmpty() ? std::nullopt : std::optional(parts.value(0));
    record.captureAlias = parts.value(1).isEmpty() ? std::nullopt : std::optional(parts.value(1));
    return record;
}

// A paired device described as "fingerprint|alias|editedAlias".
FavoriteDevice pairedOf(const QString &line) {
    const QStringList parts = line.split(u'|');
    return FavoriteDevice{.id = QString(32, u'a'),
                          .fingerprint = parts.value(0),
                          .ip = QStringLiteral("10.0.0.2"),
                          .port = 53317,
                          .alias = parts.value(1),
                          .deviceType = DeviceType::windows,
                          .editedAlias =
                              parts.value(2).isEmpty() ? std::nullopt : std::optional(parts.value(2))};
}

// A store laid down before it loads, the paired devices, the actions and the page over them.
struct Page {
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    std::unique_ptr<RecordActions> actions;
    std::unique_ptr<RecordsPageModel> model;

    Page(const QStringList &records, const QStringList &paired) {
        QList<RecordEntry> stored;
        for (int i = 0; i < records.size(); ++i)
            stored << recordOf(records.at(i), i);
        RecordMetadataStore(container->persistence().recordsDirectory()).writeRecordMetadata(stored, {});
        awaitTask(store().initialized());
        for (const QString &line : paired)
            awaitTask(favorites().addOrReplaceFavorite(pairedOf(line)));
        actions = std::make_unique<RecordActions>(
            RecordActions::Dependencies{store(), container->get<ArtifactTransferService>(),
                                        std::make_shared<NoPlatform>()},
            RecordActions::Options{});
        reopen();
    }
    ~Page() {
        model.reset();
        actions.reset();
    }
    // The page made again, as when the records tab is left and shown again.
    void reopen() {
        model.reset();
        model = std::make_unique<RecordsPageModel>(store(), favorites(), *actions, DeviceType::mac);
    }
    RecordsNotifier &store() { return container->get<RecordsNotifier>(); }
    FavoriteDevicesNotifier &favorites() { return container->get<FavoriteDevicesNotifier>(); }
    // The chip labels, the chosen one marked with '*'.
    QStringList chips() const {
        QStringList labels;
        for (const KeyedListModel::Row &row : model->chips()->rows())
            labels << (row.at(3).toBool() ? QStringLiteral("*") : QString()) + row.at(1).toString();
        return labels;
    }
    int indexOfChip(const QString &label) const {
        const QStringList labels = chips();
        for (int i = 0; i < labels.size(); ++i)
            if (labels.at(i) == label || labels.at(i) == u'*' + label)
                return model->sources().size() == 1 ? i : i - 1;
        return -2;
    }
    // The fingerprints of the shown records, "-" for this device's, as the actions have them.
    QStringList shown() const {
        QStringList keys;
        for (const RecordEntry &record : actions->visibleRecords())
            keys << record.captureFingerprint.value_or(QStringLiteral("-"));
        return keys;
    }
};

const QString name32 = QStringLiteral("Studio camera on the third floor");
const QString name33 = QStringLiteral("Studio camera on the fourth floor");

} // namespace

class TestRecordsPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { RecordsPageModel::forgetChosenSource(); }

    void sourceChips_data() {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("paired");
        QTest::addColumn<QString>("choose"); // the chip chosen before looking, or empty
        QTest::addColumn<QStringList>("chips");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("no records") << QStringList{} << QStringList{} << QString() << QStringList{"*All"}
                                    << QStringList{};
        QTest::newRow("one source is chosen, without All")
            << QStringList{"fa|Cam A", "fa|Cam A"} << QStringList{} << QString() << QStringList{"*Cam A"}
            << QStringList{"fa", "fa"};
        QTest::newRow("choosing the only source keeps it chosen")
            << QStringList{"fa|Cam A"} << QStringList{} << QStringLiteral("Cam A") << QStringList{"*Cam A"}
            << QStringList{"fa"};
        QTest::newRow("this device is last although newest")
            << QStringList{"|", "fa|Cam A", "|"} << QStringList{} << QString()
            << QStringList{"*All", "Cam A", "This Device"} << QStringList{"-", "fa", "-"};
        QTest::newRow("this device chosen")
            << QStringList{"|", "fa|Cam A", "|"} << QStringList{} << QStringLiteral("This Device")
            << QStringList{"All", "Cam A", "*This Device"} << QStringList{"-", "-"};
        QTest::newRow("paired first in paired order, edited alias names it")
            << QStringList{"fu|Newer", "fb|Cam B", "fa|Cam A"}
            << QStringList{"fa|Alias A|Edited A", "fb|Alias B|"} << QString()
            << QStringList{"*All", "Edited A", "Alias B", "Newer"} << QStringList{"fu", "fb", "fa"};
        QTest::newRow("unpaired takes its newest record's alias")
            << QStringList{"fa|Newest A", "fb|Cam B", "fa|Older A"} << QStringList{} << QString()
            << QStringList{"*All", "Newest A", "Cam B"} << QStringList{"fa", "fb", "fa"};
        QTest::newRow("unpaired without an alias is an unknown device")
            << QStringList{"fa|", "fb|Cam B"} << QStringList{} << QString()
            << QStringList{"*All", "Unknown device", "Cam B"} << QStringList{"fa", "fb"};
        QTest::newRow("canceled records neither shown nor a source")
            << QStringList{"!fc|Gone", "fa|Cam A", "!fa|Cam A"} << QStringList{} << QString()
            << QStringList{"*Cam A"} << QStringList{"fa"};
        QTest::newRow("a chosen source shows only its records")
            << QStringList{"fa|Cam A", "fb|Cam B", "fa|Cam A"} << QStringList{} << QStringLiteral("Cam A")
            << QStringList{"All", "*Cam A", "Cam B"} << QStringList{"fa", "fa"};
        QTest::newRow("32 characters stay whole, 33 are cut")
            << QStringList{"fa|" + name32, "fb|" + name33} << QStringList{} << QString()
            << QStringList{"*All", name32, name33.left(29) + QStringLiteral("...")}
            << QStringList{"fa", "fb"};
    }
    void sourceChips() {
        QFETCH(QStringList, records);
        QFETCH(QStringList, paired);
        QFETCH(QString, choose);
        Page page(records, paired);
        if (!choose.isEmpty())
            page.model->selectRecordSource(page.indexOfChip(choose));
        QFETCH(QStringList, chips);
        QFETCH(QStringList, shown);
        QCOMPARE(page.chips(), chips);
        QCOMPARE(page.shown(), shown);
    }

    // The choice outlives the page and follows its source when sources move; when the source is gone the
    // page shows all sources, or the one that is left.
    void chosenSourceSurvivesAndFallsBack() {
        Page page({"fb|Cam B", "fa|Cam A", "fc|Cam C", "fa|Cam A"}, {});
        page.model->selectRecordSource(page.indexOfChip(QStringLiteral("Cam A")));
        page.reopen();
        QCOMPARE(page.chips(), (QStringList{"All", "Cam B", "*Cam A", "Cam C"}));
        QCOMPARE(page.shown(), (QStringList{"fa", "fa"}));

        // Cam B's record goes: Cam A moves to the front and stays chosen.
        awaitTask(page.store().deleteRecordsByIds({records_test::idFor(1)}));
        QCOMPARE(page.chips(), (QStringList{"All", "*Cam A", "Cam C"}));

        awaitTask(page.store().deleteRecordsByIds({records_test::idFor(2), records_test::idFor(4)}));
        QCOMPARE(page.chips(), (QStringList{"*Cam C"}));
        QCOMPARE(page.shown(), (QStringList{"fc"}));
    }

    void chosenSourceGoneWithOthersLeftShowsAll() {
        Page page({"fb|Cam B", "fa|Cam A", "fc|Cam C"}, {});
        page.model->selectRecordSource(page.indexOfChip(QStringLiteral("Cam A")));
        awaitTask(page.store().deleteRecordsByIds({records_test::idFor(2)}));
        QCOMPARE(page.chips(), (QStringList{"*All", "Cam B", "Cam C"}));
        QCOMPARE(page.shown(), (QStringList{"fb", "fc"}));
        // A source with the old key coming back is not chosen again.
        page.reopen();
        QCOMPARE(page.chips(), (QStringList{"*All", "Cam B", "Cam C"}));
    }

    // Unpairing: the chip takes the alias of the source's newest record and moves behind the paired ones.
    void unpairedChipTakesCapturedAlias() {
        Page page({"fa|Newest A", "fb|Cam B", "fa|Older A"}, {"fb|Alias B|", "fa|Alias A|Edited A"});
        QCOMPARE(page.chips(), (QStringList{"*All", "Alias B", "Edited A"}));
        awaitTask(page.favorites().removeFavorite(QStringLiteral("fa")));
        QCOMPARE(page.chips(), (QStringList{"*All", "Alias B", "Newest A"}));
    }

    // Choosing another source while selecting ends selection mode before the new records are handed on.
    void selectionEndsOnSourceChange() {
        Page page({"fa|Cam A", "fb|Cam B"}, {});
        page.actions->longPressRecord(0);
        QVERIFY(page.actions->state().selectionMode);
        QCOMPARE(page.actions->state().selectedIds.size(), 1);
        int left = 0;
        QObject::connect(page.actions.get(), &RecordActions::selectionLeft, [&] { ++left; });
        page.model->selectRecordSource(page.indexOfChip(QStringLiteral("Cam B")));
        QCOMPARE(left, 1);
        QCOMPARE(page.actions->state(), RecordSelection{});
        QCOMPARE(page.shown(), (QStringList{"fb"}));
        // Not selecting: choosing again says nothing to the home page.
        page.model->selectRecordSource(-1);
        QCOMPARE(left, 1);
    }

    void gridColumns_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("handheldCompact");
        QTest::addColumn<int>("columns");
        QTest::newRow("handheld 400") << 400.0 << true << 2;
        QTest::newRow("handheld 548, last of two") << 548.0 << true << 2;
        QTest::newRow("handheld 549, first of three") << 549.0 << true << 3;
        QTest::newRow("desktop 568, last of two") << 568.0 << false << 2;
        QTest::newRow("desktop 569, first of three") << 569.0 << false << 3;
        QTest::newRow("desktop 700") << 700.0 << false << 3;
        QTest::newRow("desktop 788, last of three") << 788.0 << false << 3;
        QTest::newRow("desktop 789, first of four") << 789.0 << false << 4;
        QTest::newRow("desktop 1000") << 1000.0 << false << 4;
        QTest::newRow("narrower than the padding") << 10.0 << false << 2;
        QTest::newRow("no width") << 0.0 << true << 2;
    }
    void gridColumns() {
        QFETCH(double, width);
        QFETCH(bool, handheldCompact);
        QFETCH(int, columns);
        QCOMPARE(recordsGridColumns(width, handheldCompact), columns);
    }
};

QTEST_GUILESS_MAIN(TestRecordsPage)
#include "tst_records_page.moc"
