/*
 * Measures how long each frame of a window spends in sync and in render, and adds the times to two
 * process-wide counters. enableFrameTimingStats() must run before attachFrameTimingStats(), which
 * otherwise connects nothing.
 */
#include "core/frame_stats.h"

#include <QElapsedTimer>
#include <QQuickWindow>
#include <memory>

void FrameStatCounter::add(int64_t durationUs) {
    // The three values are atomic one by one, not as a group, so a reader may see the new count
    // with the old total.
    count_.fetch_add(1);
    totalUs_.fetch_add(durationUs);
    int64_t seen = maxUs_.load();
    // A failed exchange reloads seen, so the loop ends once this value is stored or a larger one
    // is there. With a maximum of 5, adding 7 stores 7 and adding 3 skips the loop.
    while (durationUs > seen && !maxUs_.compare_exchange_weak(seen, durationUs)) {
    }
}

QString FrameStatCounter::toText() const {
    const int64_t n = count();
    const int64_t total = totalUs();
    return QStringLiteral("{count=%1,totalUs=%2,avgUs=%3,maxUs=%4}")
        .arg(n)
        .arg(total)
        .arg(n == 0 ? 0 : total / n)
        .arg(maxUs());
}

FrameStatCounter &FrameStatCounter::uiBuild() {
    static FrameStatCounter counter;
    return counter;
}

FrameStatCounter &FrameStatCounter::uiRaster() {
    static FrameStatCounter counter;
    return counter;
}

bool captureProfilingEnabled() {
    static const bool enabled = qgetenv("WEBCAM_CAPTURE_PROFILE") == "1";
    return enabled;
}

namespace {
bool g_frameStatsEnabled = false;
}

void enableFrameTimingStats() {
    if (captureProfilingEnabled())
        g_frameStatsEnabled = true;
}

void attachFrameTimingStats(QQuickWindow *window) {
    if (!g_frameStatsEnabled || !window)
        return;
    // Sync and render of one frame run on one thread, one after the other.
    auto build = std::make_shared<QElapsedTimer>();
    auto raster = std::make_shared<QElapsedTimer>();
    // Direct connections run the handlers on the thread that emits the signal, at that moment;
    // queued ones would time the event loop instead. The lambdas share the timer and keep it alive
    // as long as the connections.
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window, [build] { build->start(); },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [build] { FrameStatCounter::uiBuild().add(build->nsecsElapsed() / 1000); }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::beforeRendering, window, [raster] { raster->start(); }, Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::afterRendering, window,
        [raster] { FrameStatCounter::uiRaster().add(raster->nsecsElapsed() / 1000); }, Qt::DirectConnection);
}
