#pragma once

#include "core/completer.h"
#include "net/http/http_types.h"

#include <QByteArray>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Reads an upload's streamed body so that a cancel stops it at once: a pending read then reports the end
// of the body, and so does every later one. The request body itself keeps its back-pressure: nothing is
// read ahead of the caller.
class ArtifactBodyReader {
public:
    explicit ArtifactBodyReader(std::shared_ptr<HttpBody> body) : body_(std::move(body)) {}

    // The next chunk of at most maxBytes, or none at the end of the body or after a cancel. Fails with the
    // body's error (a broken connection).
    QCoro::Task<std::optional<QByteArray>> read(qint64 maxBytes);
    void cancel();
    bool isCanceled() const { return canceled_; }

private:
    std::shared_ptr<HttpBody> body_;
    std::optional<Completer<std::optional<QByteArray>>> pending_;
    bool canceled_ = false;
};
