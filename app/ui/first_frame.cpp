#include "ui/first_frame.h"

#include <QQuickWindow>

void onFirstFrame(QQuickWindow *window, QObject *context, std::function<void()> hook) {
    // Queued: frameSwapped may come from the render thread, and the hook runs app logic.
    QObject::connect(window, &QQuickWindow::frameSwapped, context, std::move(hook),
                     Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}
