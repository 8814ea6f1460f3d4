// The records page's view over a real records store seeded in a temporary folder: the selection toolbar,
// the tiles of broken records, the chip row's wheel, a person's taps, long presses and drags on the tiles
// (real pointer events on the test's own X server), and the export's overwrite question.

#include "core/persistence_service.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/records_test_support.h"
#include "support/await_task.h"
#include "support/opened_urls.h"
#include "support/private_display.h"
#include "support/qml_test_root.h"
#include "support/x_input.h"
#include "ui/common/icons.h"
#include "ui/records/record_drag_source.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QWheelEvent>
#include <algorithm>

using Kind = Navigator::RouteKind;

namespace {

// A record described as "status" or "status|fingerprint"; statuses: complete (with its file), missing
// (complete, but its file is not there), failed, awaiting. The n-th is older than the ones before it.
RecordEntry recordOf(const QString &line, int n) {
    const QStringList parts = line.split(u'|');
    const QString status = parts.value(0);
    const UtcTime requested = records_test::at("2025-03-01T10:20:00Z").addMillis(-qint64(n) * 60000);
    const RecordStatus stored = status == u"failed"     ? RecordStatus::failed
                                : status == u"awaiting" ? RecordStatus::awaitingTransfer
                                                        : RecordStatus::complete;
    RecordEntry record =
        records_test::inStatus(records_test::idFor(n + 1), RecordKind::photo, stored, requested);
    record.captureFingerprint = parts.size() > 1 ? std::optional(parts.at(1)) : std::nullopt;
    if (parts.size() > 1)
        record.captureAlias = QStringLiteral("Camera ") + parts.at(1);
    if (record.mediaFileName && n > 0)
        record.mediaFileName = uniqueFileNameWithSuffix(*record.mediaFileName, n + 1);
    return record;
}

// The records page made alone over the app's root view (the welcome page under it, so no other records
// page exists), its store seeded before it loads.
struct RecordsView {
    QmlTestRoot root;
    QQuickItem *page = nullptr;
    QList<RecordEntry> stored;

    // With the welcome completed, the home page lies under it instead, and takes the keyboard.
    RecordsView(const QStringList &records, bool gridView, QSize size = {700, 600},
                bool welcomeCompleted = false)
        : root(welcomeCompleted, size) {
        const QString dir = root.container->persistence().recordsDirectory();
        QDir().mkpath(dir);
        for (int i = 0; i < records.size(); ++i) {
            stored << recordOf(records.at(i), i);
            if (records.at(i).startsWith(QLatin1String("complete"))) {
                QImage picture(8, 8, QImage::Format_RGB32);
                picture.fill(Qt::darkCyan);
                const QString file = dir + u'/' + *stored.last().mediaFileName;
                picture.save(file, "JPEG");
                // As verified when it came: a file of another size is not opened.
                stored.last().fileSize = QFileInfo(file).size();
            }
        }
        RecordMetadataStore(dir).writeRecordMetadata(stored, {});
        // The store's load ends transfers that no session carries on; one asked again waits for its data.
        RecordsNotifier &store = root.container->get<RecordsNotifier>();
        awaitTask(store.initialized());
        for (int i = 0; i < records.size(); ++i)
            if (records.at(i) == u"awaiting")
                awaitTask(store.retryRecordTransfer(stored.at(i).id));
        page = root.create(QStringLiteral("records/RecordsPage.qml"),
                           {{QStringLiteral("gridView"), gridView},
                            {QStringLiteral("width"), size.width()},
                            {QStringLiteral("height"), size.height()}});
    }
    QObject *model() const { return page ? page->property("model").value<QObject *>() : nullptr; }
    bool ready() const { return model() && model()->property("ready").toBool(); }
    QQuickItem *find(const QString &name) const {
        return qobject_cast<QQuickItem *>(qml_items::findItem(page, name));
    }
    void call(const char *method, int index) const {
        QMetaObject::invokeMethod(model(), method, Q_ARG(int, index));
    }
    bool enabled(const QString &name) const {
        QQuickItem *item = find(name);
        return item && item->isEnabled();
    }
    QQuickItem *tile(int index, bool gridView) const {
        return find((gridView ? QStringLiteral("recordGridTile-") : QStringLiteral("recordListTile-")) +
                    records_test::idFor(index + 1));
    }
    bool selected(int index, bool gridView) const {
        return tile(index, gridView)->property("selected").toBool();
    }
    QString fileOf(int index) const {
        return QDir(root.container->persistence().recordsDirectory())
            .filePath(*stored.at(index).mediaFileName);
    }
    // Where a person would press a tile: the middle of its picture, or of its name's text.
    QPointF spotOf(int index, bool gridView, const QString &spot) const {
        const QString name =
            spot == u"picture"
                ? (gridView ? QStringLiteral("gridThumbnailPicture") : QStringLiteral("recordListThumbnail"))
                : (gridView ? QStringLiteral("gridThumbnailTitle") : QStringLiteral("recordListTitle"));
        auto *item = qobject_cast<QQuickItem *>(qml_items::findItem(tile(index, gridView), name));
        if (!item)
            return {};
        const qreal textWidth = item->property("contentWidth").isValid()
                                    ? std::min(item->width(), item->property("contentWidth").toReal())
                                    : item->width();
        const qreal left = item->property("horizontalAlignment").toInt() == Qt::AlignHCenter
                               ? (item->width() - textWidth) / 2
                               : 0;
        return item->mapToScene(QPointF(left + textWidth / 2, item->height() / 2));
    }
    // The window takes real pointer events from the X server.
    bool pointerReady() const { return x_input::available() && x_input::focus(root.window); }
    // A wheel turn towards the user over the point.
    void wheelAt(QPointF scenePoint) const {
        QWheelEvent event(scenePoint, root.window->mapToGlobal(scenePoint), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(root.window, &event);
    }
};

QPointF centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

void layoutsAndSpots() {
    QTest::addColumn<bool>("gridView");
    QTest::addColumn<QString>("spot");
    QTest::newRow("list, picture") << false << "picture";
    QTest::newRow("list, name") << false << "name";
    QTest::newRow("grid, picture") << true << "picture";
    QTest::newRow("grid, name") << true << "name";
}

} // namespace

class TestRecordsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }
    void init() {
        opened_.urls.clear();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened_, "open");
    }
    void cleanup() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Save and share need a selected complete record with its file, delete a selection of finished records
    // only; the count is the selection's size.
    void toolbarFollowsSelection_data() {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<bool>("saveShare");
        QTest::addColumn<bool>("canDelete");
        QTest::newRow("nothing selected")
            << QStringList{"complete", "failed"} << QList<int>{} << false << false;
        QTest::newRow("only a failed record")
            << QStringList{"complete", "failed"} << QList<int>{1} << false << true;
        QTest::newRow("failed and complete")
            << QStringList{"complete", "failed"} << QList<int>{1, 0} << true << true;
        QTest::newRow("a record whose file is missing")
            << QStringList{"missing", "complete"} << QList<int>{0} << false << true;
    }
    void toolbarFollowsSelection() {
        QFETCH(QStringList, records);
        QFETCH(QList<int>, selected);
        QFETCH(bool, saveShare);
        QFETCH(bool, canDelete);
        RecordsView view(records, false);
        QTRY_VERIFY(view.ready());
        QVERIFY(!view.find(QStringLiteral("recordsToolbar"))->isVisible());
        QMetaObject::invokeMethod(view.model(), "enterSelectionMode");
        for (int index : selected)
            view.call("toggleSelectedRecord", index);
        QTRY_COMPARE(view.find(QStringLiteral("recordsToolbar"))->opacity(), 1.0);
        QCOMPARE(view.find(QStringLiteral("toolbarCount"))->property("text").toString(),
                 QString::number(selected.size()));
        QCOMPARE(view.enabled(QStringLiteral("toolbarSave")), saveShare);
        QCOMPARE(view.enabled(QStringLiteral("toolbarShare")), saveShare);
        QCOMPARE(view.enabled(QStringLiteral("toolbarDelete")), canDelete);
        QVERIFY(view.enabled(QStringLiteral("toolbarClose")));

        // Closing hides the bar, which ignores pointers meanwhile.
        view.root.clickItem(view.find(QStringLiteral("toolbarClose")));
        QTRY_VERIFY(!view.model()->property("selectionMode").toBool());
        QVERIFY(!view.find(QStringLiteral("recordsToolbar"))->isEnabled());
    }

    // A broken record carries the badge in both layouts; the grid names it by its status without a caption,
    // the list keeps its file name or kind title.
    void brokenRecordTiles_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("gridView");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("caption");
        QTest::newRow("file gone, list") << "missing" << false << true << "Cam_20250301_102030.jpg" << true;
        QTest::newRow("file gone, grid") << "missing" << true << true << "Missing file" << false;
        QTest::newRow("failed, list")
            << "failed" << false << true << QStringLiteral("Photo \u2014 Failed") << true;
        QTest::newRow("failed, grid") << "failed" << true << true << "Failed" << false;
        QTest::newRow("complete, grid") << "complete" << true << false << "Cam_20250301_102030.jpg" << true;
        QTest::newRow("waiting, grid")
            << "awaiting" << true << false << QStringLiteral("Photo \u2014 Waiting for transfer") << true;
    }
    void brokenRecordTiles() {
        QFETCH(QString, record);
        QFETCH(bool, gridView);
        QFETCH(bool, badge);
        QFETCH(QString, title);
        QFETCH(bool, caption);
        RecordsView view({record}, gridView);
        QTRY_VERIFY(view.tile(0, gridView));
        QQuickItem *tile = view.tile(0, gridView);
        auto *mark =
            qobject_cast<QQuickItem *>(qml_items::findItem(tile, QStringLiteral("recordStatusBadge")));
        QVERIFY(mark);
        QCOMPARE(mark->isVisible(), badge);
        const QString titleName =
            gridView ? QStringLiteral("gridThumbnailTitle") : QStringLiteral("recordListTitle");
        QCOMPARE(qml_items::findItem(tile, titleName)->property("text").toString(), title);
        const QString captionName =
            gridView ? QStringLiteral("gridThumbnailSubtitle") : QStringLiteral("recordListSubtitle");
        QCOMPARE(qobject_cast<QQuickItem *>(qml_items::findItem(tile, captionName))->isVisible(), caption);
    }

    // While the chip row can scroll, a wheel over it moves the row and leaves the page where it is; a row
    // that fits leaves the wheel to the page.
    void chipRowWheel_data() {
        QTest::addColumn<int>("sources");
        QTest::addColumn<bool>("rowMoves");
        QTest::newRow("row wider than the page") << 8 << true;
        QTest::newRow("row fits") << 1 << false;
    }
    void chipRowWheel() {
        QFETCH(int, sources);
        QFETCH(bool, rowMoves);
        QStringList records;
        for (int i = 0; i < 30; ++i)
            records << QStringLiteral("failed|%1").arg(QString(40, QChar(u'a' + i % sources)));
        RecordsView view(records, false, {600, 400});
        QTRY_VERIFY(view.find(QStringLiteral("recordChipRow")));
        QQuickItem *row = view.find(QStringLiteral("recordChipRow"));
        QQuickItem *scroll = view.find(QStringLiteral("recordsScroll"));
        QTRY_COMPARE(row->property("count").toInt(), sources == 1 ? 1 : sources + 1);
        const qreal rowStart = row->property("contentX").toReal();
        const qreal pageStart = scroll->property("contentY").toReal();

        view.wheelAt(centreOf(row));
        if (rowMoves) {
            QTRY_VERIFY(row->property("contentX").toReal() > rowStart);
            QCOMPARE(scroll->property("contentY").toReal(), pageStart);
        } else {
            QTRY_VERIFY(scroll->property("contentY").toReal() > pageStart);
            QCOMPARE(row->property("contentX").toReal(), rowStart);
        }
    }

    // Gestures by real pointer events at one spot of a tile (its picture or its name), as a person makes
    // them, on records that can be dragged out: a long press starts selecting with a finished record (not
    // with one in transfer), a tap then adds or takes away a record, and so does the indicator.
    void tileGesturesByPointer_data() { layoutsAndSpots(); }
    void tileGesturesByPointer() {
        QFETCH(bool, gridView);
        QFETCH(QString, spot);
        RecordsView view({"complete", "complete", "awaiting"}, gridView, {900, 700});
        QTRY_VERIFY(view.tile(2, gridView));
        QVERIFY(view.pointerReady());
        QObject *model = view.model();

        QVERIFY(x_input::longPress(view.root.window, view.spotOf(2, gridView, spot), 1400));
        QTest::qWait(200);
        QVERIFY(!model->property("selectionMode").toBool());

        QVERIFY(x_input::longPress(view.root.window, view.spotOf(0, gridView, spot), 1400));
        QTRY_VERIFY(model->property("selectionMode").toBool());
        QCOMPARE(model->property("selectedCount").toInt(), 1);

        QVERIFY(x_input::click(view.root.window, view.spotOf(1, gridView, spot)));
        QTRY_COMPARE(model->property("selectedCount").toInt(), 2);
        QVERIFY(x_input::click(view.root.window, view.spotOf(0, gridView, spot)));
        QTRY_COMPARE(model->property("selectedCount").toInt(), 1);
        QVERIFY(view.selected(1, gridView));

        auto *indicator = qobject_cast<QQuickItem *>(
            qml_items::findItem(view.tile(1, gridView), QStringLiteral("selectionIndicator")));
        QVERIFY(indicator);
        QTRY_COMPARE(indicator->opacity(), 1.0);
        QVERIFY(x_input::click(view.root.window, indicator));
        // The last one taken away ends selecting.
        QTRY_VERIFY(!model->property("selectionMode").toBool());
        QCOMPARE(opened(), QList<QUrl>{});
    }

    // Outside selection mode a tap on a complete record opens its file.
    void tapOpensRecord_data() { layoutsAndSpots(); }
    void tapOpensRecord() {
        QFETCH(bool, gridView);
        QFETCH(QString, spot);
        RecordsView view({"complete", "complete"}, gridView, {900, 700});
        QTRY_VERIFY(view.tile(1, gridView));
        QVERIFY(view.pointerReady());

        QVERIFY(x_input::click(view.root.window, view.spotOf(1, gridView, spot)));
        QTRY_COMPARE(opened(), QList<QUrl>{QUrl::fromLocalFile(view.fileOf(1))});
        QVERIFY(!view.model()->property("selectionMode").toBool());
    }

    // Tab reaches each record's tile in order, which shows its focus; Return on one opens its file.
    void keyboardReachesTiles_data() {
        QTest::addColumn<bool>("gridView");
        QTest::newRow("list") << false;
        QTest::newRow("grid") << true;
    }
    void keyboardReachesTiles() {
        QFETCH(bool, gridView);
        RecordsView view({"complete", "complete"}, gridView, {900, 700}, true);
        QTRY_VERIFY(view.tile(1, gridView));
        QVERIFY(view.pointerReady());
        QQuickWindow *window = view.root.window;
        const QString inkName = gridView ? QStringLiteral("recordGridInk") : QStringLiteral("recordListRow");
        auto showsFocus = [](QQuickItem *stop) {
            auto *overlay =
                qobject_cast<QQuickItem *>(qml_items::findItem(stop, QStringLiteral("focusOverlay")));
            return overlay && overlay->isVisible();
        };
        QList<QQuickItem *> reached;
        for (int i = 0; i < 80 && reached.size() < 2; ++i) {
            QQuickItem *before = window->activeFocusItem();
            QVERIFY(x_input::key(QStringLiteral("Tab")));
            QTRY_VERIFY(window->activeFocusItem() != before);
            QQuickItem *stop = window->activeFocusItem();
            if (stop->objectName() != inkName)
                continue;
            QTRY_VERIFY(showsFocus(stop));
            reached << stop;
        }
        QCOMPARE(reached.size(), 2);
        QVERIFY(view.tile(0, gridView)->isAncestorOf(reached.at(0)));
        QVERIFY(view.tile(1, gridView)->isAncestorOf(reached.at(1)));
        QVERIFY(x_input::key(QStringLiteral("Return")));
        QTRY_COMPARE(opened(), QList<QUrl>{QUrl::fromLocalFile(view.fileOf(1))});
    }

    // A drag past the threshold still takes the record's file out of the app, sideways or along the
    // list, and opens nothing; the menu's button still opens the menu afterwards.
    void dragByPointer_data() {
        QTest::addColumn<bool>("gridView");
        QTest::addColumn<QPointF>("by");
        QTest::newRow("list, sideways") << false << QPointF(120, 10);
        QTest::newRow("list, down") << false << QPointF(5, 120);
        QTest::newRow("grid, sideways") << true << QPointF(120, 10);
        QTest::newRow("grid, up") << true << QPointF(-5, -120);
    }
    void dragByPointer() {
        QFETCH(bool, gridView);
        QFETCH(QPointF, by);
        RecordsView view({"complete", "complete", "complete"}, gridView, {900, 700});
        QTRY_VERIFY(view.tile(2, gridView));
        QVERIFY(view.pointerReady());
        auto *source = view.model()->property("dragSource").value<RecordDragSource *>();
        QVERIFY(source);
        QStringList dropped;
        source->setDragRunner([&](QDrag &drag, Qt::DropActions) {
            for (const QUrl &url : drag.mimeData()->urls())
                dropped << url.toLocalFile();
            return Qt::CopyAction;
        });
        QSignalSpy finished(source, &RecordDragSource::dragFinished);

        const QPointF from = view.spotOf(1, gridView, QStringLiteral("picture"));
        QVERIFY(x_input::drag(view.root.window, from, from + by));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dropped, QStringList{view.fileOf(1)});
        QTest::qWait(200);
        QCOMPARE(opened(), QList<QUrl>{});
        QVERIFY(!view.model()->property("selectionMode").toBool());

        auto *button = qobject_cast<QQuickItem *>(
            qml_items::findItem(view.tile(1, gridView), QStringLiteral("recordMenuButton")));
        QVERIFY(qml_items::shown(button));
        QVERIFY(x_input::click(view.root.window, button));
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = qml_items::findItem(view.tile(1, gridView), QStringLiteral("recordMenu"))));
        QTRY_VERIFY(menu->property("opened").toBool());
    }

    // A tile's menu is built when its button is first pressed, with the record's entries, and the same
    // menu opens again after that.
    void recordMenuBuiltOnFirstUse_data() {
        QTest::addColumn<bool>("gridView");
        QTest::newRow("grid") << true;
        QTest::newRow("list") << false;
    }
    void recordMenuBuiltOnFirstUse() {
        QFETCH(bool, gridView);
        RecordsView view({"complete", "missing"}, gridView, {900, 700});
        QTRY_VERIFY(view.tile(1, gridView));
        QQuickItem *tile = view.tile(0, gridView);
        QVERIFY(!qml_items::findItem(tile, QStringLiteral("recordMenu")));
        auto *button =
            qobject_cast<QQuickItem *>(qml_items::findItem(tile, QStringLiteral("recordMenuButton")));
        QVERIFY(qml_items::shown(button));
        view.root.clickItem(button);
        QObject *menu = nullptr;
        QTRY_VERIFY((menu = qml_items::findItem(tile, QStringLiteral("recordMenu"))));
        QTRY_VERIFY(menu->property("opened").toBool());
        QStringList shown;
        for (const char *entry : {"retry", "cancelTransfer", "open", "save", "share", "delete"}) {
            auto *item = qobject_cast<QQuickItem *>(
                qml_items::findItem(tile, QStringLiteral("recordMenu-") + QLatin1String(entry)));
            QVERIFY2(item, entry);
            if (item->isVisible())
                shown << QLatin1String(entry);
        }
        QCOMPARE(shown, (QStringList{"open", "save", "share", "delete"}));
        QMetaObject::invokeMethod(menu, "close");
        QTRY_VERIFY(!menu->property("visible").toBool());
        view.root.clickItem(button);
        QTRY_VERIFY(menu->property("opened").toBool());
        QCOMPARE(qml_items::findItem(tile, QStringLiteral("recordMenu")), menu);
    }

    // The grid hands tiles scrolled out to the records scrolled in: a tile never shows the picture its last
    // record left, and every tile comes to show its own record's picture. The pictures at the end are
    // loaded before the scroll back, as a person scrolling would see them.
    void reusedGridTilesShowTheirOwnPicture() {
        QStringList records;
        for (int i = 0; i < 60; ++i)
            records << QStringLiteral("complete");
        RecordsView view(records, true, {700, 500});
        QTRY_VERIFY(view.tile(0, true));
        auto *grid = view.find(QStringLiteral("recordsScroll"));
        QVERIFY(grid);
        const auto pictureOf = [](QQuickItem *tile) {
            return qobject_cast<QQuickItem *>(
                qml_items::findItem(tile, QStringLiteral("gridThumbnailPicture")));
        };
        // The source of the layer on screen; none while nothing is.
        const auto shownSource = [](QQuickItem *picture) {
            if (!picture->property("ready").toBool())
                return QString();
            const int layer = picture->property("shown").toInt();
            return qml_items::findItem(picture, layer == 0 ? QStringLiteral("thumbnailPictureFirst")
                                                           : QStringLiteral("thumbnailPictureSecond"))
                ->property("source")
                .toString();
        };
        const auto tilesInView = [&] {
            QList<QQuickItem *> tiles;
            const auto *content = grid->property("contentItem").value<QQuickItem *>();
            const double top = grid->property("contentY").toDouble();
            for (QQuickItem *item : content->childItems())
                if (item->objectName().startsWith(QLatin1String("recordGridTile-")) && item->isVisible() &&
                    item->y() + item->height() > top && item->y() < top + grid->height())
                    tiles << item;
            return tiles;
        };
        const auto allShowTheirOwn = [&] {
            const QList<QQuickItem *> tiles = tilesInView();
            return !tiles.isEmpty() && std::all_of(tiles.begin(), tiles.end(), [&](QQuickItem *tile) {
                QQuickItem *picture = pictureOf(tile);
                return shownSource(picture) == picture->property("source").toString();
            });
        };
        QTRY_VERIFY(allShowTheirOwn());
        QStringList sources;
        for (int i = 0; i < 4; ++i)
            sources << pictureOf(view.tile(i, true))->property("source").toString();
        const auto end = [&] {
            return grid->property("originY").toDouble() + grid->property("contentHeight").toDouble() -
                   grid->height();
        };
        for (double target : {end(), grid->property("originY").toDouble()}) {
            grid->setProperty("contentY", target);
            QTRY_COMPARE(grid->property("contentY").toDouble(), target);
            // At once: a tile shows its own picture or none.
            for (QQuickItem *tile : tilesInView()) {
                QQuickItem *picture = pictureOf(tile);
                const QString shown = shownSource(picture);
                QVERIFY2(shown.isEmpty() || shown == picture->property("source").toString(),
                         qPrintable(tile->objectName()));
            }
            QTRY_VERIFY(allShowTheirOwn());
        }
        for (int i = 0; i < 4; ++i) {
            QQuickItem *tile = view.tile(i, true);
            QVERIFY(tile && tile->isVisible());
            QCOMPARE(pictureOf(tile)->property("source").toString(), sources.at(i));
        }
    }

    // One name asks about a file, several (one per line) about files; the names stand as they are, never
    // as markup. What each button pops is in the common dialogs' test.
    void overwriteDialogTitle_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::newRow("one name") << "report.jpg"
                                  << "Overwrite file?";
        QTest::newRow("two names") << "report.jpg\nclip <b>1</b>.mp4"
                                   << "Overwrite files?";
    }
    void overwriteDialogTitle() {
        QFETCH(QString, message);
        QFETCH(QString, title);
        RouteOutcome outcome;
        QmlTestRoot root(false);
        QVERIFY(root.window);
        auto task =
            pushRoute(root.navigator(), Kind::Dialog, QStringLiteral("records/OverwriteFilesDialog.qml"),
                      {{QStringLiteral("message"), message}}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("dialogCard")));
        QCOMPARE(root.find(QStringLiteral("dialogCard"))->property("title").toString(), title);
        auto *text = root.find(QStringLiteral("overwriteMessage"));
        QCOMPARE(text->property("text").toString(), message);
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
    }

private:
    QList<QUrl> opened() const { return opened_.urls; }
    OpenedUrls opened_;
};

int main(int argc, char *argv[]) {
    // Its own X server, so that pointer gestures come through the window system as a person's do.
    const PrivateDisplay display;
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestRecordsView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_records_view.moc"
