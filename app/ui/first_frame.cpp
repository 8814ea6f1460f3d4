#include "ui/first_frame.h"

#include "core/startup_trace.h"

#include <QQuickWindow>

void onFirstFrame(QQuickWindow *window, QObject *context, std::function<void()> hook) {
    // Queued: frameSwapped may come from the render thread, and the hook runs app logic.
    QObject::connect(window, &QQuickWindow::frameSwapped, context, std::move(hook),
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

namespace {

// Takes the time where the signal comes (maybe the render thread) and logs it on the window's thread.
void traceOnce(QQuickWindow *window, void (QQuickWindow::*signal)(), const QString &step) {
    QObject::connect(
        window, signal, window,
        [window, step] {
            const qint64 at = startup_trace::elapsedNs();
            QMetaObject::invokeMethod(
                window, [step, at] { startup_trace::markAt(step, at); }, Qt::QueuedConnection);
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
}

} // namespace

void traceFirstFrame(QQuickWindow *window) {
    // The scene graph syncs once the items are polished: the first layout is done by then.
    traceOnce(window, &QQuickWindow::beforeSynchronizing, QStringLiteral("first layout"));
    traceOnce(window, &QQuickWindow::frameSwapped, QStringLiteral("first frame"));
}
