#pragma once

#include "webcam/media/rtc_statistics.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// The time source of the preview watchdogs; tests pass one whose sleeps return at once.
class WatchdogClock {
public:
    virtual ~WatchdogClock() = default;
    virtual std::chrono::milliseconds now() const = 0;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and the event loop's timers.
WatchdogClock &steadyWatchdogClock();

inline constexpr std::chrono::milliseconds encoderWatchdogPeriod{1000};
inline constexpr int encoderStallTicks = 3;

// What the encoder watchdog keeps between its ticks.
struct EncoderWatchdogState {
    std::optional<qint64> lastCameraFrames;
    std::optional<qint64> lastFramesEncoded;
    std::optional<qint64> lastPacketsSent;
    int stallCount = 0;
    bool recoveryTried = false;

    // Before a preview change or a camera switch: forget the samples and the stall.
    void resetSamples();
    // After a change that encoded frames: one recovery is allowed again.
    void changeSucceeded();
};

// One tick's readings: the native pipeline's frames and the outbound video report's counters.
struct EncoderSample {
    qint64 cameraFrames = 0;
    qint64 framesEncoded = 0;
    qint64 packetsSent = 0;
};

enum class EncoderRecovery { none, reapplySenderParameters, endSession };

struct EncoderHealthDecision {
    bool recordPreviewStarted = false; // the trace records "started" or "resumed"
    bool previewFlowing = false;       // the session may move to previewing
    bool stalled = false;              // the trace records the interruption "encoder-stalled"
    EncoderRecovery recovery = EncoderRecovery::none;
    bool operator==(const EncoderHealthDecision &) const = default;
};

// A tick while the peer connection is not connected.
void encoderTickDisconnected(EncoderWatchdogState &state);

// A tick with the peer connection connected. hasTrace/traceStarted describe the session's preview
// trace; hasSender whether the runtime holds the video sender for the one recovery.
EncoderHealthDecision evaluateEncoderHealth(EncoderWatchdogState &state, const EncoderSample &sample,
                                            bool hasTrace, bool traceStarted, bool hasSender);

// Waits up to 3 s, reading the statistics every 100 ms, until the outbound video report has encoded at
// least three frames beyond baseline.
QCoro::Task<bool> waitForEncodedFrames(WatchdogClock &clock,
                                       std::function<QCoro::Task<QList<RtcStatsReport>>()> readStats,
                                       qint64 baseline);
