#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

class QQuickWindow;

// Frame-time counters printed by the profiling lines. Never reset.
class FrameStatCounter {
public:
    void add(int64_t durationUs);
    int64_t count() const { return count_.load(); }
    int64_t totalUs() const { return totalUs_.load(); }
    int64_t maxUs() const { return maxUs_.load(); }
    // "{count=3,totalUs=10,avgUs=3,maxUs=5}"
    QString toText() const;

    static FrameStatCounter &uiBuild();
    static FrameStatCounter &uiRaster();

private:
    // Atomic because the scene graph may render on its own thread.
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> totalUs_{0};
    std::atomic<int64_t> maxUs_{0};
};

// True when WEBCAM_CAPTURE_PROFILE is "1"; read once per process.
bool captureProfilingEnabled();

// With profiling on, counts the build (sync) and raster (render) time of every frame of windows passed
// to attachFrameTimingStats from then on. Without profiling nothing is hooked and nothing is paid.
void enableFrameTimingStats();
void attachFrameTimingStats(QQuickWindow *window);
