// Records page benchmarks, run by hand under an X server with Qt Quick's software renderer:
//     ../scripts/netns xvfb-run -a -s "-screen 0 1280x1024x24" ./tools/bench/bench_records_page
//         [--ticks N] [--step PX]
// Over a records folder of 5,000 complete records (half photos with small real JPEGs, half videos with
// real poster JPEGs), loaded by the store as at start-up:
//  1. The export check of 1,000 selected records (each record's target and whether another file holds it,
//     what saving a selection works out before it asks), into an empty folder and into one where every
//     name is taken. Goal < 1 s. Anchor: a bare lstat of the same 1,000 targets.
//  2. A transfer progress tick at 10 Hz: the UI-thread time of one setArtifactProgress, with what it
//     posts, while the records page model is alive. Goal < 1 ms. Anchor: the same tick with no page.
//  3. The app's root view in a 1280x1000 window, grid view: the records tab's first frame after switching
//     to it (goal < 100 ms); the grid scrolled from top to bottom at 60 Hz, STEP pixels a frame, each
//     frame timed from the move to its swap while the thumbnails load (goal: p95 < 16.7 ms); resident
//     memory growth over the scroll (goal < 160 MB). Anchor, in a process of its own: a bare GridView of
//     plain asynchronous Image delegates over the same JPEGs, same size and cells, same scroll.
// Each figure is printed beside its goal.

#include "bench_media.h"
#include "core/app_container.h"
#include "core/dynamic_colors.h"
#include "core/persistence_service.h"
#include "records/artifact_transfer_service.h"
#include "records/record_actions.h"
#include "records/record_export.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "support/await_task.h"
#include "support/qml_items.h"
#include "support/test_container.h"
#include "ui/common/icons.h"
#include "ui/common/keyed_list_model.h"
#include "ui/records/records_page_model.h"
#include "ui/shell/qml_setup.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr int recordCount = 5'000;
constexpr int exportCount = 1'000;

void fail(const char *what) {
    bench::fail("bench_records_page", what);
}

QString idFor(int n) {
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// A few photo-like JPEGs (gradients with noise) at a phone's thumbnail-friendly size; the records share
// them byte for byte, each under its own name.
QList<QByteArray> makeJpegs(int count, QSize size) {
    QList<QByteArray> out;
    QRandomGenerator random(11);
    for (int n = 0; n < count; ++n) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                const int noise = int(random.bounded(24));
                line[x] =
                    qRgb((x * 255 / size.width() + noise + n * 40) & 0xff,
                         (y * 255 / size.height() + noise) & 0xff, ((x + y) / 4 + noise + n * 17) & 0xff);
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPG", 85))
            fail("cannot encode a JPEG");
        out.append(bytes);
    }
    return out;
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail(qPrintable(QStringLiteral("cannot write ") + path));
}

// The records folder as the app leaves it: media files, posters and one metadata file per record, newest
// record first once loaded. Even numbers are photos, odd ones videos.
void seedRecords(const QString &root, const QList<QByteArray> &jpegs) {
    QDir().mkpath(root + QStringLiteral("/posters"));
    const UtcTime base = *UtcTime::parseIso(u"2025-03-01T00:00:00Z");
    const QByteArray videoBytes(4096, 'v'); // the page never reads a video's own bytes
    QList<RecordEntry> entries;
    for (int i = 0; i < recordCount; ++i) {
        const bool video = i % 2 == 1;
        const RecordKind kind = video ? RecordKind::video : RecordKind::photo;
        const UtcTime at = base.addMillis(qint64(i) * 1000);
        const QString alias = i % 3 == 0 ? QStringLiteral("Studio Mac") : QStringLiteral("Kitchen Phone");
        RecordEntry e = newRecordEntry(idFor(i + 1), kind, CaptureQuality::high, at,
                                       QString(40, QLatin1Char(i % 3 == 0 ? 'a' : 'b')), alias,
                                       QStringLiteral("FaceTime HD Camera"));
        const QByteArray &jpeg = jpegs[i % jpegs.size()];
        const QByteArray &media = video ? videoBytes : jpeg;
        RecordFieldUpdates u{.mediaFileName = buildMediaFileName(alias, kind, at),
                             .fileSize = media.size(),
                             .sha256 = QString(64, QLatin1Char('b')),
                             .capturedAt = at,
                             .completedAt = at,
                             .width = 1920,
                             .height = 1080};
        if (video) {
            u.posterFileName = recordPosterFileName(e.id);
            u.durationMs = 5000 + i;
            writeBytes(root + QLatin1Char('/') + *u.posterFileName.value(), jpeg);
        }
        e = withStatus(e, RecordStatus::complete, u);
        writeBytes(root + QLatin1Char('/') + *e.mediaFileName, media);
        entries.append(e);
    }
    RecordMetadataStore(root).writeRecordMetadata(entries, {});
}

// ---- 1. The export check -------------------------------------------------------------------------------

void benchExportCheck(RecordsNotifier &records, const QString &scratch) {
    QList<ExportSource> sources;
    for (const RecordEntry &record : records.state()) {
        if (sources.size() == exportCount)
            break;
        sources.append(
            {*record.mediaFileName, records.recordsRoot() + QLatin1Char('/') + *record.mediaFileName});
    }
    const QString empty = scratch + QStringLiteral("/export-empty");
    const QString taken = scratch + QStringLiteral("/export-taken");
    QDir().mkpath(empty);
    QDir().mkpath(taken);
    for (const ExportSource &source : sources)
        writeBytes(taken + QLatin1Char('/') + source.mediaName, "the user's own file");

    const auto timeCheck = [&](const QString &folder, qsizetype &conflicts) {
        QElapsedTimer t;
        t.start();
        const ExportCheck check = checkExportTargets(sources, folder);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        conflicts = check.conflicts.size();
        return ms;
    };
    const auto timeStat = [&](const QString &folder) {
        QElapsedTimer t;
        t.start();
        int found = 0;
        struct stat st {};
        for (const ExportSource &source : sources)
            found += ::lstat(QFile::encodeName(folder + QLatin1Char('/') + source.mediaName).constData(),
                             &st) == 0;
        const double ms = double(t.nsecsElapsed()) / 1e6;
        return found >= 0 ? ms : -1;
    };
    qsizetype none = 0, all = 0;
    timeCheck(empty, none); // warm: the folders' entries in the kernel's caches
    const double emptyMs = timeCheck(empty, none);
    const double takenMs = timeCheck(taken, all);
    const double statEmpty = timeStat(empty);
    const double statTaken = timeStat(taken);
    std::printf("1. export check of %d selected records (goal < 1000 ms)\n", exportCount);
    std::printf("   into an empty folder:        %8.2f ms  %lld conflicts   %s\n", emptyMs, qint64(none),
                bench::verdict(emptyMs < 1000));
    std::printf("   every name taken:            %8.2f ms  %lld conflicts   %s\n", takenMs, qint64(all),
                bench::verdict(takenMs < 1000));
    std::printf("   anchor, lstat of the targets: %7.2f ms empty, %.2f ms taken\n", statEmpty, statTaken);
}

// ---- 2. A progress tick ----------------------------------------------------------------------------------

struct NoPlatform : RecordFilePlatform {
    bool openFile(const QString &) override { return false; }
    bool openFolder(const QString &) override { return false; }
    QCoro::Task<std::optional<QString>> askSaveLocation(QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> askFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<ShareResult> shareFiles(QStringList, QRectF) override { co_return ShareResult::dismissed; }
    QCoro::Task<> saveToGallery(QString, RecordKind) override { co_return; }
    bool openGallery() override { return false; }
};

// A record being received: the store's newest, in transferring.
QString startTransfer(RecordsNotifier &records) {
    const QString id = idFor(recordCount + 1);
    awaitTask(records.createRecord(id, RecordKind::photo, CaptureQuality::high, QString(40, QLatin1Char('a')),
                                   QStringLiteral("Studio Mac"), QStringLiteral("FaceTime HD Camera")));
    awaitTask(records.setRecordStatus(id, RecordStatus::capturing, {.capturedAt = UtcTime::now()}));
    for (RecordStatus next :
         {RecordStatus::finalizing, RecordStatus::awaitingTransfer, RecordStatus::transferring})
        awaitTask(records.setRecordStatus(id, next));
    return id;
}

// Ticks at 10 Hz, each from the call to the end of what it posted on the UI thread; a tick moves the
// fraction by 0.1 %, so one in ten crosses a whole percent.
QList<double> tickTimes(TransferProgressNotifier &progress, const QString &id, int ticks, int first) {
    QList<double> ms;
    QEventLoop loop;
    int n = 0;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        QElapsedTimer t;
        t.start();
        progress.setArtifactProgress(id, QStringLiteral("bench-session"), double(first + n) / 1000.0);
        QCoreApplication::sendPostedEvents();
        ms.append(double(t.nsecsElapsed()) / 1e6);
        if (++n == ticks)
            loop.quit();
    });
    timer.start();
    loop.exec();
    return ms;
}

void benchProgressTick(AppContainer &container, int ticks) {
    RecordsNotifier &records = container.get<RecordsNotifier>();
    TransferProgressNotifier &progress = container.get<TransferProgressNotifier>();
    const QString id = startTransfer(records);
    progress.setExpectedSizes({{id, 4'000'000}}, QStringLiteral("bench-session"));
    const QList<double> bare = tickTimes(progress, id, ticks, 0);
    QList<double> withPage;
    {
        // The page's own model as QML makes it, over actions with no platform behind them.
        auto actions = std::make_unique<RecordActions>(
            RecordActions::Dependencies{records, container.get<ArtifactTransferService>(),
                                        std::make_shared<NoPlatform>()},
            RecordActions::Options{});
        RecordsPageModel page(container, std::move(actions));
        QElapsedTimer waited;
        waited.start();
        while (page.records()->count() < recordCount && waited.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (page.records()->count() < recordCount)
            fail("the page model does not list the records");
        QCoreApplication::sendPostedEvents();
        withPage = tickTimes(progress, id, ticks, ticks);
    }
    std::printf("2. progress tick at 10 Hz, %d ticks, UI-thread time per tick (goal < 1 ms)\n", ticks);
    std::printf("   records page model alive:    median %6.3f ms  p95 %6.3f ms  max %6.3f ms   %s\n",
                bench::percentile(withPage, 0.5), bench::percentile(withPage, 0.95),
                bench::percentile(withPage, 1.0), bench::verdict(bench::percentile(withPage, 0.95) < 1.0));
    std::printf("   anchor, no page:             median %6.3f ms  p95 %6.3f ms  max %6.3f ms\n",
                bench::percentile(bare, 0.5), bench::percentile(bare, 0.95), bench::percentile(bare, 1.0));
}

// ---- 3. The page on screen -------------------------------------------------------------------------------

// Runs the event loop until the window has swapped a frame; the time of that swap on clock, -1 when
// none came within 10 s.
double nextFrameMs(QQuickWindow &window, const QElapsedTimer &clock, bool requestUpdate = true) {
    QEventLoop loop;
    double at = -1;
    const QMetaObject::Connection swapped =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
            at = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (requestUpdate)
        window.update();
    loop.exec();
    QObject::disconnect(swapped);
    return at;
}

// Turns the event loop for ms (image loads land, frames they ask for are drawn).
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double rssMiB() {
    return double(bench::statusKiB("VmRSS:")) / 1024.0;
}

QQuickItem *findGrid(QQuickItem *item) {
    if (!item)
        return nullptr;
    if (item->inherits("QQuickGridView") && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findGrid(child))
            return found;
    return nullptr;
}

struct ScrollFigures {
    QList<double> frameMs;
    double rssBefore = 0;
    double rssAfter = 0;
};

// From the top to the end at 60 Hz: each frame moves contentY by step and is timed from the move to its
// swap; a frame that takes longer than its slot starts the next one at once.
ScrollFigures scrollThrough(QQuickWindow &window, QQuickItem *grid, double step) {
    ScrollFigures f;
    grid->setProperty("contentY", grid->property("originY").toDouble());
    nextFrameMs(window, QElapsedTimer());
    settle(1000);
    f.rssBefore = rssMiB();
    QElapsedTimer clock;
    clock.start();
    double slot = 0;
    for (;;) {
        const double end = grid->property("originY").toDouble() + grid->property("contentHeight").toDouble() -
                           grid->height();
        const double y = grid->property("contentY").toDouble();
        if (y >= end)
            break;
        const double start = double(clock.nsecsElapsed()) / 1e6;
        grid->setProperty("contentY", std::min(end, y + step));
        const double swapped = nextFrameMs(window, clock, false);
        if (swapped < 0)
            fail("no frame after a scroll step");
        f.frameMs.append(swapped - start);
        slot += 1000.0 / 60.0;
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (now < slot)
            settle(int(slot - now));
        else
            slot = now;
    }
    settle(1000);
    f.rssAfter = rssMiB();
    return f;
}

void reportScroll(const char *what, const ScrollFigures &f, bool goals) {
    const double p95 = bench::percentile(f.frameMs, 0.95);
    const double growth = f.rssAfter - f.rssBefore;
    qsizetype late = 0;
    for (const double ms : f.frameMs)
        late += ms > 1000.0 / 60.0;
    std::printf("   %-28s %lld frames: median %6.2f ms  p95 %6.2f ms  max %7.2f ms  over 16.7 ms: %lld%s\n",
                what, qint64(f.frameMs.size()), bench::percentile(f.frameMs, 0.5), p95,
                bench::percentile(f.frameMs, 1.0), qint64(late),
                goals ? (p95 < 1000.0 / 60.0 ? "   met" : "   MISSED") : "");
    std::printf("   %-28s RSS %.1f -> %.1f MiB, growth %.1f MiB%s\n", "", f.rssBefore, f.rssAfter, growth,
                goals ? (growth < 160 * 1.048576 ? "   met (goal < 160 MB)" : "   MISSED (goal < 160 MB)")
                      : "");
}

// The anchor: a bare GridView of plain Image delegates over the records' JPEGs, in this process alone.
int runAnchor(const QString &root, QSize gridSize, int columns, double step) {
    QList<RecordEntry> entries = RecordMetadataStore(root).loadAllRecords().entries;
    // Newest first, as the page lists them.
    std::sort(entries.begin(), entries.end(), [](const RecordEntry &a, const RecordEntry &b) {
        return a.requestedAt.micros() > b.requestedAt.micros();
    });
    QStringList files;
    for (const RecordEntry &e : entries)
        if (e.mediaFileName)
            files.append(
                QUrl::fromLocalFile(root + QLatin1Char('/') + e.posterFileName.value_or(*e.mediaFileName))
                    .toString());
    QQmlEngine engine;
    QQuickView view(&engine, nullptr);
    view.resize(gridSize);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        GridView {
            property var files: []
            property int columns: 2
            visible: false
            cellWidth: width / columns
            cellHeight: cellWidth
            model: files
            delegate: Image {
                required property string modelData
                width: GridView.view.cellWidth - 4
                height: width
                source: modelData
                sourceSize.width: width
                sourceSize.height: height
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
        })",
                      QUrl());
    auto *grid = qobject_cast<QQuickItem *>(component.create());
    if (!grid)
        fail(qPrintable(component.errorString()));
    grid->setParentItem(view.contentItem());
    grid->setSize(gridSize);
    grid->setProperty("files", files);
    grid->setProperty("columns", columns);
    view.show();
    nextFrameMs(view, QElapsedTimer());
    settle(500);
    QElapsedTimer clock;
    clock.start();
    grid->setVisible(true);
    const double first = nextFrameMs(view, clock, false);
    settle(1000);
    std::printf("   anchor, bare GridView shown:  %7.2f ms to its first frame\n", first);
    reportScroll("anchor, bare GridView:", scrollThrough(view, grid, step), false);
    return 0;
}

void benchPage(AppContainer &container, double step) {
    container.persistence().storeWelcomeCompleted();
    QQmlApplicationEngine engine;
    setUpQmlEngine(engine);
    engine.load(appRootUrl());
    auto *window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        fail("the root view did not load");
    window->resize(1280, 1000);
    window->show();
    nextFrameMs(*window, QElapsedTimer());
    auto *home = window->findChild<QQuickItem *>(QStringLiteral("homePage"));
    if (!home)
        home = qobject_cast<QQuickItem *>(
            qml_items::findItem(window->contentItem(), QStringLiteral("homePage")));
    QObject *homeModel = home ? home->property("model").value<QObject *>() : nullptr;
    if (!homeModel)
        fail("no home page");
    if (!homeModel->property("gridView").toBool())
        QMetaObject::invokeMethod(homeModel, "toggleGridView");
    settle(500);
    const double rssBeforeTab = rssMiB();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(homeModel, "selectHomeTab", Q_ARG(int, 1));
    const double first = nextFrameMs(*window, clock, false);
    auto *tab =
        qobject_cast<QQuickItem *>(qml_items::findItem(window->contentItem(), QStringLiteral("recordsTab")));
    QQuickItem *grid = findGrid(tab);
    std::printf("3. the records page in a 1280x1000 window, grid view, %.0f px a frame\n", step);
    // Without the page's grid the tab is still the placeholder: its time says nothing of the page.
    std::printf("   records tab, switch to its first frame: %7.2f ms   %s\n", first,
                grid ? (first >= 0 && first < 100 ? "met (goal < 100 ms)" : "MISSED (goal < 100 ms)")
                     : "(the placeholder, not the page)");
    QSizeF area = tab ? tab->size() : QSizeF(1040, 1000);
    if (grid) {
        settle(1000);
        const ScrollFigures page = scrollThrough(*window, grid, step);
        reportScroll("records page grid:", page, true);
        std::printf("   %-28s RSS %.1f MiB before the tab was shown\n", "", rssBeforeTab);
        area = grid->size();
    } else {
        std::printf("   no GridView in the records tab (%s): scrolling and memory not measured\n",
                    tab ? tab->metaObject()->className() : "no recordsTab");
    }

    // The anchor in a process of its own, so neither run's memory counts in the other's.
    const QSize size = area.toSize();
    const int columns = recordsGridColumns(area.width(), false);
    std::printf("   anchor over %dx%d, %d columns:\n", size.width(), size.height(), columns);
    std::fflush(stdout);
    QProcess anchor;
    anchor.setProcessChannelMode(QProcess::ForwardedChannels);
    anchor.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--anchor"), container.persistence().recordsDirectory(),
                  QStringLiteral("--size"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                  QStringLiteral("--columns"), QString::number(columns), QStringLiteral("--step"),
                  QString::number(step)});
    if (!anchor.waitForFinished(10 * 60 * 1000) || anchor.exitCode() != 0)
        std::printf("   the anchor did not finish\n");
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("ticks"), QStringLiteral("Progress ticks per run."), QStringLiteral("n"),
                      QStringLiteral("100")});
    parser.addOption({QStringLiteral("step"), QStringLiteral("Pixels the grid moves a frame."),
                      QStringLiteral("px"), QStringLiteral("96")});
    // The anchor's own process: the records folder, the grid's size and columns.
    parser.addOption({QStringLiteral("anchor"), QStringLiteral("Run the anchor over a records folder."),
                      QStringLiteral("dir")});
    parser.addOption(
        {QStringLiteral("size"), QStringLiteral("The anchor's grid size."), QStringLiteral("WxH")});
    parser.addOption(
        {QStringLiteral("columns"), QStringLiteral("The anchor's columns."), QStringLiteral("n")});
    parser.process(app);
    const int ticks = std::max(10, parser.value(QStringLiteral("ticks")).toInt());
    const double step = std::max(1.0, parser.value(QStringLiteral("step")).toDouble());
    if (parser.isSet(QStringLiteral("anchor"))) {
        const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
        return runAnchor(parser.value(QStringLiteral("anchor")),
                         QSize(size.value(0).toInt(), size.value(1).toInt()),
                         parser.value(QStringLiteral("columns")).toInt(), step);
    }
    if (!loadIconFonts())
        std::fprintf(stderr, "icon fonts missing\n");

    QTemporaryDir dir;
    AppContainer::Overrides overrides = testContainerOverrides(dir);
    // The platform offers no colours of its own here, as in the UI tests.
    overrides.dynamicColors = std::make_shared<const std::shared_ptr<const DynamicColors>>();
    AppContainer container(std::move(overrides));
    AppContainer::setGlobal(&container);
    const QString root = container.persistence().recordsDirectory();
    QElapsedTimer t;
    t.start();
    seedRecords(root, makeJpegs(16, QSize(320, 240)));
    const double seeded = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    RecordsNotifier &records = container.get<RecordsNotifier>();
    awaitTask(records.initialized(), std::chrono::minutes(5));
    std::printf("%d records seeded in %.2f s, loaded in %.2f s (%lld listed)\n", recordCount, seeded,
                double(t.nsecsElapsed()) / 1e9, qint64(records.state().size()));

    benchExportCheck(records, dir.path());
    benchProgressTick(container, ticks);
    benchPage(container, step);
    AppContainer::setGlobal(nullptr);
    return 0;
}
