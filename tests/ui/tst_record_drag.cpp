// Dragging records out of the records page: which files a drag carries for one record and for a selection,
// their URLs (a '#' or '?' in a name stays in the path), and a drag that outlives the tile it started on.

#include "core/persistence_service.h"
#include "records/record_actions.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/records_test_support.h"
#include "support/await_task.h"
#include "support/test_container.h"
#include "ui/records/record_drag_source.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMimeData>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace records_test;

namespace {

const QString alias = QStringLiteral("Mac #1");

// A photo requested at minute n from a device whose name has a '#', which its file name keeps.
RecordEntry photo(int n, RecordStatus status) {
    // The minute is padded to two digits, so 3 gives 10:03:00Z. Alias and kind are the same for
    // all records, so the minute is what tells their file names apart.
    const UtcTime when =
        *UtcTime::parseIso(QStringLiteral("2025-03-01T10:%1:00Z").arg(n, 2, 10, QLatin1Char('0')));
    const RecordEntry base = newRecordEntry(idFor(n), RecordKind::photo, CaptureQuality::standard, when,
                                            QString(40, QLatin1Char('f')), alias, QStringLiteral("Webcam"));
    // A failed record gets an error code and no media file name. One with a missing file falls
    // through to the full set of fields below, name included.
    if (status == RecordStatus::failed)
        return withStatus(base, status, {.errorCode = QStringLiteral("transfer-expired")});
    return withStatus(base, status,
                      {.mediaFileName = buildMediaFileName(alias, RecordKind::photo, when),
                       .fileSize = 100,
                       .sha256 = QString(64, QLatin1Char('a')),
                       .capturedAt = when,
                       .completedAt = when,
                       .width = 64,
                       .height = 48});
}

// A page host without any UI: messages vanish and every question is declined at once, so no test
// can hang on a dialog.
struct ShownPage : RecordsPageHost {
    bool isMounted() const override { return true; }
    void showError(const QString &) override {}
    void showMessage(const QString &, std::optional<SnackBarAction>) override {}
    void hideSnackBar() override {}
    QCoro::Task<bool> confirm(QString, QString) override { co_return false; }
    QCoro::Task<std::optional<bool>> askOverwrite(QString) override { co_return std::nullopt; }
    QRectF pageRect() const override { return {}; }
    QRectF shareButtonRect() const override { return {}; }
};

// Records 1 and 2 complete with their files, 3 complete but its file gone since the store loaded, 4
// missing its file and 5 failed; the page shows them all.
struct DragFixture {
    // Declared first and so destroyed last: the source refers to the actions, the actions were
    // made from the container, and the container works in this directory.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
    std::unique_ptr<RecordActions> actions;
    std::unique_ptr<RecordDragSource> source;

    DragFixture() {
        const QList<RecordEntry> stored{photo(1, RecordStatus::complete), photo(2, RecordStatus::complete),
                                        photo(3, RecordStatus::complete), photo(4, RecordStatus::missingFile),
                                        photo(5, RecordStatus::failed)};
        // Metadata and files are written before the fixture waits for the records to load, so the
        // load finds records 1 to 3 with their files in place.
        RecordMetadataStore(root()).writeRecordMetadata(stored, {});
        for (int n : {1, 2, 3})
            writeFile(file(n), "photo");
        awaitTask(records().initialized());
        // Removed only after loading, so record 3 still counts as complete in the state and only a
        // look at the disk can tell that its file is gone.
        QFile::remove(file(3));
        actions = RecordActions::create(*container);
        actions->setPage(std::make_shared<ShownPage>());
        actions->setVisibleRecords(records().state());
        source = std::make_unique<RecordDragSource>(*actions);
    }
    QString root() const { return container->persistence().recordsDirectory(); }
    RecordsNotifier &records() { return container->get<RecordsNotifier>(); }
    // Always builds the complete form of the record, because the failed form has no media file
    // name to dereference. The name depends on n alone, so it matches the stored one.
    QString file(int n) const {
        return QDir(root()).filePath(*photo(n, RecordStatus::complete).mediaFileName);
    }
    // Looks the record up by id because the page's order need not follow n. The actions take
    // positions in the visible list, not ids.
    int indexOf(int n) const {
        for (qsizetype i = 0; i < actions->visibleRecords().size(); ++i)
            if (actions->visibleRecords()[i].id == idFor(n))
                return int(i);
        return -1;
    }
    // The first number starts the selection with a long press and the rest are toggled in. The
    // numbers must be distinct, as a second toggle would not add anything.
    void select(const QList<int> &ns) {
        if (ns.isEmpty())
            return;
        actions->longPressRecord(indexOf(ns.first()));
        for (int n : ns.mid(1))
            actions->toggleRecordSelection(indexOf(n));
    }
    // The files in the page's order.
    QStringList filesInPageOrder(const QList<int> &ns) const {
        QStringList files;
        // The outer loop runs over the visible records, so the result follows the page whatever
        // the order of ns.
        for (const RecordEntry &shown : actions->visibleRecords())
            for (int n : ns)
                if (shown.id == idFor(n))
                    files << file(n);
        return files;
    }
};

} // namespace

// The tests go from the inside out: turning paths into URLs, choosing the files for a drag, then
// running a whole drag whose tile disappears.
class RecordDragTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mimeData_data() {
        QTest::addColumn<QStringList>("paths");
        // Read as a URL string, this path would end at "/records/Mac_" and the rest would become a
        // fragment. None of the paths in these rows is created, so the conversion must work
        // without the files.
        QTest::newRow("hash") << QStringList{QStringLiteral("/records/Mac_#1_20250301_102030.jpg")};
        QTest::newRow("question mark") << QStringList{QStringLiteral("/records/what?.jpg")};
        // The "%20" is part of the name. It has to be escaped once more in the URL, or it would
        // come back as a space.
        QTest::newRow("spaces and umlauts, two files")
            << QStringList{QStringLiteral("/records/Grüße 1.jpg"), QStringLiteral("/records/b c%20d.mp4")};
    }
    void mimeData() {
        QFETCH(QStringList, paths);
        const std::unique_ptr<QMimeData> data = recordDragMimeData(paths);
        QVERIFY(data);
        QVERIFY(data->formats().contains(QStringLiteral("text/uri-list")));
        QStringList dropped;
        for (const QUrl &url : data->urls()) {
            QVERIFY(url.isLocalFile());
            QVERIFY(!url.hasFragment() && !url.hasQuery());
            dropped << url.toLocalFile();
        }
        QCOMPARE(dropped, paths);
    }

    // No paths give a null pointer, not empty data; dragFiles below relies on the same rule.
    void noFileNoData() { QVERIFY(!recordDragMimeData({})); }

    void dragFiles_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QList<int>>("files");
        QTest::newRow("one record") << 1 << QList<int>{} << QList<int>{1};
        QTest::newRow("selected alone") << 2 << QList<int>{2} << QList<int>{2};
        // Record 3 has lost its file, 4 is marked as missing it and 5 failed, which leaves 1 and
        // 2.
        QTest::newRow("selection: only complete records whose files are there")
            << 1 << QList<int>{1, 2, 3, 4, 5} << QList<int>{1, 2};
        QTest::newRow("the dragged record joins the selection") << 2 << QList<int>{1} << QList<int>{2, 1};
        // Record 1 is selected and has its file, yet nothing is dragged: without the dragged
        // record's own file there is no drag.
        QTest::newRow("own file gone") << 3 << QList<int>{1, 3} << QList<int>{};
        QTest::newRow("selection with no file") << 3 << QList<int>{3, 4, 5} << QList<int>{};
    }
    void dragFiles() {
        QFETCH(int, dragged);
        QFETCH(QList<int>, selected);
        QFETCH(QList<int>, files);
        DragFixture f;
        f.select(selected);
        QObject view;

        const QStringList found = awaitTask(f.source->dragFiles(idFor(dragged), &view));

        // The dragged record's own file leads; the others follow in the page's order.
        QStringList expected;
        // Only the first number's place in the table matters. For dragged 2 with 1 selected, this
        // gives file 2 followed by file 1, although the page may show them the other way round.
        if (!files.isEmpty())
            expected = QStringList{f.file(dragged)} + f.filesInPageOrder(files.mid(1));
        QCOMPARE(found, expected);
        QCOMPARE(bool(recordDragMimeData(found)), !files.isEmpty());
        // Dragging an unselected record while others are selected must add it to the selection;
        // with no selection there is nothing to join.
        if (!selected.isEmpty() && !files.isEmpty())
            QVERIFY(f.actions->state().selectedIds.contains(idFor(dragged)));
    }

    // The tile may be destroyed (scrolled away, the list rebuilt) while its drag runs: the drag goes on
    // with its files, copy only, and the source ends it cleanly.
    void tileDestroyedMidDrag() {
        DragFixture f;
        auto *tile = new QQuickItem;
        QStringList dropped;
        Qt::DropActions offered;
        QString duringDrag;
        // The runner takes the place of the real drag loop, which would wait for a mouse. It
        // captures locals by reference, so the test must not return before the drag has finished.
        f.source->setDragRunner([&](QDrag &drag, Qt::DropActions allowed) {
            for (const QUrl &url : drag.mimeData()->urls())
                dropped << url.toLocalFile();
            offered = allowed;
            duringDrag = f.source->draggedRecordId();
            // Deletes the tile while the source is still inside its drag, then processes events so
            // that anything the deletion queued runs before the drag returns.
            delete tile;
            QCoreApplication::processEvents();
            return Qt::CopyAction;
        });
        QSignalSpy finished(f.source.get(), &RecordDragSource::dragFinished);

        f.source->startDrag(idFor(2), tile);
        // The spy's wait counts only signals sent after it is called, so this also requires that
        // startDrag returns before the drag is over.
        QVERIFY(finished.wait(20000));

        QCOMPARE(dropped, QStringList{f.file(2)});
        QCOMPARE(offered, Qt::DropActions(Qt::CopyAction));
        QCOMPARE(duringDrag, idFor(2));
        QCOMPARE(finished.first().at(1).value<Qt::DropAction>(), Qt::CopyAction);
        // The id is set while the drag runs and empty again once it has finished.
        QCOMPARE(f.source->draggedRecordId(), QString());
    }

    // Gone before its drag could start: no drag at all.
    void tileDestroyedBeforeDrag() {
        DragFixture f;
        auto *tile = new QQuickItem;
        bool ran = false;
        f.source->setDragRunner([&](QDrag &, Qt::DropActions) {
            ran = true;
            return Qt::CopyAction;
        });
        QSignalSpy finished(f.source.get(), &RecordDragSource::dragFinished);
        f.source->startDrag(idFor(1), tile);
        // No event loop turn lies between the start and this deletion, so the tile is gone before
        // any queued work of the drag can run.
        delete tile;
        // The signal may come during the deletion itself or later. The count covers the first
        // case, in which wait would miss it and time out.
        QVERIFY(finished.count() == 1 || finished.wait(20000));
        QVERIFY(!ran);
        // The finished signal is sent even though no drag ran, with IgnoreAction as its result, so
        // a listener waiting for the end is not left hanging.
        QCOMPARE(finished.first().at(1).value<Qt::DropAction>(), Qt::IgnoreAction);
    }
};

QTEST_MAIN(RecordDragTest)
#include "tst_record_drag.moc"
