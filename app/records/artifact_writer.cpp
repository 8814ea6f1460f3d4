#include "records/artifact_writer.h"

#include "core/completer.h"
#include "core/errors.h"
#include "records/file_system_error.h"
#include "records/record_metadata_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <openssl/evp.h>
#include <optional>
#include <unistd.h>

namespace {

qint64 microsecondsOf(const QElapsedTimer &timer) {
    return timer.nsecsElapsed() / 1000;
}

} // namespace

// The reply port: lives on the UI thread and queues what the worker sends until the writer asks for it.
// It ends when the worker's thread has finished.
class ArtifactWriterPort : public QObject {
public:
    void deliver(QVariantMap message) {
        if (ended_)
            return;
        inbox_.push_back(std::move(message));
        wake();
    }
    void end() {
        ended_ = true;
        wake();
    }
    // The next message, or none once the worker is gone and nothing is left.
    QCoro::Task<std::optional<QVariantMap>> next() {
        for (;;) {
            if (!inbox_.empty()) {
                QVariantMap message = std::move(inbox_.front());
                inbox_.pop_front();
                co_return message;
            }
            if (ended_)
                co_return std::nullopt;
            Completer<> ready;
            waiter_ = ready;
            co_await ready;
        }
    }

private:
    void wake() {
        if (waiter_) {
            Completer<> ready = *waiter_;
            waiter_.reset();
            ready.complete();
        }
    }

    std::deque<QVariantMap> inbox_;
    std::optional<Completer<>> waiter_;
    bool ended_ = false;
};

// The worker: owns the file and the digest, on its own thread. It answers every message in order and
// ends after "finish", "abort" or its first error (after which it has closed the file).
class ArtifactWriterWorker : public QObject {
public:
    ArtifactWriterWorker(QString path, bool profiling, std::shared_ptr<FileSyncOps> ops,
                         ArtifactWriterPort *port)
        : path_(std::move(path)), profiling_(profiling), ops_(std::move(ops)), port_(port) {}
    ~ArtifactWriterWorker() override {
        closeFile();
        if (hash_)
            EVP_MD_CTX_free(hash_);
    }

    void open() {
        fd_ = ::open(QFile::encodeName(path_).constData(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        hash_ = EVP_MD_CTX_new();
        if (fd_ < 0 || !hash_ || EVP_DigestInit_ex(hash_, EVP_sha256(), nullptr) != 1)
            return fail();
        reply({{QStringLiteral("ready"), true}});
    }

    void write(const QByteArray &batch) {
        if (stopped_)
            return;
        QElapsedTimer timer;
        if (profiling_)
            timer.start();
        for (qsizetype done = 0; done < batch.size();) {
            const ssize_t n = ::write(fd_, batch.constData() + done, size_t(batch.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail();
            done += n;
        }
        written_ += batch.size();
        if (!writeBack())
            return fail();
        const qint64 writeUs = profiling_ ? microsecondsOf(timer) : 0;
        if (profiling_)
            timer.restart();
        if (EVP_DigestUpdate(hash_, batch.constData(), size_t(batch.size())) != 1)
            return fail();
        QVariantMap answer{{QStringLiteral("ok"), true}};
        if (profiling_) {
            answer.insert(QStringLiteral("writeUs"), writeUs);
            answer.insert(QStringLiteral("hashUs"), microsecondsOf(timer));
            answer.insert(QStringLiteral("bytes"), qint64(batch.size()));
        }
        reply(answer);
    }

    // "digest": every batch before it is written; the SHA-256 of all of them. No batch may follow.
    void sealDigest() {
        if (stopped_)
            return;
        if (!closeDigest())
            return fail();
        reply({{QStringLiteral("ok"), true}, {QStringLiteral("value"), *digest_}});
    }

    // "finish" flushes the file to disk before it is closed; "abort" only closes it.
    void end(bool flush) {
        if (stopped_)
            return;
        QElapsedTimer timer;
        if (profiling_)
            timer.start();
        if (flush) {
            try {
                ops_->syncFile(fd_);
            } catch (const std::system_error &error) {
                // EINVAL: a file that cannot be synced (a pipe) has nothing to flush.
                if (error.code() != std::errc::invalid_argument)
                    return fail();
            } catch (...) {
                return fail();
            }
        }
        const int closed = ::close(fd_);
        fd_ = -1;
        if (flush && closed != 0)
            return fail();
        if (!closeDigest())
            return fail();
        QVariantMap answer{{QStringLiteral("ok"), true}, {QStringLiteral("value"), *digest_}};
        if (profiling_)
            answer.insert(QStringLiteral("flushUs"), microsecondsOf(timer));
        reply(answer);
        stop();
    }

private:
    // Starts the disk writeback of each completed window, so the flush at the end finds little left; a
    // window older than the lag is waited for and dropped from the page cache, so a disk slower than the
    // sender holds the body's reading back instead of filling memory. A file that cannot take it (a pipe)
    // is fine; a failed wait is a failed write, as the final flush might no longer report it.
    bool writeBack() {
        using W = ArtifactWriter;
        while (written_ - writebackFrom_ >= W::writebackBytes) {
            ::sync_file_range(fd_, writebackFrom_, W::writebackBytes, SYNC_FILE_RANGE_WRITE);
            writebackFrom_ += W::writebackBytes;
            if (writebackFrom_ - settledTo_ <= W::writebackLagWindows * W::writebackBytes)
                continue;
            const unsigned wait =
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
            if (::sync_file_range(fd_, settledTo_, W::writebackBytes, wait) == 0)
                ::posix_fadvise(fd_, settledTo_, W::writebackBytes, POSIX_FADV_DONTNEED);
            else if (errno != ESPIPE && errno != EINVAL && errno != EINTR)
                return false;
            settledTo_ += W::writebackBytes;
        }
        return true;
    }
    bool closeDigest() {
        if (digest_)
            return true;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(hash_, digest, &length) != 1)
            return false;
        digest_ =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
        return true;
    }
    void reply(const QVariantMap &message) {
        ArtifactWriterPort *port = port_;
        QMetaObject::invokeMethod(
            port, [port, message] { port->deliver(message); }, Qt::QueuedConnection);
    }
    void closeFile() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void fail() {
        closeFile();
        reply({{QStringLiteral("ok"), false}});
        stop();
    }
    void stop() {
        stopped_ = true;
        thread()->quit();
    }

    QString path_;
    bool profiling_;
    std::shared_ptr<FileSyncOps> ops_;
    ArtifactWriterPort *port_; // outlives the thread: the writer stops the thread before it drops the port
    int fd_ = -1;
    EVP_MD_CTX *hash_ = nullptr;
    std::optional<QString> digest_;
    qint64 written_ = 0;
    qint64 writebackFrom_ = 0; // writeback started below this offset
    qint64 settledTo_ = 0;     // on disk and out of the page cache below this offset
    bool stopped_ = false;
};

ArtifactWriter::~ArtifactWriter() {
    stopWorker();
}

QCoro::Task<std::unique_ptr<ArtifactWriter>> ArtifactWriter::start(QString tempPath, bool profiling,
                                                                   std::shared_ptr<FileSyncOps> ops) {
    std::unique_ptr<ArtifactWriter> writer(new ArtifactWriter());
    writer->profiling_ = profiling;
    writer->port_ = std::make_unique<ArtifactWriterPort>();
    writer->thread_ = std::make_unique<QThread>();
    writer->thread_->setObjectName(QStringLiteral("ArtifactWriter"));
    writer->worker_ = new ArtifactWriterWorker(
        tempPath, profiling, ops ? std::move(ops) : FileSyncOps::real(), writer->port_.get());
    writer->worker_->moveToThread(writer->thread_.get());
    ArtifactWriterPort *port = writer->port_.get();
    QObject::connect(writer->thread_.get(), &QThread::finished, port, [port] { port->end(); });
    ArtifactWriterWorker *worker = writer->worker_;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->open(); }, Qt::QueuedConnection);
    writer->thread_->start();
    const std::optional<QVariantMap> first = co_await port->next();
    if (!first || first->value(QStringLiteral("ready")) != QVariant(true)) {
        writer->closed_ = true;
        writer->stopWorker();
        throw FileSystemError(QStringLiteral("Artifact writer could not start"));
    }
    co_return writer;
}

QCoro::Task<> ArtifactWriter::writeChunk(QByteArray bytes) {
    if (closed_ || sealed_)
        throw StateError(QStringLiteral("Artifact writer is closed"));
    for (qsizetype offset = 0; offset < bytes.size();) {
        if (buffered_.isEmpty() && offset == 0 && bytes.size() == batchBytes) {
            // A chunk that is exactly one batch goes over as it is, without a copy.
            co_await settle(maxBatchesInFlight - 1);
            send(Message::batch, std::move(bytes));
            co_return;
        }
        if (buffered_.isEmpty())
            buffered_.reserve(batchBytes);
        const qsizetype take = std::min(batchBytes - buffered_.size(), bytes.size() - offset);
        buffered_.append(bytes.constData() + offset, take);
        offset += take;
        peakHeldBytes_ = std::max(peakHeldBytes_, buffered_.size() + inFlight_);
        if (buffered_.size() == batchBytes) {
            // Earlier batches may still be on their way, so the worker's disk and hash time overlaps
            // the reading of the body; beyond maxBatchesInFlight, this one waits.
            co_await settle(maxBatchesInFlight - 1);
            sendBatch();
        }
    }
}

QCoro::Task<QString> ArtifactWriter::digest() {
    if (closed_ || sealed_)
        throw StateError(QStringLiteral("Artifact writer is closed"));
    co_await writeBuffered();
    sealed_ = true;
    send(Message::digest);
    const QVariant digest = co_await awaitReply();
    co_return digest.toString();
}

QCoro::Task<QString> ArtifactWriter::finish() {
    if (closed_)
        throw StateError(QStringLiteral("Artifact writer is closed"));
    if (!sealed_)
        co_await writeBuffered();
    send(Message::finish);
    const QVariant digest = co_await awaitReply();
    closed_ = true;
    co_return digest.toString();
}

QCoro::Task<> ArtifactWriter::abort() {
    buffered_.clear();
    if (!closed_) {
        try {
            co_await settle();
            send(Message::abort);
            co_await awaitReply();
        } catch (const std::exception &) {
            // The worker is gone or failed: the file is closed either way.
        }
    }
    closed_ = true;
    stopWorker();
}

QCoro::Task<> ArtifactWriter::writeBuffered() {
    co_await settle();
    if (!buffered_.isEmpty()) {
        sendBatch();
        co_await settle();
    }
}

void ArtifactWriter::sendBatch() {
    // The buffer itself goes over: the worker holds the only reference, so nothing is copied.
    send(Message::batch, std::exchange(buffered_, QByteArray()));
}

QCoro::Task<> ArtifactWriter::settle(int keep) {
    while (outstanding_ > keep)
        co_await awaitReply();
}

void ArtifactWriter::send(Message message, QByteArray batch) {
    if (profiling_) {
        if (!clock_.isValid())
            clock_.start();
        sentAtUs_.push_back(microsecondsOf(clock_));
    }
    ArtifactWriterWorker *worker = worker_;
    inFlight_ += batch.size();
    inFlightSizes_.push_back(batch.size());
    ++outstanding_;
    peakHeldBytes_ = std::max(peakHeldBytes_, buffered_.size() + inFlight_);
    switch (message) {
    case Message::batch:
        QMetaObject::invokeMethod(
            worker, [worker, batch = std::move(batch)] { worker->write(batch); }, Qt::QueuedConnection);
        break;
    case Message::digest:
        QMetaObject::invokeMethod(
            worker, [worker] { worker->sealDigest(); }, Qt::QueuedConnection);
        break;
    case Message::finish:
        QMetaObject::invokeMethod(
            worker, [worker] { worker->end(true); }, Qt::QueuedConnection);
        break;
    case Message::abort:
        QMetaObject::invokeMethod(
            worker, [worker] { worker->end(false); }, Qt::QueuedConnection);
        break;
    }
}

QCoro::Task<QVariant> ArtifactWriter::awaitReply() {
    const std::optional<QVariantMap> reply = co_await port_->next();
    --outstanding_;
    inFlight_ -= inFlightSizes_.front();
    inFlightSizes_.pop_front();
    if (!reply) {
        closed_ = true;
        throw FileSystemError(QStringLiteral("Artifact writer stopped"));
    }
    if (profiling_ && !sentAtUs_.empty()) {
        workerMessages_.add(microsecondsOf(clock_) - sentAtUs_.front());
        sentAtUs_.pop_front();
    }
    if (profiling_) {
        if (reply->contains(QStringLiteral("writeUs")))
            workerWrite_.add(reply->value(QStringLiteral("writeUs")).toLongLong());
        if (reply->contains(QStringLiteral("hashUs")))
            workerHash_.add(reply->value(QStringLiteral("hashUs")).toLongLong());
        workerBytes_ += reply->value(QStringLiteral("bytes")).toLongLong();
        if (reply->contains(QStringLiteral("flushUs")))
            flushUs_ = reply->value(QStringLiteral("flushUs")).toLongLong();
    }
    if (reply->value(QStringLiteral("ok")) != QVariant(true)) {
        closed_ = true;
        throw FileSystemError(QStringLiteral("Artifact write failed"));
    }
    co_return reply->value(QStringLiteral("value"));
}

void ArtifactWriter::stopWorker() {
    if (thread_) {
        // The worker may be inside one write: waiting for it is waiting for at most one batch.
        thread_->quit();
        thread_->wait();
    }
    delete worker_; // its thread has ended; closes the file if it is still open
    worker_ = nullptr;
}

Json ArtifactWriter::workerStats() const {
    return Json{{"workerWrite", workerWrite_.toJson()},
                {"workerHash", workerHash_.toJson()},
                {"workerMessages", workerMessages_.toJson()},
                {"workerBytes", workerBytes_},
                {"flushUs", flushUs_},
                {"batchBytes", batchBytes},
                {"bufferedBytes", qint64(buffered_.size())},
                {"workerBatches", workerWrite_.count}};
}
