/*
 * Ends and times an incoming session: the destructor cuts its signal connections, the timer
 * helpers start and retire its timers, and claimDisposal sets `disposed` before it returns, so a
 * second caller waits on the first one's completer.
 */
#include "webcam/session/incoming_session_runtime.h"

#include "webcam/session/session_diagnostics_calls.h"

IncomingSessionRuntime::~IncomingSessionRuntime() {
    QObject::disconnect(captureEventsSubscription);
    for (const QMetaObject::Connection &connection : std::as_const(peerSubscriptions))
        QObject::disconnect(connection);
}

std::unique_ptr<QTimer> makeSessionTimer(std::chrono::milliseconds delay, bool periodic,
                                         std::function<void()> handler) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(!periodic);
    timer->setInterval(delay);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(handler));
    timer->start();
    return timer;
}

QCoro::Task<std::optional<Completer<>>> claimDisposal(bool &disposed, std::optional<Completer<>> &disposal) {
    if (disposed) {
        if (disposal) {
            const Completer<> first = *disposal;
            co_await first;
        }
        co_return std::nullopt;
    }
    disposed = true;
    Completer<> finished;
    disposal = finished;
    co_return finished;
}

void cancelSessionTimer(std::unique_ptr<QTimer> &timer) {
    if (!timer)
        return;
    timer->stop();
    // Emptying the caller's pointer comes first; the event loop deletes the timer later, once its
    // timeout signal has returned.
    timer.release()->deleteLater();
}
