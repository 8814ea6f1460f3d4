#pragma once

#include "core/completer.h"

#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

// A cancel token for requests and sequences that knows why it was canceled. Copies share one token; the
// first reason wins. Its completer is what a peer request watches (PeerRequest::cancel).
class CancelToken {
public:
    // False when it was canceled already.
    bool cancel(const QString &reason) {
        if (state_->reason)
            return false;
        state_->reason = reason;
        state_->done.complete();
        return true;
    }
    bool isCanceled() const { return state_->reason.has_value(); }
    // Empty until canceled.
    QString reason() const { return state_->reason.value_or(QString()); }
    const Completer<> &completer() const { return state_->done; }
    bool sameAs(const CancelToken &other) const { return state_ == other.state_; }

private:
    struct State {
        std::optional<QString> reason;
        Completer<> done;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Cancels the token with the reason when the limit passes; a timer owned by the waiting code, stopped when
// it goes.
class CancelTimer {
public:
    CancelTimer(CancelToken token, std::chrono::milliseconds limit, QString reason) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [token, reason]() mutable { token.cancel(reason); });
        timer_.start(limit);
    }
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
};
