// Records page benchmarks, run by hand under an X server with Qt Quick's software renderer:
//     ../scripts/netns xvfb-run -a -s "-screen 0 1280x1024x24" ./tools/bench/bench_records_page [--ticks N]
// Over a records folder of 5,000 complete records (half photos with small real JPEGs, half videos with
// real poster JPEGs), loaded by the store as at start-up:
//  1. The export check of 1,000 selected records (each record's target and whether another file holds it,
//     what saving a selection works out before it asks), into an empty folder and into one where every
//     name is taken. Goal < 1 s. Anchor: a bare stat of the same 1,000 targets.
//  2. A transfer progress tick at 10 Hz: the UI-thread time of one setArtifactProgress, with what it
//     posts, while the records page model is alive. Goal < 1 ms. Anchor: the same tick with no page.
// Each figure is printed beside its goal.

#include "bench_media.h"
#include "core/app_container.h"
#include "core/persistence_service.h"
#include "net/favorite_devices_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/record_actions.h"
#include "records/record_export.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "support/await_task.h"
#include "support/test_container.h"
#include "ui/records/records_page_model.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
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
        RecordActions actions(
            {records, container.get<ArtifactTransferService>(), std::make_shared<NoPlatform>()}, {});
        RecordsPageModel page(records, container.get<FavoriteDevicesNotifier>(), actions, DeviceType::mac);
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

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("ticks"), QStringLiteral("Progress ticks per run."), QStringLiteral("n"),
                      QStringLiteral("100")});
    parser.process(app);
    const int ticks = std::max(10, parser.value(QStringLiteral("ticks")).toInt());

    QTemporaryDir dir;
    AppContainer container{testContainerOverrides(dir)};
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
    AppContainer::setGlobal(nullptr);
    return 0;
}
