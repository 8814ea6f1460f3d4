#include "records/artifact_body_reader.h"

namespace {

// Runs on even when the reader gave up on it: its late result is dropped, and it holds the body until the
// connection ends the read.
QCoro::Task<> forwardRead([[maybe_unused]] std::shared_ptr<HttpBody> body,
                          QCoro::Task<std::optional<QByteArray>> read,
                          Completer<std::optional<QByteArray>> out) {
    try {
        out.complete(co_await read);
    } catch (...) {
        out.completeError(std::current_exception());
    }
}

} // namespace

QCoro::Task<std::optional<QByteArray>> ArtifactBodyReader::read(qint64 maxBytes) {
    if (canceled_)
        co_return std::nullopt;
    // Bytes that are already there come back at once; only a read that has to wait is raced against a
    // cancel.
    QCoro::Task<std::optional<QByteArray>> direct = body_->read(maxBytes);
    if (direct.isReady())
        co_return co_await direct;
    Completer<std::optional<QByteArray>> result;
    pending_ = result;
    auto running = forwardRead(body_, std::move(direct), result);
    std::optional<QByteArray> chunk = co_await result;
    pending_.reset();
    co_return chunk;
}

void ArtifactBodyReader::cancel() {
    canceled_ = true;
    if (pending_) {
        Completer<std::optional<QByteArray>> pending = *pending_;
        pending_.reset();
        pending.complete(std::nullopt);
    }
}
