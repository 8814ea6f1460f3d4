#include "ui/live/capture_video_player.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QMediaMetaData>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Loading runs the demuxer and the decoder's first frame; seeks and state changes answer within a frame
// or two. These bounds only catch a player that stopped answering.
constexpr auto loadLimit = 15s;
constexpr auto operationLimit = 5s;

Logger logger() {
    return Logger(QStringLiteral("UI"));
}

} // namespace

struct CaptureVideoPlayer::Wait {
    std::function<bool()> done;
    Completer<> completer;
    std::unique_ptr<QTimer> timer;
};

CaptureVideoPlayer::CaptureVideoPlayer(const QString &path, QObject *parent)
    : VideoPlayerController(parent), path_(path) {}

CaptureVideoPlayer::~CaptureVideoPlayer() {
    failWaits(QStringLiteral("The video player was destroyed"));
}

QCoro::Task<> CaptureVideoPlayer::initialize() {
    if (initializing_) {
        const Completer<> first = *initializing_;
        co_await first;
        co_return;
    }
    Completer<> done;
    initializing_ = done;
    if (disposed_) {
        fail(QStringLiteral("The video player was disposed"));
        done.complete();
        co_return;
    }
    player_ = new QMediaPlayer(this);
    const auto changed = [this] {
        refresh();
        checkWaits();
    };
    connect(player_, &QMediaPlayer::durationChanged, this, changed);
    connect(player_, &QMediaPlayer::positionChanged, this, changed);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, changed);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, changed);
    connect(player_, &QMediaPlayer::metaDataChanged, this, changed);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        fail(text.isEmpty() ? QStringLiteral("The video cannot be played") : text);
    });
    // The player renders into a sink of its own, a child that goes after it: its GStreamer element then
    // leaves the pipeline only once the player has set it to NULL. A view's sink that entered the pipeline
    // would leave it while playing and be disposed in READY when the view goes. Frames are handed on to
    // the view's sink on this thread; they are shared, not copied.
    auto *ownSink = new QVideoSink(player_);
    connect(ownSink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        if (sink_)
            sink_->setVideoFrame(frame);
        checkWaits();
    });
    player_->setVideoSink(ownSink);
    player_->setSource(QUrl::fromLocalFile(path_));

    QPointer<CaptureVideoPlayer> self(this);
    try {
        auto loadedOrInvalid = [this] {
            const auto status = player_->mediaStatus();
            return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
                   status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia ||
                   status == QMediaPlayer::InvalidMedia;
        };
        // Named first: g++ 12 destroys temporaries bound to a coroutine's parameters in a co_await twice.
        auto waiting = waitUntil(loadedOrInvalid, loadLimit, QStringLiteral("Loading the video"));
        co_await waiting;
    } catch (const std::exception &error) {
        if (self && errorString_.isEmpty())
            fail(QString::fromUtf8(error.what()));
    }
    if (!self) {
        done.complete();
        co_return;
    }
    if (errorString_.isEmpty() && player_ && player_->mediaStatus() == QMediaPlayer::InvalidMedia)
        fail(QStringLiteral("The video cannot be played"));
    if (errorString_.isEmpty() && player_) {
        // A loaded player that was never started hands out no picture: paused, it decodes the first frame,
        // so a video that is opened shows where it starts instead of black.
        co_await showFirstFrame();
        if (!self) {
            done.complete();
            co_return;
        }
    }
    if (errorString_.isEmpty() && player_) {
        initialized_ = true;
        refresh();
        Q_EMIT valueChanged();
    } else {
        logger().warning(QStringLiteral("Could not open the video"), errorString_);
    }
    done.complete();
}

QCoro::Task<> CaptureVideoPlayer::showFirstFrame() {
    QPointer<CaptureVideoPlayer> self(this);
    const QPointer<QVideoSink> ownSink = player_->videoSink();
    player_->pause();
    try {
        auto framed = [ownSink] { return !ownSink || ownSink->videoFrame().isValid(); };
        auto waiting = waitUntil(framed, operationLimit, QStringLiteral("Showing the first frame"));
        co_await waiting;
    } catch (const TimeoutError &error) {
        // Still playable: the picture comes with play.
        if (self)
            logger().warning(QStringLiteral("The video showed no first frame"),
                             QString::fromUtf8(error.what()));
    } catch (const std::exception &error) {
        if (self && errorString_.isEmpty())
            fail(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> CaptureVideoPlayer::seekTo(qint64 ms) {
    ensureUsable("seek");
    const qint64 target = std::clamp<qint64>(ms, 0, std::max<qint64>(duration_, 0));
    // The player reports the new position once the pipeline has moved there.
    int reports = 0;
    auto counter = connect(player_, &QMediaPlayer::positionChanged, this, [&reports] { ++reports; });
    player_->setPosition(target);
    refresh();
    QPointer<CaptureVideoPlayer> self(this);
    std::exception_ptr failure;
    try {
        auto moved = [this, target, &reports] { return reports > 0 || position_ == target; };
        auto waiting = waitUntil(moved, operationLimit, QStringLiteral("Seeking"));
        co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        disconnect(counter);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> CaptureVideoPlayer::play() {
    ensureUsable("play");
    // At the end the player would stop at once: start over.
    if (player_->mediaStatus() == QMediaPlayer::EndOfMedia || (duration_ > 0 && position_ >= duration_))
        player_->setPosition(0);
    player_->play();
    refresh();
    auto started = [this] {
        return player_->playbackState() == QMediaPlayer::PlayingState ||
               player_->mediaStatus() == QMediaPlayer::EndOfMedia;
    };
    auto waiting = waitUntil(started, operationLimit, QStringLiteral("Starting the playback"));
    co_await waiting;
}

QCoro::Task<> CaptureVideoPlayer::pause() {
    ensureUsable("pause");
    player_->pause();
    refresh();
    auto paused = [this] { return player_->playbackState() != QMediaPlayer::PlayingState; };
    auto waiting = waitUntil(paused, operationLimit, QStringLiteral("Pausing the playback"));
    co_await waiting;
}

QCoro::Task<> CaptureVideoPlayer::dispose() {
    if (disposed_)
        co_return;
    disposed_ = true;
    failWaits(QStringLiteral("The video player was disposed"));
    if (player_) {
        player_->disconnect(this);
        player_->stop();
        // Not deleted here: a caller may run inside one of the player's own signals.
        player_->deleteLater();
        player_ = nullptr;
    }
    if (playing_) {
        playing_ = false;
        Q_EMIT valueChanged();
    }
}

void CaptureVideoPlayer::setVideoSink(QObject *sink) {
    sink_ = qobject_cast<QVideoSink *>(sink);
    // A view that comes while the video is paused shows the current picture at once.
    if (sink_ && player_ && player_->videoSink() && player_->videoSink()->videoFrame().isValid())
        sink_->setVideoFrame(player_->videoSink()->videoFrame());
}

void CaptureVideoPlayer::releaseVideoSink(QObject *sink) {
    if (sink && sink == sink_)
        sink_ = nullptr;
}

void CaptureVideoPlayer::refresh() {
    if (!player_)
        return;
    const qint64 duration = std::max<qint64>(player_->duration(), 0);
    const qint64 position = std::clamp<qint64>(player_->position(), 0, std::max(duration, qint64(0)));
    const bool playing = player_->playbackState() == QMediaPlayer::PlayingState;
    qreal aspectRatio = aspectRatio_;
    const QSize size = player_->metaData().value(QMediaMetaData::Resolution).toSize();
    if (size.width() > 0 && size.height() > 0)
        aspectRatio = qreal(size.width()) / size.height();
    if (duration == duration_ && position == position_ && playing == playing_ && aspectRatio == aspectRatio_)
        return;
    duration_ = duration;
    position_ = position;
    playing_ = playing;
    aspectRatio_ = aspectRatio;
    Q_EMIT valueChanged();
}

void CaptureVideoPlayer::fail(const QString &error) {
    if (errorString_.isEmpty()) {
        errorString_ = error;
        Q_EMIT valueChanged();
    }
    failWaits(error);
}

void CaptureVideoPlayer::checkWaits() {
    const auto waits = waits_;
    for (const auto &wait : waits)
        if (!wait->completer.isCompleted() && wait->done())
            wait->completer.complete();
    std::erase_if(waits_, [](const auto &wait) { return wait->completer.isCompleted(); });
}

void CaptureVideoPlayer::failWaits(const QString &error) {
    const auto waits = std::move(waits_);
    waits_.clear();
    for (const auto &wait : waits)
        wait->completer.completeError(std::make_exception_ptr(VideoPlayerError(error)));
}

QCoro::Task<> CaptureVideoPlayer::waitUntil(std::function<bool()> done, std::chrono::milliseconds limit,
                                            QString what) {
    if (done())
        co_return;
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    wait->timer = std::make_unique<QTimer>();
    wait->timer->setSingleShot(true);
    const std::weak_ptr<Wait> weak = wait;
    QObject::connect(wait->timer.get(), &QTimer::timeout, [weak, limit, what] {
        if (const auto expired = weak.lock())
            expired->completer.completeError(std::make_exception_ptr(
                TimeoutError(what + QStringLiteral(" timed out after %1 ms").arg(limit.count()))));
    });
    wait->timer->start(limit);
    waits_.push_back(wait);
    const Completer<> completer = wait->completer;
    co_await completer;
}

void CaptureVideoPlayer::ensureUsable(const char *operation) const {
    if (disposed_ || !player_)
        throw StateError(QStringLiteral("Cannot %1: the video player is %2")
                             .arg(QLatin1String(operation), disposed_ ? QStringLiteral("disposed")
                                                                      : QStringLiteral("not initialized")));
    if (!initialized_)
        throw StateError(QStringLiteral("Cannot %1: the video is not loaded").arg(QLatin1String(operation)));
    if (!errorString_.isEmpty())
        throw VideoPlayerError(errorString_);
}
