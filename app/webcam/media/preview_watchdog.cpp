/*
 * Judges from successive counter samples whether the encoder has stopped while the camera keeps
 * delivering, and picks the remedy. The caller owns the EncoderWatchdogState and passes it to each
 * tick, because evaluateEncoderHealth works on the difference from the sample before. A first
 * stall may be answered by re-applying the sender's parameters, and a later one ends the session
 * until changeSucceeded allows a new try. Time comes through WatchdogClock, so the waiting loop
 * can run without real delays.
 */
#include "webcam/media/preview_watchdog.h"

#include <qcoro/qcorotimer.h>

namespace {

class SteadyWatchdogClock : public WatchdogClock {
public:
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await QCoro::sleepFor(duration); }
};

} // namespace

WatchdogClock &steadyWatchdogClock() {
    static SteadyWatchdogClock clock;
    return clock;
}

void EncoderWatchdogState::resetSamples() {
    lastCameraFrames.reset();
    lastFramesEncoded.reset();
    lastPacketsSent.reset();
    stallCount = 0;
}

void EncoderWatchdogState::changeSucceeded() {
    recoveryTried = false;
    stallCount = 0;
}

void encoderTickDisconnected(EncoderWatchdogState &state) {
    state.stallCount = 0;
}

EncoderHealthDecision evaluateEncoderHealth(EncoderWatchdogState &state, const EncoderSample &sample,
                                            bool hasTrace, bool traceStarted, bool hasSender) {
    EncoderHealthDecision decision;
    const auto previousCamera = state.lastCameraFrames;
    const auto previousEncoded = state.lastFramesEncoded;
    const auto previousSent = state.lastPacketsSent;
    state.lastCameraFrames = sample.cameraFrames;
    state.lastFramesEncoded = sample.framesEncoded;
    state.lastPacketsSent = sample.packetsSent;

    const bool anyFlow = sample.framesEncoded > 0 || sample.packetsSent > 0;
    // A first sample has nothing to compare with, so it can't count as a rise, though non-zero
    // totals still count as flow.
    const bool rose = (previousEncoded && sample.framesEncoded > *previousEncoded) ||
                      (previousSent && sample.packetsSent > *previousSent);
    decision.recordPreviewStarted = hasTrace && ((!traceStarted && anyFlow) || rose);
    decision.previewFlowing = anyFlow;

    if (!previousCamera || !previousEncoded || !previousSent)
        return decision;
    const bool progressed = sample.framesEncoded > *previousEncoded || sample.packetsSent > *previousSent;
    // A camera that delivers nothing new leaves the encoder without work, so that is no stall.
    if (sample.cameraFrames <= *previousCamera || progressed) {
        state.stallCount = 0;
        return decision;
    }
    if (++state.stallCount < encoderStallTicks)
        return decision;
    // With camera totals 30, 60, 90, 120 and both sender counters unchanged, the first tick sets
    // the base and the fourth lands here. Clearing the count makes another decision take three
    // more stalled ticks.
    state.stallCount = 0;
    decision.stalled = true;
    const bool mayRecover = !state.recoveryTried && hasSender;
    // Set even when no sender was available, so the next stall can't choose recovery.
    state.recoveryTried = true;
    decision.recovery = mayRecover ? EncoderRecovery::reapplySenderParameters : EncoderRecovery::endSession;
    return decision;
}

QCoro::Task<bool> waitForEncodedFrames(WatchdogClock &clock,
                                       std::function<QCoro::Task<QList<RtcStatsReport>>()> readStats,
                                       qint64 baseline) {
    const auto deadline = clock.now() + std::chrono::milliseconds(3000);
    // The deadline is tested before the sleep, so a read that finishes late can still succeed.
    while (clock.now() < deadline) {
        co_await clock.sleep(std::chrono::milliseconds(100));
        const QList<RtcStatsReport> reports = co_await readStats();
        const auto progress = readEncoderProgress(reports);
        if (progress && progress->framesEncoded >= baseline + 3)
            co_return true;
    }
    co_return false;
}
