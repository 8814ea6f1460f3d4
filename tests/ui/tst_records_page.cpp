// The records page's rules without its view: which source chips it shows and under which names, which
// source stays chosen while records come and go, the records it hands to the actions, the grid's columns
// at the edges where another column fits, the toolbar's flags and counts, each record's menu, the
// selection rules and what a tile row shows.

#include "core/persistence_service.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/favorite_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/record_actions.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/records_test_support.h"
#include "records/transfer_progress_notifier.h"
#include "support/await_task.h"
#include "support/test_container.h"
#include "ui/common/keyed_list_model.h"
#include "ui/common/record_texts.h"
#include "ui/common/snack_bars.h"
#include "ui/records/record_drag_source.h"
#include "ui/records/records_page_model.h"
#include "ui/shell/navigator.h"
#include "webcam/session/transfer_trace_adapter.h"

#include <QSignalSpy>
#include <QTest>

namespace {

struct NoPlatform : RecordFilePlatform {
    bool openFile(const QString &) override { return false; }
    bool openFolder(const QString &) override { return false; }
    QCoro::Task<std::optional<QString>> askSaveLocation(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> askFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<ShareResult> shareFiles(QStringList files, QRectF anchor) override {
        shared.append({files.size(), anchor});
        co_return ShareResult::copiedToClipboard;
    }
    // Each share: how many files, and where the sheet was anchored.
    QList<std::pair<qsizetype, QRectF>> shared;
    QCoro::Task<> saveToGallery(QString, RecordKind) override { co_return; }
    bool openGallery() override { return false; }
};

// A record described as "fingerprint|alias|status" ("" for no fingerprint or alias; the status failed
// when left out; a complete one needs an alias), with "!" in front for a canceled one. The n-th of a list
// is older than the ones before it.
RecordEntry recordOf(const QString &line, int n) {
    const bool canceled = line.startsWith(u'!');
    const QStringList parts = line.mid(canceled ? 1 : 0).split(u'|');
    const UtcTime requested = records_test::at("2025-03-01T10:20:00Z").addMillis(-qint64(n) * 60000);
    const RecordStatus status =
        canceled ? RecordStatus::canceled
                 : enumFromName<RecordStatus>(parts.value(2)).value_or(RecordStatus::failed);
    RecordEntry record =
        records_test::inStatus(records_test::idFor(n + 1), RecordKind::photo, status, requested);
    record.captureFingerprint = parts.value(0).isEmpty() ? std::nullopt : std::optional(parts.value(0));
    record.captureAlias = parts.value(1).isEmpty() ? std::nullopt : std::optional(parts.value(1));
    if (record.mediaFileName)
        record.mediaFileName = uniqueFileNameWithSuffix(
            buildMediaFileName(*record.captureAlias, record.kind, *record.capturedAt), n + 2);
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

// How a page is made: its chips and shown records over actions of its own, or the whole page over the
// container, owning its actions.
enum class PageKind { chips, whole };

// A store laid down before it loads (complete records with their files), the paired devices, the actions
// and the page over them.
struct Page {
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    std::shared_ptr<NoPlatform> platform = std::make_shared<NoPlatform>();
    std::unique_ptr<RecordActions> actions;
    std::unique_ptr<RecordsPageModel> model;

    Page(const QStringList &records, const QStringList &paired, PageKind kind = PageKind::chips) {
        // As the session coordinator does in the app.
        wireTransferTraces(*container);
        QList<RecordEntry> stored;
        const QString root = container->persistence().recordsDirectory();
        for (int i = 0; i < records.size(); ++i) {
            stored << recordOf(records.at(i), i);
            if (stored.last().status == RecordStatus::complete) {
                QDir().mkpath(root);
                records_test::writeFile(root + u'/' + *stored.last().mediaFileName, QByteArray(100, 'x'));
            }
        }
        RecordMetadataStore(root).writeRecordMetadata(stored, {});
        awaitTask(store().initialized());
        // The store fails transfers it finds at start: they are moved on afterwards.
        for (int i = 0; i < records.size(); ++i) {
            const auto wanted = enumFromName<RecordStatus>(records.at(i).section(u'|', 2, 2));
            if (wanted != RecordStatus::awaitingTransfer && wanted != RecordStatus::transferring)
                continue;
            awaitTask(store().retryRecordTransfer(stored.at(i).id));
            if (wanted == RecordStatus::transferring)
                awaitTask(store().setRecordStatus(stored.at(i).id, RecordStatus::transferring));
        }
        for (const QString &line : paired)
            awaitTask(favorites().addOrReplaceFavorite(pairedOf(line)));
        actions = std::make_unique<RecordActions>(
            RecordActions::Dependencies{store(), container->get<ArtifactTransferService>(), platform},
            RecordActions::Options{.isDesktop = [] { return true; }});
        if (kind == PageKind::whole)
            model = std::make_unique<RecordsPageModel>(*container, std::move(actions));
        else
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
    // The chip labels as the model gives them, the chosen one marked with '*'.
    QStringList rawChips() const {
        QStringList labels;
        for (const KeyedListModel::Row &row : model->chips()->rows())
            labels << (row.at(3).toBool() ? QStringLiteral("*") : QString()) + row.at(1).toString();
        return labels;
    }
    // The same, a peer's name without the isolate around it (peerNamesCannotReorderTheirLine shows it).
    QStringList chips() const {
        QStringList labels = rawChips();
        for (QString &label : labels)
            label.remove(QChar(u'\u2068')).remove(QChar(u'\u2069'));
        return labels;
    }
    int indexOfChip(const QString &label) const {
        const QStringList labels = chips();
        for (int i = 0; i < labels.size(); ++i)
            if (labels.at(i) == label || labels.at(i) == u'*' + label)
                return model->sources().size() == 1 ? i : i - 1;
        return -2;
    }
    RecordActions &recordActions() const { return actions ? *actions : *model->actions(); }
    TransferProgressNotifier &progress() { return container->get<TransferProgressNotifier>(); }
    ArtifactTransferService &transfers() { return container->get<ArtifactTransferService>(); }
    // A role of a shown record's row.
    QVariant role(int row, const char *name) const {
        return model->records()->get(row).value(QString::fromLatin1(name));
    }
    QStringList menuOf(int row) const { return role(row, "menu").toStringList(); }
    // The shown rows' selected flags, as "x" for a selected row and "." for another.
    QString selectedRows() const {
        QString marks;
        for (int i = 0; i < model->records()->count(); ++i)
            marks += role(i, "selected").toBool() ? u'x' : u'.';
        return marks;
    }
    // The fingerprints of the shown records, "-" for this device's, as the actions have them.
    QStringList shown() const {
        QStringList keys;
        for (const RecordEntry &record : recordActions().visibleRecords())
            keys << record.captureFingerprint.value_or(QStringLiteral("-"));
        return keys;
    }
};

// The record's item in a receiving lease of its own session.
void leaseItem(ArtifactTransferService &transfers, const QString &recordId, ArtifactTransferStatus status,
               bool retry, bool expired) {
    const QString session = QStringLiteral("session-") + recordId.right(4);
    transfers.createReceivingLease(QStringLiteral("paired-1"), QStringLiteral("token"), session);
    transfers.setTransferStatus(session, recordId, retry, status);
    if (expired) {
        const qsizetype index = *transfers.findLeaseIndex(session);
        ArtifactTransferLease::Changes changes;
        changes.expiresAt = UtcTime::now().addMillis(-60000);
        transfers.replaceLease(index, transfers.state().at(index).copyLease(changes));
    }
}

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

    // A peer's name is one isolate in its chip and in the subtitles: neither a right-to-left override nor
    // a stray closer in it reorders what follows. This device's chip is a text of the app's own.
    void peerNamesCannotReorderTheirLine() {
        const QString evil = QStringLiteral("\u202EEvil");
        const QString longEvil = QStringLiteral("\u202E") + name33;
        const QString closer = QStringLiteral("Cam \u2069\u202C B");
        Page page({"fa|" + evil, "fb|" + longEvil, "fc|" + closer, "|"}, {}, PageKind::whole);
        QCOMPARE(page.rawChips(), (QStringList{"*All", "\u2068\u202EEvil\u202C\u2069",
                                               "\u2068\u202E" + name33.left(28) + "...\u202C\u2069",
                                               "\u2068Cam  B\u2069", "This Device"}));
        const QString subtitle = page.role(0, "subtitle").toString();
        QVERIFY2(subtitle.startsWith(QStringLiteral("\u2068\u202EEvil\u202C\u2069 \u2022 ")),
                 qPrintable(subtitle));
        QVERIFY2(page.role(2, "subtitle").toString().startsWith(QStringLiteral("\u2068Cam  B\u2069 \u2022 ")),
                 qPrintable(page.role(2, "subtitle").toString()));
        QVERIFY(page.role(3, "subtitle")
                    .toString()
                    .startsWith(QStringLiteral("\u2068This Device\u2069 \u2022 ")));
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

    // The toolbar's buttons follow the selected records: save and share need a record with a file,
    // delete needs every selected record finished; "Select all" while something selectable is not selected.
    void toolbarFlags_data() {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QList<int>>("select"); // long pressed in order; none: the "Select" button
        QTest::addColumn<bool>("saveShare");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<int>("selectedCount");
        QTest::addColumn<int>("selectableCount");
        QTest::addColumn<bool>("selectAll");

        const QStringList mixed{"fa|A|failed", "fa|A|complete", "fa|A|transferring", "fa|A|missingFile"};
        QTest::newRow("only a failed record") << mixed << QList<int>{0} << false << true << 1 << 3 << true;
        QTest::newRow("a failed and a complete")
            << mixed << QList<int>{0, 1} << true << true << 2 << 3 << true;
        QTest::newRow("a missing file is not for saving")
            << mixed << QList<int>{3} << false << true << 1 << 3 << true;
        QTest::newRow("nothing selected") << mixed << QList<int>{} << false << false << 0 << 3 << true;
        QTest::newRow("everything selectable")
            << mixed << QList<int>{0, 1, 3} << true << true << 3 << 3 << false;
        QTest::newRow("a record in transfer is not selectable")
            << mixed << QList<int>{2} << false << false << 0 << 3 << true;
    }
    void toolbarFlags() {
        QFETCH(QStringList, records);
        QFETCH(QList<int>, select);
        Page page(records, {}, PageKind::whole);
        QVERIFY(page.model->canSelect());
        page.model->enterSelectionMode();
        for (const int index : select)
            page.model->longPressRecord(index);
        QVERIFY(page.model->selectionMode());
        QVERIFY(!page.model->canSelect());
        QTEST(page.model->saveShareAllowed(), "saveShare");
        QTEST(page.model->deleteAllowed(), "remove");
        QTEST(page.model->selectedCount(), "selectedCount");
        QTEST(page.model->selectableCount(), "selectableCount");
        QTEST(page.model->selectAllEnabled(), "selectAll");
    }

    // Out of selection mode the toolbar keeps its last numbers while it fades out, but offers nothing.
    void toolbarCountsKeptWhileNotSelecting() {
        Page page({"fa|A|failed", "fa|A|complete", "fa|A|complete"}, {}, PageKind::whole);
        page.model->longPressRecord(0);
        page.model->longPressRecord(1);
        QCOMPARE(page.model->selectedCount(), 2);
        page.model->closeSelection();
        QVERIFY(!page.model->selectionMode());
        QCOMPARE(page.model->selectedCount(), 2);
        QCOMPARE(page.model->selectableCount(), 3);
        QVERIFY(!page.model->saveShareAllowed());
        QVERIFY(!page.model->deleteAllowed());
        QVERIFY(page.model->canSelect());
        QCOMPARE(page.selectedRows(), QStringLiteral("..."));
        // A record leaving meanwhile does not change the faded numbers either.
        awaitTask(page.store().deleteRecordsByIds({records_test::idFor(3)}));
        QCOMPARE(page.model->selectableCount(), 3);
    }

    // The menu of a record follows its status and its receiving lease's item.
    void recordMenu_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("item"); // the lease item's ArtifactTransferStatus, -1 without a lease
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<QStringList>("menu");
        using T = ArtifactTransferStatus;
        QTest::newRow("failed, retryable unexpired item")
            << "fa|A|failed" << int(T::failed) << true << false << QStringList{"retry", "delete"};
        QTest::newRow("failed, the lease expired")
            << "fa|A|failed" << int(T::failed) << true << true << QStringList{"delete"};
        QTest::newRow("failed, no retry allowed")
            << "fa|A|failed" << int(T::failed) << false << false << QStringList{"delete"};
        QTest::newRow("failed without a lease")
            << "fa|A|failed" << -1 << false << false << QStringList{"delete"};
        QTest::newRow("awaiting transfer, its item complete")
            << "fa|A|awaitingTransfer" << int(T::complete) << false << false << QStringList{};
        QTest::newRow("awaiting transfer without a lease")
            << "fa|A|awaitingTransfer" << -1 << false << false << QStringList{};
        QTest::newRow("transferring with an open item")
            << "fa|A|transferring" << int(T::transferring) << false << false << QStringList{"cancelTransfer"};
        QTest::newRow("awaiting transfer, its item canceled")
            << "fa|A|awaitingTransfer" << int(T::canceled) << false << false << QStringList{};
        QTest::newRow("complete photo")
            << "fa|A|complete" << -1 << false << false << QStringList{"open", "save", "share", "delete"};
        QTest::newRow("missing file") << "fa|A|missingFile" << -1 << false << false << QStringList{"delete"};
    }
    void recordMenu() {
        QFETCH(QString, record);
        QFETCH(int, item);
        QFETCH(bool, retry);
        QFETCH(bool, expired);
        Page page({record}, {}, PageKind::whole);
        // The lease comes after the page: the menu follows the leases.
        if (item >= 0)
            leaseItem(page.transfers(), records_test::idFor(1), ArtifactTransferStatus(item), retry, expired);
        QTEST(page.menuOf(0), "menu");
    }

    // A long press selects only finished records; the tiles show who is selected.
    void longPressIgnoresRecordsInTransfer() {
        Page page({"fa|A|transferring", "fa|A|complete", "fa|A|awaitingTransfer"}, {}, PageKind::whole);
        QSignalSpy mode(page.model.get(), &RecordsPageModel::selectionModeChanged);
        page.model->longPressRecord(0);
        page.model->longPressRecord(2);
        QVERIFY(!page.model->selectionMode());
        QCOMPARE(mode.count(), 0);
        page.model->longPressRecord(1);
        QVERIFY(page.model->selectionMode());
        QCOMPARE(mode.count(), 1);
        QCOMPARE(page.selectedRows(), QStringLiteral(".x."));
        // Neither the indicator nor a tap adds a record in transfer.
        page.model->toggleSelectedRecord(0);
        page.model->tapRecord(2);
        QCOMPARE(page.selectedRows(), QStringLiteral(".x."));
        // Deselecting the last one ends selection mode.
        page.model->toggleSelectedRecord(1);
        QVERIFY(!page.model->selectionMode());
        QCOMPARE(mode.count(), 2);
    }

    // "Select all" takes every selectable shown record; inverting everything leaves selection mode.
    void selectAllThenInvert() {
        Page page({"fa|A|complete", "fa|A|transferring", "fa|A|failed", "fa|A|complete"}, {},
                  PageKind::whole);
        page.model->enterSelectionMode();
        QCOMPARE(page.selectedRows(), QStringLiteral("...."));
        page.model->selectAllRecords();
        QCOMPARE(page.selectedRows(), QStringLiteral("x.xx"));
        QCOMPARE(page.model->selectedCount(), 3);
        QVERIFY(!page.model->selectAllEnabled());
        page.model->toggleSelectedRecord(0);
        page.model->invertRecordSelection();
        QCOMPARE(page.selectedRows(), QStringLiteral("x..."));
        QVERIFY(page.model->selectionMode());
        page.model->selectAllRecords();
        QSignalSpy mode(page.model.get(), &RecordsPageModel::selectionModeChanged);
        page.model->invertRecordSelection();
        QVERIFY(!page.model->selectionMode());
        QCOMPARE(mode.count(), 1);
        QCOMPARE(page.selectedRows(), QStringLiteral("...."));
    }

    // Choosing a source while selecting ends selection mode before the other records show.
    void choosingSourceEndsSelection() {
        Page page({"fa|A|complete", "fb|B|complete"}, {}, PageKind::whole);
        page.model->longPressRecord(0);
        QSignalSpy mode(page.model.get(), &RecordsPageModel::selectionModeChanged);
        page.model->selectRecordSource(page.indexOfChip(QStringLiteral("B")));
        QVERIFY(!page.model->selectionMode());
        QCOMPARE(mode.count(), 1);
        QCOMPARE(page.model->shownCount(), 1);
        QCOMPARE(page.role(0, "key").toString(), records_test::idFor(2));
        QCOMPARE(page.selectedRows(), QStringLiteral("."));
    }

    // A selected record that goes away ends selection mode, after the frame and not during the rebuild.
    void selectionPrunedAfterFrame() {
        Page page({"fa|A|complete", "fa|A|failed", "fa|A|failed"}, {}, PageKind::whole);
        page.model->longPressRecord(0);
        page.model->longPressRecord(1);
        // Right after the page's rebuild for the removal, selection mode still stands.
        std::optional<bool> selectingAfterRemoval;
        QObject::connect(&page.store(), &Notifier::changed, page.model.get(), [&] {
            if (!selectingAfterRemoval)
                selectingAfterRemoval = page.model->selectionMode();
        });
        awaitTask(page.store().deleteRecordsByIds({records_test::idFor(1)}));
        QCOMPARE(selectingAfterRemoval, std::optional(true));
        QTRY_VERIFY_WITH_TIMEOUT(!page.model->selectionMode(), 10000);
        QCOMPARE(page.recordActions().state(), RecordSelection{});
        // Nothing selected goes away: selection mode stays.
        page.model->longPressRecord(0);
        QVERIFY(page.model->selectionMode());
        awaitTask(page.store().deleteRecordsByIds({records_test::idFor(3)}));
        QTest::qWait(50);
        QVERIFY(page.model->selectionMode());
    }

    // Leaving the records tab ends selection mode; coming back keeps it off.
    void leavingTheTabEndsSelection() {
        Page page({"fa|A|complete", "fa|A|failed"}, {}, PageKind::whole);
        page.model->setTabShown(true);
        page.model->longPressRecord(1);
        QVERIFY(page.model->selectionMode());
        page.model->setTabShown(false);
        QVERIFY(!page.model->selectionMode());
        QVERIFY(!page.model->tabShown());
        page.model->setTabShown(true);
        QVERIFY(!page.model->selectionMode());
    }

    // A progress tick updates its record's row only, and only when the whole percent changes.
    void progressTickUpdatesOneRow() {
        Page page({"fa|A|complete", "fa|A|transferring", "fa|A|failed"}, {}, PageKind::whole);
        QCOMPARE(page.role(1, "transferProgress").toDouble(), -1.0);
        QSignalSpy changed(page.model->records(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(page.model->records(), &QAbstractItemModel::modelReset);
        page.progress().setArtifactProgress(records_test::idFor(2), QStringLiteral("s1"), 0.421);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
        QCOMPARE(page.role(1, "transferProgress").toDouble(), 0.42);
        page.progress().setArtifactProgress(records_test::idFor(2), QStringLiteral("s1"), 0.424);
        QCOMPARE(changed.count(), 1);
        page.progress().setArtifactProgress(records_test::idFor(2), QStringLiteral("s1"), 0.43);
        QCOMPARE(changed.count(), 2);
        // The session's progress goes: the row shows none again.
        page.progress().removeSessionProgress(QStringLiteral("s1"));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(page.role(1, "transferProgress").toDouble(), -1.0);
        QCOMPARE(reset.count(), 0);
    }

    // A language switch remakes every row and chip, though no record changed.
    void rowsFollowTheLanguage() {
        Page page({"fa|A|failed", "|"}, {}, PageKind::whole);
        QCOMPARE(page.role(0, "statusLabel").toString(), recordStatusLabel(RecordStatus::failed));
        awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::de));
        const QString failed = recordStatusLabel(RecordStatus::failed);
        const QString all = currentTranslations().common().all();
        const QString shownFailed = page.role(0, "statusLabel").toString();
        const QString shownAll = page.chips().value(0);
        awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
        QVERIFY(failed != recordStatusLabel(RecordStatus::failed));
        QCOMPARE(shownFailed, failed);
        QCOMPARE(shownAll, u'*' + all);
    }

    // What a tile shows of a record, also of one whose file name is not a safe path inside the folder.
    void recordRowRoles_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("mediaFileName"); // "-" for none
        QTest::addColumn<int>("shownStatus");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QString>("gridTitle"); // "=" for the list title
        QTest::addColumn<QString>("gridSubtitle");
        QTest::addColumn<bool>("draggable");
        const int complete = int(RecordStatus::complete);
        const int missing = int(RecordStatus::missingFile);
        QTest::newRow("complete") << "complete"
                                  << "" << complete << false << true << "="
                                  << "100 B" << true;
        QTest::newRow("complete without a file name") << "complete"
                                                      << "-" << missing << true << false << "Missing file"
                                                      << "Missing file" << false;
        QTest::newRow("name climbs out of the folder")
            << "complete"
            << "../outside.jpg" << missing << true << false << "Missing file"
            << "Missing file" << false;
        QTest::newRow("absolute name") << "complete"
                                       << "/etc/hosts" << missing << true << false << "Missing file"
                                       << "Missing file" << false;
        QTest::newRow("failed") << "failed"
                                << "-" << int(RecordStatus::failed) << true << false << "Failed"
                                << "Failed" << false;
    }
    void recordRowRoles() {
        QFETCH(QString, status);
        QFETCH(QString, mediaFileName);
        QTemporaryDir root;
        RecordEntry record = recordOf(QStringLiteral("fa|Cam|") + status, 0);
        if (mediaFileName == u'-')
            record.mediaFileName.reset();
        else if (!mediaFileName.isEmpty())
            record.mediaFileName = mediaFileName;
        QVariantList row;
        try {
            row = recordRow(record, root.path(), RecordRowState{.menu = {}, .desktop = true});
        } catch (...) {
            QFAIL("building a row threw");
        }
        const QList<QByteArray> roles = RecordsPageModel::recordRoles();
        QCOMPARE(row.size(), roles.size());
        const auto value = [&](const char *name) { return row.at(roles.indexOf(name)); };
        QCOMPARE(value("key").toString(), record.id);
        QTEST(value("status").toInt(), "shownStatus");
        QTEST(value("broken").toBool(), "broken");
        QFETCH(bool, hasFile);
        QCOMPARE(!value("mediaFile").toString().isEmpty(), hasFile);
        QFETCH(QString, gridTitle);
        QCOMPARE(value("gridTitle").toString(), gridTitle == u'=' ? value("title").toString() : gridTitle);
        QTEST(value("gridSubtitle").toString(), "gridSubtitle");
        QTEST(value("draggable").toBool(), "draggable");
        QCOMPARE(value("transferProgress").toDouble(), -1.0);
    }

    // Made by QML: everything comes from the global container; without one the page stays empty and its
    // actions do nothing.
    void madeByQmlTakesTheGlobalContainer() {
        AppContainer::setGlobal(nullptr);
        {
            RecordsPageModel orphan;
            QVERIFY(!orphan.ready());
            QCOMPARE(orphan.shownCount(), 0);
            orphan.setTabShown(true);
            orphan.longPressRecord(0);
            orphan.enterSelectionMode();
            orphan.menuAction(0, QStringLiteral("delete"), {});
            QVERIFY(!orphan.selectionMode());
        }
        Page page({"fa|A|complete", "fb|B|failed"}, {});
        AppContainer::setGlobal(page.container.get());
        RecordsPageModel model;
        AppContainer::setGlobal(nullptr);
        QVERIFY(model.ready());
        QVERIFY(!model.loadFailed());
        QCOMPARE(model.shownCount(), 2);
        QCOMPARE(model.chips()->count(), 3);
        QVERIFY(model.dragSource());
        QVERIFY(model.filePreviews());
        QCOMPARE(model.records()->get(0).value(QStringLiteral("menu")).toStringList(),
                 (QStringList{"open", "save", "share", "delete"}));
    }

    // Deleting the selection asks with the confirm dialog on the navigator; only a confirmation deletes,
    // and the result shows in the app's snack bar.
    void deleteSelectedAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("selecting");
        QTest::addColumn<QString>("message");
        QTest::newRow("confirmed") << true << 1 << false << QStringLiteral("(2) Deleted permanently");
        QTest::newRow("dismissed") << false << 3 << true << QString();
    }
    void deleteSelectedAsksFirst() {
        QFETCH(bool, confirm);
        Page page({"fa|A|complete", "fa|A|failed", "fa|A|complete"}, {}, PageKind::whole);
        Navigator &navigator = page.container->get<Navigator>();
        page.model->longPressRecord(0);
        page.model->longPressRecord(1);
        page.model->deleteSelected();
        QTRY_COMPARE_WITH_TIMEOUT(navigator.topSource(), QStringLiteral("common/ConfirmDialog.qml"), 10000);
        const QVariantMap asked =
            navigator.data(navigator.index(navigator.depth() - 1), Navigator::PropertiesRole).toMap();
        QCOMPARE(asked.value(QStringLiteral("title")).toString(), QStringLiteral("Delete selected?"));
        QCOMPARE(asked.value(QStringLiteral("message")).toString(),
                 QStringLiteral("This action cannot be undone."));
        if (confirm)
            navigator.pop(true);
        else
            navigator.pop();
        QFETCH(int, left);
        QTRY_COMPARE_WITH_TIMEOUT(page.store().state().size(), qsizetype(left), 10000);
        QFETCH(bool, selecting);
        QTRY_COMPARE_WITH_TIMEOUT(page.model->selectionMode(), selecting, 10000);
        QFETCH(QString, message);
        QTRY_COMPARE_WITH_TIMEOUT(page.container->get<SnackBarMessenger>().message(), message, 10000);
    }

    // Before the store is loaded the page waits; when loading fails it says only that.
    void waitsForTheStore_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("loads") << false;
        QTest::newRow("the records folder is a file") << true;
    }
    void waitsForTheStore() {
        QFETCH(bool, fail);
        QTemporaryDir dir;
        std::unique_ptr<AppContainer> container = makeTestContainer(dir);
        const QString root = container->persistence().recordsDirectory();
        if (fail) {
            QDir().mkpath(QFileInfo(root).path());
            records_test::writeFile(root, "not a folder");
        }
        RecordsPageModel model(*container, nullptr);
        QVERIFY(!model.ready());
        QVERIFY(!model.loadFailed());
        QTRY_VERIFY_WITH_TIMEOUT(model.ready() || model.loadFailed(), 10000);
        QCOMPARE(model.ready(), !fail);
        QCOMPARE(model.loadFailed(), fail);
    }

    // At shutdown the container may go before the page: the page's actions then do nothing.
    void containerDisposedBeforeThePage() {
        Page page({"fa|A|complete", "fa|A|failed"}, {}, PageKind::whole);
        page.model->setTabShown(true);
        page.model->longPressRecord(0);
        page.container->dispose();
        page.model->longPressRecord(1);
        page.model->toggleSelectedRecord(0);
        page.model->selectAllRecords();
        page.model->closeSelection();
        page.model->selectRecordSource(-1);
        page.model->menuAction(1, QStringLiteral("delete"), {});
        page.model->setTabShown(false);
        QCOMPARE(page.model->shownCount(), 2);
        QCOMPARE(page.model->selectedCount(), 1);
    }

    // A record's share sheet is anchored at its tile, the selection's at the toolbar's share button.
    void shareAnchors() {
        Page page({"fa|A|complete", "fa|A|complete", "fa|A|failed"}, {}, PageKind::whole);
        const QRectF tile(10, 20, 300, 56);
        const QRectF button(400, 600, 48, 48);
        page.model->menuAction(1, QStringLiteral("share"), tile);
        QTRY_COMPARE_WITH_TIMEOUT(page.platform->shared.size(), 1, 10000);
        QCOMPARE(page.platform->shared.at(0), std::make_pair(qsizetype(1), tile));
        // Not in the failed record's menu: nothing is shared.
        page.model->menuAction(2, QStringLiteral("share"), tile);
        page.model->longPressRecord(0);
        page.model->longPressRecord(1);
        page.model->shareSelected(button);
        QTRY_COMPARE_WITH_TIMEOUT(page.platform->shared.size(), 2, 10000);
        QCOMPARE(page.platform->shared.at(1), std::make_pair(qsizetype(2), button));
        QTRY_VERIFY_WITH_TIMEOUT(!page.model->selectionMode(), 10000);
        QCOMPARE(page.container->get<SnackBarMessenger>().message(), QStringLiteral("Copied to clipboard"));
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
