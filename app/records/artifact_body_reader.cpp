#include "records/artifact_body_reader.h"

namespace {

// Runs on even when the reader gave up on it: its late result is dropped, and it holds the body until the
// connection ends the read.
QCoro::Task<> forwardRead(std::shared_ptr<HttpBody> body, qint64 maxBytes,
                          Completer<std::optional<QByteArray>> out) {
    try {
        out.complete(co_await body->read(maxBytes));
    } catch (...) {
        out.completeError(std::current_exception());
    }
}

} // namespace

QCoro::Task<std::optional<QByteArray>> ArtifactBodyReader::read(qint64 maxBytes) {
    if (canceled_)
        co_return std::nullopt;
    Completer<std::optional<QByteArray>> result;
    pending_ = result;
    auto running = forwardRead(body_, maxBytes, result);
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
