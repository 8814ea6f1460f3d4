// Record thumbnails: the decoded-image cache (bounded, dropped with its record, never keeping a failure),
// decoding at the slot's width off the UI thread, the sources QML asks the image provider for, and the
// views that draw a record's state over it.

#include "records/records_notifier.h"
#include "records/records_test_support.h"
#include "support/await_task.h"
#include "support/qml_items.h"
#include "support/qml_root.h"
#include "ui/common/record_texts.h"
#include "ui/common/record_thumbnails.h"
#include "ui/common/thumbnail_image_provider.h"
#include "ui/shell/qml_setup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace records_test;

namespace {

// A picture with some detail, so that its encoded form is a real one.
void writePicture(const QString &path, QSize size, const char *format = "JPG") {
    // The colour changes with both coordinates and wraps at 256, so the encoder gets gradients and
    // edges instead of one flat area.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    // QVERIFY returns only from this helper. A failed save marks the test as failed, but the
    // caller carries on with its next line.
    QVERIFY(image.save(path, format));
}

// 2048 x 2048 pixels of 4 bytes are 16777216 bytes, so eight of these fill a cache of 128 MiB to
// the byte.
QImage sixteenMiB() {
    QImage image(2048, 2048, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

// Only the path differs between these keys; the version is empty and the width is 128 in each.
ThumbnailKey keyAt(int n) {
    return {QStringLiteral("/records/%1.jpg").arg(n), {}, 128};
}

} // namespace

// The tests climb from plain functions through the cache and the decoder to the QML items.
// loadThumbnail decodes for a key and stores the result, thumbnail URLs carry such a key into QML,
// and the image provider turns it back and loads it. Cache tests use a ThumbnailCache of their
// own, while tests that draw through QML share the process-wide one and clear it first.
class TestRecordThumbnails : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sizesAndLabels_data() {
        // The label is what follows the last dot, in capitals, if that is one to four characters
        // long. Anything else reads FILE, so the text always fits into a small tile.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("label");
        QTest::newRow("jpg") << "Cam_20250301_102030.jpg"
                             << "JPG";
        QTest::newRow("four letters") << "IMG_1.heic"
                                      << "HEIC";
        QTest::newRow("one letter") << "a.b"
                                    << "B";
        QTest::newRow("video without poster") << "clip.mp4"
                                              << "MP4";
        QTest::newRow("no extension") << "photo"
                                      << "FILE";
        // Five characters are one too many, so the real extension is not shown in a shortened
        // form.
        QTest::newRow("five letters") << "clip.photo"
                                      << "FILE";
        QTest::newRow("dot only") << "clip."
                                  << "FILE";
        // The dot belongs to the folder, and the file itself has no extension. The folder's jpeg
        // must not become the label.
        QTest::newRow("dot in a folder name") << "a.jpeg/photo"
                                              << "FILE";
    }
    void sizesAndLabels() {
        QFETCH(QString, fileName);
        QFETCH(QString, label);
        QCOMPARE(placeholderLabel(fileName), label);
    }

    void durationsAndWidths() {
        QCOMPARE(formatDurationMs(0), QStringLiteral("0:00"));
        // Durations are cut to whole seconds and not rounded: 61999 ms are 61 full seconds, hence
        // 1:01.
        QCOMPARE(formatDurationMs(61'999), QStringLiteral("1:01"));
        QCOMPARE(formatDurationMs(3'599'999), QStringLiteral("59:59"));
        // Minutes go on past 59, as there is no hours field: 4500 seconds become 75:00.
        QCOMPARE(formatDurationMs(3'600'000), QStringLiteral("60:00"));
        QCOMPARE(formatDurationMs(4'500'000), QStringLiteral("75:00"));
        QCOMPARE(thumbnailCacheWidth(128, 1.0), 128);
        // The cache width is the logical width times the device pixel ratio, rounded up to whole
        // pixels, so a picture is never a pixel too narrow for its slot.
        QCOMPARE(thumbnailCacheWidth(128, 1.5), 192);
        // The result is below 128 here, so this function sets no lower limit. The least width is
        // applied where the source URL is made.
        QCOMPARE(thumbnailCacheWidth(40, 1.25), 50);
        QCOMPARE(thumbnailCacheWidth(120, 1.33), 160); // 159.6 rounds up
    }

    // The app's cache holds 128 MiB of decoded pixels: 8 images of 16 MiB fit, a 9th drops the least
    // recently used one.
    void cacheIsBounded() {
        ThumbnailCache cache;
        // 128 << 20 is 134217728 bytes. The sum is made in qint64 because usedBytes and byteLimit
        // are compared in that type.
        QCOMPARE(cache.byteLimit(), qint64(128) << 20);
        // QImage shares its pixels between copies, so the eight entries cost the test only 16 MiB
        // of real memory although the cache counts 128 MiB.
        const QImage image = sixteenMiB(); // shared by every entry: 16 MiB each as the cache counts
        QCOMPARE(image.sizeInBytes(), qsizetype(16) << 20);
        for (int n = 0; n < 8; ++n)
            cache.insert(keyAt(n), image);
        QCOMPARE(cache.count(), qsizetype(8));
        // The cache is exactly full and nothing has been dropped, so the limit itself is still
        // allowed.
        QCOMPARE(cache.usedBytes(), cache.byteLimit());
        // A lookup counts as a use. It moves key 0 to the front and leaves key 1 as the oldest,
        // which is why the next insert must drop key 1.
        QVERIFY(cache.find(keyAt(0))); // now the most recently used
        cache.insert(keyAt(8), image);
        QCOMPARE(cache.count(), qsizetype(8));
        QVERIFY(cache.usedBytes() <= cache.byteLimit());
        QVERIFY(!cache.find(keyAt(1)));
        QVERIFY(cache.find(keyAt(0)));
        QVERIFY(cache.find(keyAt(8)));
        // Re-inserting a key replaces it rather than counting it twice.
        cache.insert(keyAt(8), image);
        // If the old entry were still counted, the sum would reach 144 MiB, and another picture
        // would be dropped for nothing.
        QCOMPARE(cache.usedBytes(), cache.byteLimit());
        // Keys differ by path, version and width.
        cache.clear();
        // The pixels are never set, and that does no harm because only the keys matter in these
        // lookups.
        const QImage small(4, 4, QImage::Format_ARGB32);
        // The same file may be held under several versions and widths at once. A new version
        // misses the old picture, and a wider slot does not get one that is too small for it.
        cache.insert({QStringLiteral("/a.jpg"), QStringLiteral("r1"), 128}, small);
        QVERIFY(!cache.find({QStringLiteral("/a.jpg"), QStringLiteral("r2"), 128}));
        QVERIFY(!cache.find({QStringLiteral("/a.jpg"), QStringLiteral("r1"), 256}));
        QVERIFY(cache.find({QStringLiteral("/a.jpg"), QStringLiteral("r1"), 128}));
    }

    // Decoded no wider than the slot, never upscaled, the height by aspect ratio.
    void decodedAtSlotWidth_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("decoded");
        // The height follows from the width: 128 x 1080 / 1920 is 72.
        QTest::newRow("1080p JPEG at 128") << QSize(1920, 1080) << "JPG" << 128 << QSize(128, 72);
        // The width is the limit for portrait pictures too, so the height may be larger than the
        // slot: 128 x 1920 / 1080 is 227.6, rounded to 228.
        QTest::newRow("portrait JPEG at 128") << QSize(1080, 1920) << "JPG" << 128 << QSize(128, 228);
        // 200 x 1080 / 1920 is 112.5, and a half goes up to 113.
        QTest::newRow("1080p JPEG at 200") << QSize(1920, 1080) << "JPG" << 200 << QSize(200, 113);
        QTest::newRow("PNG at 160") << QSize(640, 480) << "PNG" << 160 << QSize(160, 120);
        // A source narrower than the slot keeps its own size. Enlarging it would use memory
        // without adding detail.
        QTest::newRow("small: not upscaled") << QSize(100, 50) << "JPG" << 128 << QSize(100, 50);
        QTest::newRow("exactly the slot") << QSize(128, 96) << "JPG" << 128 << QSize(128, 96);
    }
    void decodedAtSlotWidth() {
        QFETCH(QSize, source);
        QFETCH(QString, format);
        QFETCH(int, width);
        QFETCH(QSize, decoded);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture.") + format.toLower());
        writePicture(path, source, qPrintable(format));
        ThumbnailCache cache;
        // One call decodes the file and puts the picture into the cache. An error comes back as
        // text next to a null image, which the next check prints.
        const ThumbnailResult result = loadThumbnail(cache, {path, {}, width});
        QVERIFY2(!result.image.isNull(), qPrintable(result.error));
        QCOMPARE(result.image.size(), decoded);
        QCOMPARE(cache.count(), qsizetype(1));
    }

    // An empty file (still being written) or an unreadable one fails without being cached: once the file
    // is good, the same source shows it.
    void failuresAreNotCached_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // An empty file has a message of its own, so that a file still being written is not
        // reported as a damaged picture.
        QTest::newRow("empty") << QByteArray() << "is empty and cannot be loaded as an image.";
        QTest::newRow("not a picture") << QByteArray("not a jpeg at all") << "Path: ";
    }
    void failuresAreNotCached() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Studio #1_20250301_102030.jpg"));
        writeFile(path, bytes);
        ThumbnailCache cache;
        // The same key serves both loads. If the failure had been stored under it, the second load
        // would find that instead of reading the repaired file.
        const ThumbnailKey key{path, idFor(1), 128};
        const ThumbnailResult failed = loadThumbnail(cache, key);
        QVERIFY(failed.image.isNull());
        QVERIFY2(failed.error.contains(error), qPrintable(failed.error));
        // The message names the full path, including the hash in the file name, so the log leads
        // to the right file.
        QVERIFY(failed.error.contains(path));
        QCOMPARE(cache.count(), qsizetype(0));

        QFile::remove(path);
        writePicture(path, QSize(320, 240));
        const ThumbnailResult good = loadThumbnail(cache, key);
        QVERIFY2(!good.image.isNull(), qPrintable(good.error));
        // 320 x 240 at a width of 128 gives a height of 96.
        QCOMPARE(good.image.size(), QSize(128, 96));
        QCOMPARE(cache.count(), qsizetype(1));
    }

    // Deleting a record drops its pictures: by its id as version (records list) and by its files' paths
    // (capture strip, no version). Pictures of other records stay.
    void droppedWhenRecordDeleted() {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/Records");
        // QImage::save does not create folders, so the posters folder must exist before the poster
        // is written.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/posters")));
        RecordEntry photo = inStatus(idFor(1), RecordKind::photo, RecordStatus::complete);
        RecordEntry video = inStatus(idFor(2), RecordKind::video, RecordStatus::complete);
        // A video's thumbnail comes from its poster, so the record needs a poster name before its
        // path can be asked for.
        video = withStatus(video, RecordStatus::complete, {.posterFileName = recordPosterFileName(video.id)});
        RecordEntry kept = inStatus(idFor(3), RecordKind::photo, RecordStatus::complete);
        // The suffix gives this photo a file name of its own. Pictures are also dropped by path,
        // so a name shared with the deleted photo would take this one's picture with it.
        kept = withStatus(kept, RecordStatus::complete,
                          {.mediaFileName = uniqueFileNameWithSuffix(*kept.mediaFileName, 2)});
        // Photos get a real picture because they are decoded below. The video file holds filler
        // bytes, as only its poster is ever loaded.
        for (const RecordEntry &e : {photo, video, kept}) {
            const QString media = root + QLatin1Char('/') + *e.mediaFileName;
            if (e.kind == RecordKind::photo)
                writePicture(media, QSize(64, 48));
            else
                writeFile(media, QByteArray(100, 'v'));
        }
        writePicture(root + QLatin1Char('/') + *video.posterFileName, QSize(64, 48));
        // The records are on disk before the notifier is created, so it finds them when it loads.
        RecordMetadataStore(root).writeRecordMetadata({photo, video, kept}, {});
        RecordsNotifier records(
            {.recordsRoot = root, .captureTempDirectory = dir.path() + QStringLiteral("/capture-temp")});
        // The state is filled by a task, and before that has ended the count below would not be
        // reliable.
        awaitTask(records.initialized());
        QCOMPARE(records.state().size(), qsizetype(3));

        ThumbnailCache cache;
        // The object is not used by name again. It exists to link the two: when records disappear
        // from the notifier, it removes their pictures from the cache, so it must be alive before
        // the deletion.
        RecordThumbnails thumbnails(records, cache);
        const QString photoPath = *recordFile(root, photo);
        const QString posterPath = *recordPosterFile(root, video);
        const QString keptPath = *recordFile(root, kept);
        // The photo and the poster are each loaded twice, once with the record's id as version and
        // once without a version at another width. Dropping by id alone would leave the second
        // kind behind.
        for (const ThumbnailKey &key :
             {ThumbnailKey{photoPath, photo.id, 128}, ThumbnailKey{photoPath, {}, 160},
              ThumbnailKey{posterPath, video.id, 128}, ThumbnailKey{posterPath, {}, 160},
              ThumbnailKey{keptPath, kept.id, 128}})
            QVERIFY(!loadThumbnail(cache, key).image.isNull());
        QCOMPARE(cache.count(), qsizetype(5));

        const RecordsDeleteResult deleted = awaitTask(records.deleteRecordsByIds({photo.id, video.id}));
        QCOMPARE(deleted.deletedCount, 2);
        // Four of the five pictures belonged to the deleted records. The one left is checked by
        // key, so a wrong survivor would be noticed.
        QCOMPARE(cache.count(), qsizetype(1));
        QVERIFY(cache.find({keptPath, kept.id, 128}));

        // A decode that was running when its record went is not kept.
        const quint64 before = cache.generation();
        const RecordsDeleteResult third = awaitTask(records.deleteRecordsByIds({kept.id}));
        QCOMPARE(third.deletedCount, 1);
        // The deletion has moved the generation on, so this late result is refused. If it were
        // accepted, the picture of a deleted record would stay in memory with nothing left to
        // remove it.
        cache.insertIfCurrent({keptPath, kept.id, 128}, QImage(8, 8, QImage::Format_RGB32), before);
        QCOMPARE(cache.count(), qsizetype(0));
    }

    // The source of a file whose name holds URL delimiters reaches the provider as the same path, through
    // QML's own Image, decoded at the slot's width.
    void qmlImageShowsThumbnail_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("version");
        QTest::newRow("plain") << "Office Mac_20250301_102030.jpg" << idFor(1);
        // A hash or question mark left bare would cut the path short, and %25 decoded twice would
        // name another file. One name holds all three.
        QTest::newRow("hash, question mark, percent")
            << "Studio #2?x=1 100%25_20250301_102030.jpg" << idFor(2);
        QTest::newRow("no version") << "B\u00fcro \U0001F600 #3_20250301_102030.jpg"
                                    << "";
    }
    void qmlImageShowsThumbnail() {
        QFETCH(QString, fileName);
        QFETCH(QString, version);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        writePicture(path, QSize(1920, 1080));
        // The provider fills the shared cache. Emptying it first means that a picture found at the
        // end was decoded by this row.
        ThumbnailCache::shared().clear();

        RecordThumbnails thumbnails;
        // The slot is 40 wide but 128 is the least width, so the picture is asked for at 128 x
        // 1.5, which is 192 pixels.
        const QUrl source = thumbnails.source(path, 40, 128, 1.5, version);
        // The URL's path starts with a slash that is not part of the id, so it is removed before
        // the id is parsed.
        const std::optional<ThumbnailKey> key = thumbnailKeyFromId(source.path().mid(1));
        QVERIFY(key);
        QCOMPARE(key->path, path);
        QCOMPARE(key->version, version);
        QCOMPARE(key->width, 192);

        // The engine is declared before the component and the image, so it is destroyed after both
        // of them.
        QQmlEngine engine;
        // The setup makes the thumbnail provider known to the engine. Without it the Image could
        // not resolve its source and would never become ready.
        setUpQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nImage { asynchronous: true }", QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        image->setProperty("source", source);
        // The Image loads asynchronously, so its status is polled while the event loop runs, for
        // 20 seconds at most.
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1 /* Image.Ready */, 20'000);
        // The implicit size is the size of the picture that the provider delivered: 1920 x 1080
        // reduced to 192 x 108. It would be larger if the file had been decoded in full.
        QCOMPARE(image->property("implicitWidth").toReal(), 192.0);
        QCOMPARE(image->property("implicitHeight").toReal(), 108.0);
        // The key taken from the URL finds the picture, so the provider has stored it under the
        // same path, version and width.
        QVERIFY(ThumbnailCache::shared().find(*key));
    }

    // What a thumbnail draws for each state: the placeholder label, the error icon, the scrim with the ring
    // or the small indicator, the play icon and the duration badge.
    void thumbnailStates_data() {
        QTest::addColumn<QString>("mediaFile");
        QTest::addColumn<int>("mediaKind");
        QTest::addColumn<int>("status");
        // Progress is a QVariant because it may be absent. An invalid one stands for no known
        // progress, which differs from 0.
        QTest::addColumn<QVariant>("progress");
        QTest::addColumn<bool>("percentRing");
        QTest::addColumn<QString>("shown"); // objectNames that must be visible, in this order
        using S = RecordStatus;
        const QVariant none;
        QTest::newRow("photo without preview")
            << "/r/Cam_20250301_102030.jpg" << 0 << int(S::complete) << none << true
            << "thumbnailPlaceholder,thumbnailPlaceholderLabel=JPG";
        // A complete video gets the play icon and the duration on top of the placeholder. 65400 ms
        // are 65 full seconds, hence 1:05.
        QTest::newRow("video without poster")
            << "/r/clip.mp4" << 1 << int(S::complete) << none << true
            << "thumbnailPlaceholder,thumbnailPlaceholderLabel=MP4,statusPlayIcon,"
               "statusDurationBadge=1:05";
        QTest::newRow("five-letter extension") << "/r/clip.photo" << 0 << int(S::complete) << none << true
                                               << "thumbnailPlaceholder,thumbnailPlaceholderLabel=FILE";
        // The error icon takes the place of the extension label, although the file name would
        // provide one.
        QTest::newRow("failed: error icon, no label")
            << "/r/a.jpg" << 0 << int(S::failed) << none << true << "thumbnailPlaceholder,statusErrorIcon";
        // The ring's accessible name has the state and the percentage, 0.424 shown as 42%, so a
        // screen reader gets what the ring draws.
        QTest::newRow("transferring with ring")
            << "" << 0 << int(S::transferring) << QVariant(0.424) << true
            << "thumbnailPlaceholder,statusScrim,statusRing=Transferring, 42%";
        // Without the percent ring, known progress is shown by the small indicator instead, and no
        // percentage appears.
        QTest::newRow("transferring without ring: progress")
            << "" << 0 << int(S::transferring) << QVariant(0.5) << false
            << "thumbnailPlaceholder,statusScrim,statusProgress";
        // A progress value counts only while the record is transferring. In any other running
        // state it is ignored and the spinner turns.
        QTest::newRow("progress 1 on another status spins")
            << "" << 0 << int(S::finalizing) << QVariant(1.0) << true
            << "thumbnailPlaceholder,statusScrim,statusSpinner";
        // This is a video, but the play icon and the duration stay hidden until it is complete,
        // even though both are switched on.
        QTest::newRow("no progress spins") << "" << 1 << int(S::recording) << none << true
                                           << "thumbnailPlaceholder,statusScrim,statusSpinner";
    }
    void thumbnailStates() {
        QFETCH(QString, mediaFile);
        QFETCH(int, mediaKind);
        QFETCH(int, status);
        QFETCH(QVariant, progress);
        QFETCH(bool, percentRing);
        QFETCH(QString, shown);
        QmlRoot root;
        // All rows use the same switches, so differences come from the row's own values. With
        // previews off no file is read, and the path only provides the extension.
        QQuickItem *thumb = root.create(QStringLiteral("common/RecordThumbnail.qml"),
                                        {{QStringLiteral("mediaFile"), mediaFile},
                                         {QStringLiteral("mediaKind"), mediaKind},
                                         {QStringLiteral("status"), status},
                                         {QStringLiteral("transferProgress"), progress},
                                         {QStringLiteral("durationMs"), 65'400},
                                         {QStringLiteral("showPreview"), false},
                                         {QStringLiteral("showPlayIcon"), true},
                                         {QStringLiteral("showDurationBadge"), true},
                                         {QStringLiteral("showPercentRing"), percentRing},
                                         {QStringLiteral("size"), 120}});
        QVERIFY(thumb);
        // The order of this list is the order of the names in the shown column. A new item needs
        // its place in both.
        const QStringList all{
            QStringLiteral("thumbnailPlaceholder"), QStringLiteral("thumbnailPlaceholderLabel"),
            QStringLiteral("statusErrorIcon"),      QStringLiteral("statusScrim"),
            QStringLiteral("statusRing"),           QStringLiteral("statusProgress"),
            QStringLiteral("statusSpinner"),        QStringLiteral("statusPlayIcon"),
            QStringLiteral("statusDurationBadge")};
        QStringList visible;
        for (const QString &name : all) {
            auto *item = qobject_cast<QQuickItem *>(root.find(name));
            // Every item has to exist even when it is hidden. A renamed object therefore fails
            // here and is not mistaken for one that is not shown.
            QVERIFY2(item, qPrintable(name));
            // QQuickItem reports an item as hidden when one of its parents is, so this tells what
            // is really on screen.
            if (!item->isVisible())
                continue;
            QString entry = name;
            if (name == QLatin1String("thumbnailPlaceholderLabel"))
                entry += QLatin1Char('=') + item->property("text").toString();
            else if (name == QLatin1String("statusRing"))
                entry += QLatin1Char('=') + item->property("accessibleName").toString();
            else if (name == QLatin1String("statusDurationBadge"))
                entry += QLatin1Char('=') +
                         qobject_cast<QQuickItem *>(root.find(QStringLiteral("durationBadgeText")))
                             ->property("text")
                             .toString();
            visible << entry;
        }
        QCOMPARE(visible.join(QLatin1Char(',')), shown);
    }

    // With previews on, the picture comes from the provider at the slot's width (at least 128 logical
    // pixels), and an empty file shows the error icon until the file is complete.
    void thumbnailShowsPicture() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Studio #1_20250301_102030.jpg"));
        // The file exists with no bytes in it, like a capture whose writing has only begun.
        writeFile(path, {});
        ThumbnailCache::shared().clear();
        QmlRoot root;
        QQuickItem *thumb = root.create(QStringLiteral("common/RecordThumbnail.qml"),
                                        {{QStringLiteral("mediaFile"), path},
                                         {QStringLiteral("status"), int(RecordStatus::complete)},
                                         {QStringLiteral("size"), 40},
                                         {QStringLiteral("version"), idFor(1)}});
        QVERIFY(thumb);
        QTRY_VERIFY_WITH_TIMEOUT(root.find(QStringLiteral("thumbnailPictureError"))->isVisible(), 20'000);
        // The failure left nothing in the cache, so the next request has to read the file again.
        QCOMPARE(ThumbnailCache::shared().count(), qsizetype(0));

        QFile::remove(path);
        writePicture(path, QSize(1920, 1080));
        // A rebuild of the same record tries again.
        thumb->setProperty("version", QString());
        // Writing the same version again would change nothing and start no load. Going through an
        // empty one changes the source twice, and it ends on the key that failed before.
        thumb->setProperty("version", idFor(1));
        QTRY_VERIFY_WITH_TIMEOUT(root.find(QStringLiteral("thumbnailPicture"))->property("ready").toBool(),
                                 20'000);
        // The error icon must go once the picture is there; both at once would show a problem that
        // no longer exists.
        QVERIFY(!root.find(QStringLiteral("thumbnailPictureError"))->isVisible());
        // The ratio comes from the real window, so the expected key is right on screens of any
        // scale.
        const double ratio = root.window->effectiveDevicePixelRatio();
        // The tile is 40 wide, yet the picture is stored at 128 logical pixels, the least width.
        QVERIFY(ThumbnailCache::shared().find({path, idFor(1), thumbnailCacheWidth(128, ratio)}));
    }

    // The layer on screen holds the current source: a source taken back while the layer that last held
    // it still has it decoded is shown again, not left behind the other one's picture.
    void pictureTakesBackEarlierSource() {
        QTemporaryDir dir;
        QList<QUrl> sources;
        for (const char *name : {"a.jpg", "b.jpg"}) {
            writePicture(dir.filePath(QLatin1String(name)), QSize(64, 48));
            // The URLs are built directly from a key with no version and a width of 64, so the two
            // differ only in the file they name.
            sources << thumbnailImageUrl({dir.filePath(QLatin1String(name)), {}, 64});
        }
        QmlRoot root;
        QQuickItem *picture = root.create(QStringLiteral("common/ThumbnailPicture.qml"),
                                          {{QStringLiteral("source"), sources[0]}});
        QVERIFY(picture);
        // The item gets its size here, since nothing in the test lays it out.
        picture->setSize(QSizeF(64, 64));
        // Two layers take turns, and shown tells which one is in front. Being ready is not enough:
        // the front layer must also hold the source that was asked for, or the other file's
        // picture would pass.
        const auto showsOwn = [&] {
            const QString layer = picture->property("shown").toInt() == 0
                                      ? QStringLiteral("thumbnailPictureFirst")
                                      : QStringLiteral("thumbnailPictureSecond");
            return picture->property("ready").toBool() &&
                   root.find(layer)->property("source") == picture->property("source");
        };
        // The last step goes back to the first file, whose picture the hidden layer may still
        // hold. Such a layer does not load again, so it has to come to the front without waiting
        // for a new load.
        for (const QUrl &source : {sources[0], sources[1], sources[0]}) {
            picture->setProperty("source", source);
            QTRY_VERIFY_WITH_TIMEOUT(showsOwn(), 10'000);
        }
    }

    // The grid's cell: subtitle, then the error icon of a problem, nothing while in progress or the
    // title's extension, then the title.
    void gridThumbnailStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("showSubtitle");
        // The column lists the visible items from top to bottom. The label also carries its text,
        // so a wrong extension is noticed as well.
        QTest::addColumn<QString>("shown");
        using S = RecordStatus;
        QTest::newRow("complete") << int(S::complete) << true
                                  << "gridThumbnailSubtitle,gridThumbnailLabel=MP4,gridThumbnailTitle";
        // The error icon takes the place of the extension label, and the subtitle is missing
        // because this row switches it off.
        QTest::newRow("failed") << int(S::failed) << false << "gridThumbnailError,gridThumbnailTitle";
        // While the transfer runs, the middle of the cell shows neither label nor error, which
        // leaves the space to the progress display.
        QTest::newRow("transferring")
            << int(S::transferring) << true << "gridThumbnailSubtitle,gridThumbnailTitle";
    }
    void gridThumbnailStates() {
        QFETCH(int, status);
        QFETCH(bool, showSubtitle);
        QFETCH(QString, shown);
        QmlRoot root;
        QQuickItem *cell =
            root.create(QStringLiteral("common/RecordGridThumbnail.qml"),
                        {{QStringLiteral("title"), QStringLiteral("Cam_20250301_102030.mp4")},
                         {QStringLiteral("subtitle"), QStringLiteral("12.0 MB")},
                         {QStringLiteral("mediaFile"), QStringLiteral("/r/Cam_20250301_102030.mp4")},
                         {QStringLiteral("mediaKind"), 1},
                         {QStringLiteral("status"), status},
                         {QStringLiteral("showSubtitle"), showSubtitle}});
        QVERIFY(cell);
        // A root item has no layout to size it, so the cell gets the 200 x 200 that a grid would
        // give.
        cell->setSize(QSizeF(200, 200));
        QStringList visible;
        // The picture is in the list although no row expects it. If it became visible, the joined
        // text would differ and the row would fail.
        const QStringList names{QStringLiteral("gridThumbnailSubtitle"), QStringLiteral("gridThumbnailError"),
                                QStringLiteral("gridThumbnailLabel"), QStringLiteral("gridThumbnailPicture"),
                                QStringLiteral("gridThumbnailTitle")};
        for (const QString &name : names) {
            auto *item = qobject_cast<QQuickItem *>(root.find(name));
            QVERIFY2(item, qPrintable(name));
            if (item->isVisible())
                visible << (name == QLatin1String("gridThumbnailLabel")
                                ? name + QLatin1Char('=') + item->property("text").toString()
                                : name);
        }
        QCOMPARE(visible.join(QLatin1Char(',')), shown);
    }

    // A transfer ring sizes its disc from the space its caller gives it: the small ring (at most 30 px,
    // 9 px text) below 64 px of space, the ring of its own size (12 px text) from 64 px on.
    void transferRingFitsItsSpace_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<double>("diameter");
        QTest::addColumn<int>("pixelSize");
        const int transferring = int(RecordStatus::transferring);
        // Size is the diameter the ring would like to have, while width and height are the space
        // it gets. Keeping 48 fixed shows that the space alone decides which form is used.
        const auto ring = [](double space) {
            return QVariantMap{{QStringLiteral("size"), 48},
                               {QStringLiteral("width"), space},
                               {QStringLiteral("height"), space},
                               {QStringLiteral("progress"), 0.42}};
        };
        // These two rows are one pixel apart and mark the limit: 63 gives the small ring of 30
        // with 9 px text, and 64 the full 48 with 12 px text.
        QTest::newRow("63 px of space") << "common/TransferProgressRing.qml" << ring(63) << 30.0 << 9;
        QTest::newRow("64 px of space") << "common/TransferProgressRing.qml" << ring(64) << 48.0 << 12;
        // The tile is 40 wide, below the limit of 64, so it gets the small ring.
        QTest::newRow("records list tile") << "common/RecordThumbnail.qml"
                                           << QVariantMap{{QStringLiteral("size"), 40},
                                                          {QStringLiteral("status"), transferring},
                                                          {QStringLiteral("transferProgress"), 0.42},
                                                          {QStringLiteral("showPreview"), false},
                                                          {QStringLiteral("showPercentRing"), true}}
                                           << 30.0 << 9;
        QTest::newRow("records grid cell")
            << "common/RecordGridThumbnail.qml"
            << QVariantMap{{QStringLiteral("title"), QStringLiteral("Cam_20250301_102030.jpg")},
                           {QStringLiteral("status"), transferring},
                           {QStringLiteral("transferProgress"), 0.42},
                           {QStringLiteral("width"), 160},
                           {QStringLiteral("height"), 160}}
            << 48.0 << 12;
        // The chip is large enough for a ring of its own size, which is 28 here. The disc is
        // smaller than the small ring's 30, but the text keeps 12 px, so the text size follows the
        // space and not the diameter.
        QTest::newRow("capture chip") << "live/CaptureChip.qml"
                                      << QVariantMap{{QStringLiteral("status"), transferring},
                                                     {QStringLiteral("inProgress"), true},
                                                     {QStringLiteral("transferProgress"), 0.42},
                                                     {QStringLiteral("width"), 120},
                                                     {QStringLiteral("height"), 98}}
                                      << 28.0 << 12;
    }
    void transferRingFitsItsSpace() {
        QFETCH(QString, source);
        QFETCH(QVariantMap, properties);
        QFETCH(double, diameter);
        QFETCH(int, pixelSize);
        QmlRoot root;
        QQuickItem *item = root.create(source, properties);
        QVERIFY(item);
        // The search starts at the created item, because the ring may be the item itself or lie
        // deep inside a tile, cell or chip.
        auto *disc =
            qobject_cast<QQuickItem *>(qml_items::findItem(item, QStringLiteral("transferRingDisc")));
        auto *percent =
            qobject_cast<QQuickItem *>(qml_items::findItem(item, QStringLiteral("transferRingPercent")));
        QVERIFY(disc && percent);
        // A hidden disc would still report a width, so its visibility is checked before its
        // measurements.
        QVERIFY(disc->isVisible());
        QCOMPARE(disc->width(), diameter);
        QCOMPARE(disc->height(), diameter);
        QCOMPARE(percent->property("font").value<QFont>().pixelSize(), pixelSize);
        // Each caller passes a progress of 0.42, and the text must be the same whichever form of
        // the ring is drawn.
        QCOMPARE(percent->property("text").toString(), QStringLiteral("42%"));
    }

    // An id has three parts with slashes between them: the width, then the version and the path,
    // each behind a v. The path is base64, so its own slashes cannot be taken for separators. Each
    // row breaks the form in one way.
    void foreignIdsAreRefused_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("no parts") << "128";
        QTest::newRow("bad width") << "x/v/vL2E";
        // A width of zero is a number, but no picture can be decoded at it.
        QTest::newRow("zero width") << "0/v/vL2E";
        QTest::newRow("not base64") << "128/v/v%%%";
        // The version may be empty, the path may not: without it there is no file to load.
        QTest::newRow("empty path") << "128/v/v";
        QTest::newRow("extra part") << "128/v/vL2E/x";
    }
    void foreignIdsAreRefused() {
        QFETCH(QString, id);
        // A bad id gives an empty result and no exception, so the caller can refuse the request
        // without loading anything.
        QVERIFY(!thumbnailKeyFromId(id));
    }
};

int main(int argc, char *argv[]) {
    // The QML items need a running application object before they are created, so it comes first
    // and outlives the test object declared after it.
    QApplication app(argc, argv);
    TestRecordThumbnails test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_record_thumbnails.moc"
