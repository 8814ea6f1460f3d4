#pragma once

#include "core/completer.h"
#include "core/errors.h"
#include "ui/live/video_player_controller.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QVideoSink>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The player reported an error, or went away while an operation waited on it.
class VideoPlayerError : public AppError {
public:
    using AppError::AppError;
};

// Plays one captured video file (Qt Multimedia over GStreamer). initialize() loads the file and never
// throws: a file that cannot be played leaves errorString() set. The operations throw StateError before
// the file is loaded or after dispose(), and fail when the player reports an error or does not answer in
// time.
class CaptureVideoPlayer : public VideoPlayerController {
    Q_OBJECT
public:
    explicit CaptureVideoPlayer(const QString &path, QObject *parent = nullptr);
    ~CaptureVideoPlayer() override;

    const QString &path() const { return path_; }

    // Completes when the file is loaded and paused at its first frame, which a view then shows
    // (initialized() true), or failed (errorString() set); a second call waits for the first.
    QCoro::Task<> initialize();
    QCoro::Task<> seekTo(qint64 ms) override;
    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    // Stops and releases the player; later operations fail. Idempotent, never throws.
    QCoro::Task<> dispose();
    bool disposed() const { return disposed_; }

    qint64 duration() const override { return duration_; }
    qint64 position() const override { return position_; }
    bool playing() const override { return playing_; }
    bool initialized() const override { return initialized_; }
    QString errorString() const override { return errorString_; }
    qreal aspectRatio() const override { return aspectRatio_; }

    void setVideoSink(QObject *sink) override;
    void releaseVideoSink(QObject *sink) override;

private:
    struct Wait;
    void refresh();
    void fail(const QString &error);
    void checkWaits();
    void failWaits(const QString &error);
    // Completes once done() holds after one of the player's signals; fails on a player error, on dispose
    // and after limit.
    QCoro::Task<> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit, QString what);
    void ensureUsable(const char *operation) const;
    // Pauses the loaded player and waits (bounded) until its first frame is decoded.
    QCoro::Task<> showFirstFrame();

    QString path_;
    QMediaPlayer *player_ = nullptr;
    QPointer<QVideoSink> sink_;
    std::optional<Completer<>> initializing_;
    std::vector<std::shared_ptr<Wait>> waits_;
    qint64 duration_ = 0;
    qint64 position_ = 0;
    bool playing_ = false;
    bool initialized_ = false;
    bool disposed_ = false;
    QString errorString_;
    qreal aspectRatio_ = 0;
};
