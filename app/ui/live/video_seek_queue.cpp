/*
 * Turns slider moves into seeks that run one after another, and the play button into play or pause
 * calls on the current player. A move stores its target as both the drag position and the pending
 * seek, and a coroutine loop takes the pending one until none is left. Each coroutine carries the
 * generation it started with; once the controller changes, the numbers differ and its late results
 * are dropped.
 */
#include "ui/live/video_seek_queue.h"

#include "core/logging.h"
#include "core/task_util.h"

#include <algorithm>
#include <cmath>

namespace {

Logger logger() {
    return Logger(QStringLiteral("UI"));
}

} // namespace

void VideoSeekQueue::setController(QObject *controller) {
    auto *next = qobject_cast<VideoPlayerController *>(controller);
    // Null passes through even when the pointer is already null: a destroyed player clears the
    // QPointer by itself, and the drag and seek state it left must still be reset.
    if (next == controller_ && next)
        return;
    disconnect(valueConnection_);
    controller_ = next;
    ++generation_;
    dragPosition_.reset();
    pendingSeek_.reset();
    seekInFlight_ = false;
    playbackFailed_ = false;
    if (next)
        valueConnection_ =
            connect(next, &VideoPlayerController::valueChanged, this, &VideoSeekQueue::changed);
    Q_EMIT changed();
}

bool VideoSeekQueue::failed() const {
    return playbackFailed_ || (controller_ && !controller_->errorString().isEmpty());
}

bool VideoSeekQueue::playing() const {
    return controller_ && controller_->playing();
}

qint64 VideoSeekQueue::durationMs() const {
    return controller_ ? std::max<qint64>(controller_->duration(), 0) : 0;
}

double VideoSeekQueue::sliderMaximum() const {
    const qint64 duration = durationMs();
    return duration > 0 ? double(duration) : 1.0;
}

double VideoSeekQueue::sliderValue() const {
    // A drag position wins over the player's, so the slider does not jump back while the seek is
    // still running.
    const qint64 position = dragPosition_ ? *dragPosition_ : (controller_ ? controller_->position() : 0);
    return std::clamp(double(position), 0.0, sliderMaximum());
}

void VideoSeekQueue::moveSlider(double x) {
    const qint64 duration = durationMs();
    if (duration <= 0 || !std::isfinite(x))
        return;
    // With a duration of 10000, x = 12000.4 rounds to 12000 and is clamped to 10000.
    const qint64 target = std::clamp<qint64>(std::llround(x), 0, duration);
    dragPosition_ = target;
    pendingSeek_ = target;
    Q_EMIT changed();
    if (!seekInFlight_)
        detachTask(enqueueVideoSeek(generation_), logger(), QStringLiteral("Seeking the video"));
}

void VideoSeekQueue::togglePlayback() {
    if (controller_)
        detachTask(toggleVideoPlayback(generation_), logger(), QStringLiteral("Toggling the playback"));
}

QCoro::Task<> VideoSeekQueue::enqueueVideoSeek(int generation) {
    QPointer<VideoSeekQueue> self(this);
    const QPointer<VideoPlayerController> controller = controller_;
    seekInFlight_ = true;
    Q_EMIT changed();
    // Positions that arrive during a seek only replace pendingSeek_: the next round sends the latest.
    while (self && generation == generation_ && controller && pendingSeek_) {
        const qint64 target = *pendingSeek_;
        // Emptied before the await, so a value found afterwards is a newer move: with moves to
        // 2000 and 3000 during a seek to 1000, only 3000 is sent next.
        pendingSeek_.reset();
        try {
            auto seeking = controller->seekTo(target);
            co_await seeking;
        } catch (const std::exception &error) {
            if (self && generation == generation_) {
                logger().warning(QStringLiteral("Seeking the video failed"), QString::fromUtf8(error.what()));
                // Stays set until setController installs another player or null.
                playbackFailed_ = true;
                Q_EMIT changed();
            }
            break;
        }
    }
    // A stale run must leave the flag alone: setController has cleared it, and a loop for the new
    // player may have set it again.
    if (!self || generation != generation_)
        co_return;
    seekInFlight_ = false;
    dragPosition_.reset();
    Q_EMIT changed();
}

QCoro::Task<> VideoSeekQueue::toggleVideoPlayback(int generation) {
    QPointer<VideoSeekQueue> self(this);
    const QPointer<VideoPlayerController> controller = controller_;
    try {
        // Relies on togglePlayback having checked the controller.
        if (controller->playing()) {
            auto pausing = controller->pause();
            co_await pausing;
        } else {
            auto playing = controller->play();
            co_await playing;
        }
    } catch (const std::exception &error) {
        if (self && generation == generation_) {
            logger().warning(QStringLiteral("Playing or pausing the video failed"),
                             QString::fromUtf8(error.what()));
            playbackFailed_ = true;
            Q_EMIT changed();
        }
    }
}
