// The upload writer: what lands on disk and its digest, the batching, the hold-back while the disk is
// behind, and a disk that fills up.

#include "core/errors.h"
#include "records/artifact_writer.h"
#include "records/file_system_error.h"
#include "support/await_task.h"
#include "support/small_volume.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

using ChunkSizes = QList<qsizetype>;

class TestArtifactWriter : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.path() + QLatin1Char('/') + name; }

private Q_SLOTS:
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }

    void writesAndHashes_data() {
        QTest::addColumn<ChunkSizes>("chunks");
        QTest::addColumn<bool>("profiling");
        QTest::addColumn<QList<qint64>>("bufferedAfter"); // after each chunk
        QTest::newRow("nothing") << ChunkSizes{} << false << QList<qint64>{};
        QTest::newRow("100,000 bytes: one batch, the rest buffered")
            << ChunkSizes{100'000} << true << QList<qint64>{34'464};
        QTest::newRow("batch edges") << ChunkSizes{1, 65'535, 65'536, 3} << true << QList<qint64>{1, 0, 0, 3};
        QTest::newRow("odd sizes, no profiling")
            << ChunkSizes{7'001, 130'000, 1, 0, 65'536 * 3, 12'345} << false
            << QList<qint64>{7'001, 5'929, 5'930, 5'930, 5'930, 18'275};
    }
    void writesAndHashes() {
        QFETCH(ChunkSizes, chunks);
        QFETCH(bool, profiling);
        QFETCH(QList<qint64>, bufferedAfter);
        const QString file = path(QStringLiteral("out.%1.uploading.mp4").arg(QTest::currentDataTag()));
        auto writer = awaitTask(ArtifactWriter::start(file, profiling));
        QByteArray all;
        for (int i = 0; i < chunks.size(); ++i) {
            const QByteArray chunk = pattern(chunks[i], i);
            all += chunk;
            awaitTask(writer->writeChunk(chunk));
            QCOMPARE(writer->bufferedBytes(), bufferedAfter[i]);
        }
        const QString digest = awaitTask(writer->finish());
        QCOMPARE(digest, sha256Hex(all)); // the empty input too
        QCOMPARE(readAll(file), all);
        QVERIFY(writer->peakHeldBytes() <=
                (ArtifactWriter::maxBatchesInFlight + 1) * ArtifactWriter::batchBytes);

        const Json stats = writer->workerStats();
        const qint64 batches = (all.size() + ArtifactWriter::batchBytes - 1) / ArtifactWriter::batchBytes;
        QCOMPARE(stats["workerBatches"].get<qint64>(), profiling ? batches : 0);
        QCOMPARE(stats["workerBytes"].get<qint64>(), profiling ? qint64(all.size()) : 0);
        QCOMPARE(stats["bufferedBytes"].get<qint64>(), 0);

        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(writer->writeChunk("x")));
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(writer->finish()));
        awaitTask(writer->abort()); // after finish it only stops the worker
        QCOMPARE(readAll(file), all);
    }

    // A stalled disk (a pipe nobody reads) holds writeChunk back: the writer never holds more than the
    // batch being filled and the one in flight, and the whole chunk goes through once the reader catches
    // up.
    void holdsBackWhileTheDiskIsBehind() {
        const QString fifo = path(QStringLiteral("stalled.uploading.mp4"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        auto writer = awaitTask(ArtifactWriter::start(fifo, false));
        // Before the writer goes, however the test ends: the worker's blocked write then fails (EPIPE).
        auto closeReader = qScopeGuard([reader] { ::close(reader); });
        const QByteArray chunk = pattern(4 * 1024 * 1024, 9);
        bool written = false;
        auto write = [](ArtifactWriter &w, QByteArray bytes, bool &done) -> QCoro::Task<> {
            co_await w.writeChunk(std::move(bytes));
            done = true;
        };
        auto running = write(*writer, chunk, written);

        QByteArray received;
        auto readSome = [&](qint64 until) {
            char buffer[65536];
            while (received.size() < until) {
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0)
                    received.append(buffer, n);
                else
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        };
        readSome(512 * 1024);
        // Let the worker fill the pipe and block on it.
        QTest::qWait(200);
        QVERIFY(!written);
        QVERIFY(writer->peakHeldBytes() <=
                (ArtifactWriter::maxBatchesInFlight + 1) * ArtifactWriter::batchBytes);

        readSome(chunk.size() - ArtifactWriter::batchBytes); // the last batch waits for finish
        QTRY_VERIFY(written);
        bool finished = false;
        QString digest;
        auto finish = [](ArtifactWriter &w, QString &out, bool &done) -> QCoro::Task<> {
            out = co_await w.finish();
            done = true;
        };
        auto finishing = finish(*writer, digest, finished);
        readSome(chunk.size());
        QTRY_VERIFY(finished);
        QCOMPARE(received, chunk);
        QCOMPARE(digest, sha256Hex(chunk));
        QVERIFY(writer->peakHeldBytes() <=
                (ArtifactWriter::maxBatchesInFlight + 1) * ArtifactWriter::batchBytes);
    }

    // The digest comes once every byte is written, before the flush: the file can be read then, and
    // nothing more can be written; finish then flushes and gives the same digest.
    void digestBeforeFlush() {
        const QString file = path(QStringLiteral("sealed.uploading.mp4"));
        auto writer = awaitTask(ArtifactWriter::start(file, true));
        const QByteArray all = pattern(3 * ArtifactWriter::batchBytes + 17, 5);
        awaitTask(writer->writeChunk(all));
        QCOMPARE(awaitTask(writer->digest()), sha256Hex(all));
        QCOMPARE(readAll(file), all);
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(writer->writeChunk("x")));
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(writer->digest()));
        QCOMPARE(awaitTask(writer->finish()), sha256Hex(all));
        QCOMPARE(writer->workerStats()["workerBytes"].get<qint64>(), qint64(all.size()));
        awaitTask(writer->abort());
        QCOMPARE(readAll(file), all);
    }

    // A large upload does not pile up in the page cache: a window that lags the newest by more than the
    // allowed windows is on disk and dropped from the cache while the body still comes.
    void writtenWindowsLeaveTheCache() {
        struct statfs volume {};
        if (::statfs(QFile::encodeName(dir_.path()).constData(), &volume) == 0 &&
            volume.f_type == TMPFS_MAGIC)
            QSKIP("a tmpfs has no disk to write back to");
        const QString file = path(QStringLiteral("windows.uploading.mp4"));
        auto writer = awaitTask(ArtifactWriter::start(file, false));
        const qint64 window = ArtifactWriter::writebackBytes;
        const qint64 windows = ArtifactWriter::writebackLagWindows + 2;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qint64 i = 0; i < windows * window / ArtifactWriter::batchBytes; ++i) {
            const QByteArray batch = pattern(ArtifactWriter::batchBytes, int(i));
            hash.addData(batch);
            awaitTask(writer->writeChunk(batch));
        }
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        auto closeFd = qScopeGuard([fd] { ::close(fd); });
        void *map = ::mmap(nullptr, size_t(window), PROT_READ, MAP_SHARED, fd, 0);
        QVERIFY(map != MAP_FAILED);
        auto unmap = qScopeGuard([map, window] { ::munmap(map, size_t(window)); });
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(size_t((window + page - 1) / page));
        QCOMPARE(::mincore(map, size_t(window), resident.data()), 0);
        const auto cached =
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
        QCOMPARE(qint64(cached), qint64(0));

        QCOMPARE(awaitTask(writer->finish()), QString::fromLatin1(hash.result().toHex()));
        awaitTask(writer->abort());
        QCOMPARE(QFileInfo(file).size(), windows * window);
    }

    void cannotStartWithoutItsFolder() {
        try {
            awaitTask(ArtifactWriter::start(path(QStringLiteral("missing/x.uploading.jpg")), false));
            QFAIL("started");
        } catch (const FileSystemError &e) {
            QCOMPARE(e.message(), QStringLiteral("Artifact writer could not start"));
        }
    }

    // A disk that fills up fails the write and closes the writer. The small volume is a tmpfs in a
    // mount namespace of its own; the checks run in a child of this test inside it.
    void fullDisk() {
        if (small_volume::insideChild())
            QSKIP("runs as the child of itself");
        const QString script = QStringLiteral("mount -t tmpfs -o size=256k none \"$LUMIVEX_SMALL_VOLUME\"; "
                                              "\"$0\" fullDiskChecks");
        QCOMPARE(small_volume::runInNamespace(path(QStringLiteral("volume")), script), 0);
    }
    void fullDiskChecks() {
        const QString volume = qEnvironmentVariable("LUMIVEX_SMALL_VOLUME");
        if (volume.isEmpty())
            QSKIP("runs only inside the small volume's namespace");
        auto writer = awaitTask(ArtifactWriter::start(volume + QStringLiteral("/big.uploading.mp4"), true));
        try {
            awaitTask(writer->writeChunk(pattern(1024 * 1024, 3)));
            QFAIL("a full disk took the bytes");
        } catch (const FileSystemError &e) {
            QCOMPARE(e.message(), QStringLiteral("Artifact write failed"));
        }
        QVERIFY(writer->isClosed());
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(writer->writeChunk("x")));
        awaitTask(writer->abort());
    }
};

QTEST_GUILESS_MAIN(TestArtifactWriter)
#include "tst_artifact_writer.moc"
