// Records benchmarks, run by hand: `bench_records [DIR]` (a scratch folder on a real disk; default a
// temporary one).
//  1. Start-up load of 10,000 records (complete photos with their media files): time to ready and the
//     process's peak memory growth.
//  2. Verification of a 1 GiB MP4: the copy with count and hash, the box walk and the probe, each timed,
//     beside `sha256sum` of the same file. The file is a short H.264 recording with a 1 GiB "free" box of
//     random bytes before its moov, so hashing covers the full size while the walk and the probe see a
//     real video.

#include "bench_media.h"
#include "platform/media_probe.h"
#include "records/media_verification.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <qcoro/qcorotask.h>

namespace {

constexpr int recordCount = 10'000;
constexpr qint64 paddingBytes = qint64(1) << 30;

void fail(const char *what) {
    bench::fail("bench_records", what);
}

void writeRecords(const QString &root) {
    QList<RecordEntry> entries;
    const UtcTime base = *UtcTime::parseIso(u"2025-03-01T00:00:00Z");
    QDir().mkpath(root);
    for (int i = 0; i < recordCount; ++i) {
        const UtcTime at = base.addMillis(qint64(i) * 1000);
        RecordEntry e =
            newRecordEntry(QStringLiteral("%1").arg(i + 1, 32, 16, QLatin1Char('0')), RecordKind::photo,
                           CaptureQuality::high, at, QString(40, QLatin1Char('a')),
                           QStringLiteral("Studio Mac"), QStringLiteral("FaceTime HD Camera"));
        e = withStatus(
            e, RecordStatus::complete,
            {.mediaFileName = buildMediaFileName(QStringLiteral("Studio Mac"), RecordKind::photo, at),
             .fileSize = 1,
             .sha256 = QString(64, QLatin1Char('b')),
             .capturedAt = at,
             .completedAt = at,
             .width = 1920,
             .height = 1080});
        QFile media(root + QLatin1Char('/') + *e.mediaFileName);
        media.open(QIODevice::WriteOnly);
        media.write("x");
        entries.append(e);
    }
    RecordMetadataStore(root).writeRecordMetadata(entries, {});
}

double sha256sumSeconds(const QString &path) {
    QElapsedTimer t;
    t.start();
    if (QProcess::execute(QStringLiteral("sha256sum"), {path}) != 0)
        fail("sha256sum failed");
    return t.nsecsElapsed() / 1e9;
}

QCoro::Task<> run(QString dir) {
    // 1. Start-up load.
    const QString root = dir + QStringLiteral("/Records");
    writeRecords(root);
    QElapsedTimer t;
    t.start();
    const qsizetype parsed = RecordMetadataStore(root).loadAllRecords().entries.size();
    std::printf("(reading and parsing alone, cold: %.3f s for %lld files)\n", t.nsecsElapsed() / 1e9,
                qint64(parsed));
    const qint64 rssBefore = bench::statusKiB("VmRSS:");
    t.restart();
    RecordsNotifier store(RecordsNotifier::Options{
        .recordsRoot = root, .captureTempDirectory = dir + QStringLiteral("/capture-temp")});
    co_await store.initialized();
    const double loadSeconds = t.nsecsElapsed() / 1e9;
    const qint64 rssAfter = bench::statusKiB("VmRSS:");
    std::printf("load %d records: %.3f s (goal < 1 s), %zu listed, RSS +%lld KiB (peak %lld KiB)\n",
                recordCount, loadSeconds, size_t(store.state().size()), rssAfter - rssBefore,
                bench::statusKiB("VmHWM:"));

    if (qEnvironmentVariableIsSet("LUMIVEX_BENCH_LOAD_ONLY"))
        co_return;
    // 2. Verification of 1 GiB.
    const QString big = bench::makeBigMp4(dir, paddingBytes);
    sha256sumSeconds(big); // warm the page cache for both sides
    const double plain = sha256sumSeconds(big);
    t.restart();
    const CopyAndHashResult copied = co_await copyAndHashFile(big, dir + QStringLiteral("/copy.mp4"),
                                                              QFileInfo(big).size(), FileSyncOps::real());
    const double copySeconds = t.nsecsElapsed() / 1e9;
    t.restart();
    const MediaProbeResult own = parseMp4Media(dir + QStringLiteral("/copy.mp4"));
    const double walkSeconds = t.nsecsElapsed() / 1e9;
    LinuxMediaProbe probe(QStringLiteral(LUMIVEX_MEDIA_PROBE_HELPER));
    t.restart();
    const MediaProbeResult host =
        co_await probeRecordMediaNative(probe, dir + QStringLiteral("/copy.mp4"), RecordKind::video, false);
    const double probeSeconds = t.nsecsElapsed() / 1e9;
    ensureProbesAgree(own, host);
    const double total = copySeconds + walkSeconds + probeSeconds;
    std::printf("verify %lld bytes: copy+hash %.3f s, box walk %.4f s, probe %.3f s, total %.3f s; "
                "sha256sum %.3f s; ratio %.2f (goal <= 1.3); digest %s\n",
                copied.count, copySeconds, walkSeconds, probeSeconds, total, plain, total / plain,
                qPrintable(copied.sha256.left(16)));
    QFile::remove(big);
    QFile::remove(dir + QStringLiteral("/copy.mp4"));
}

} // namespace

int main(int argc, char **argv) {
    return bench::runInScratch(argc, argv, "bench_records", [](QString dir) -> QCoro::Task<int> {
        co_await run(std::move(dir));
        co_return 0;
    });
}
