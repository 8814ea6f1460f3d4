#pragma once

#include "core/model_mapping.h"
#include "records/timing_stats.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QVariantMap>
#include <deque>
#include <memory>
#include <qcoro/qcorotask.h>

class QThread;
class FileSyncOps;
class ArtifactWriterWorker;
class ArtifactWriterPort;

// The UI thread's side of one upload's writer: bytes are gathered into batches of 65,536 and handed to
// a worker thread of its own, which writes them to the temporary file and hashes them (SHA-256) as it
// goes. A few batches may be in flight, so the UI thread never waits for each one's round trip through
// the worker (on a busy machine a thread's wake-up alone can take longer than writing a batch); a full
// batch beyond them waits, so a slow disk slows the reader of the request body instead of piling bytes up
// in memory: at most maxBatchesInFlight + 1 batches are held here.
//
// The worker and this side share nothing: batches and replies travel as queued calls, a batch's bytes
// move over without a copy (implicit sharing). File-system failures are FileSystemError ("Artifact writer
// could not start", "Artifact writer stopped", "Artifact write failed"); after one, or after finish or
// abort, writeChunk and finish fail with StateError "Artifact writer is closed".
class ArtifactWriter {
public:
    static constexpr qsizetype batchBytes = 65'536;
    static constexpr int maxBatchesInFlight = 8;
    // The worker starts the disk writeback of every window of this many bytes once it is written, and
    // waits for a window (then drops it from the page cache) once this many newer ones are under way.
    static constexpr qint64 writebackBytes = 8 * 1024 * 1024;
    static constexpr qint64 writebackLagWindows = 4;

    ~ArtifactWriter();
    ArtifactWriter(const ArtifactWriter &) = delete;
    ArtifactWriter &operator=(const ArtifactWriter &) = delete;

    // Creates (or truncates) the file at tempPath and waits until the worker is ready. The final flush goes
    // through ops (the records store's file steps, the real ones when null) on the worker's thread.
    static QCoro::Task<std::unique_ptr<ArtifactWriter>> start(QString tempPath, bool profiling,
                                                              std::shared_ptr<FileSyncOps> ops = nullptr);

    QCoro::Task<> writeChunk(QByteArray bytes);
    // Sends what is buffered and waits until all of it is written (the file is complete, though not yet
    // on disk); the SHA-256 (lower-case hex) of all bytes written. Nothing can be written after it; finish
    // then flushes the file, while the caller may already read it.
    QCoro::Task<QString> digest();
    // Sends what is buffered, flushes the file to disk and closes it; the SHA-256 (lower-case hex) of all
    // bytes written.
    QCoro::Task<QString> finish();
    // Drops what is buffered and closes the file without flushing; after finish it only stops the worker.
    // Never fails.
    QCoro::Task<> abort();

    bool isClosed() const { return closed_; }
    qint64 bufferedBytes() const { return buffered_.size(); }
    // The most bytes this side has held at once: the batch being filled plus the one in flight (at most
    // two batches).
    qint64 peakHeldBytes() const { return peakHeldBytes_; }
    Json workerStats() const;

private:
    ArtifactWriter() = default;
    enum class Message { batch, digest, finish, abort };
    // Replies come in order; "finish" and "abort" go only when nothing else is outstanding.
    void send(Message message, QByteArray batch = QByteArray());
    void sendBatch();
    // Sends the buffered batch and waits until every batch is written.
    QCoro::Task<> writeBuffered();
    // Waits for replies until at most keep requests are outstanding; fails as a request failed.
    QCoro::Task<> settle(int keep = 0);
    QCoro::Task<QVariant> awaitReply();
    void stopWorker();

    std::unique_ptr<QThread> thread_;
    ArtifactWriterWorker *worker_ = nullptr; // lives on thread_, deleted after it ended
    std::unique_ptr<ArtifactWriterPort> port_;
    QByteArray buffered_;
    qint64 inFlight_ = 0;
    int outstanding_ = 0;
    std::deque<qint64> inFlightSizes_;
    std::deque<qint64> sentAtUs_; // when profiling: each outstanding request's send time
    QElapsedTimer clock_;
    qint64 peakHeldBytes_ = 0;
    bool closed_ = false;
    bool sealed_ = false; // the digest was taken: no more bytes
    bool profiling_ = false;
    TimingStats workerWrite_;
    TimingStats workerHash_;
    TimingStats workerMessages_;
    qint64 workerBytes_ = 0;
    qint64 flushUs_ = 0;
};
