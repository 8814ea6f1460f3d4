#pragma once

#include "ui/live/video_player_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The video player view's presentation state: the position the user dragged to, the seeks it sends
// (one at a time; a move during a seek only replaces the one waiting, so the latest wins) and whether
// playback failed. A new controller starts it afresh; work for the previous controller never touches it.
class VideoSeekQueue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A VideoPlayerController, or null.
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setController NOTIFY changed)
    Q_PROPERTY(bool playbackFailed READ playbackFailed NOTIFY changed)
    // The player's place shows "The file is unavailable" instead.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY changed)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY changed)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY changed)

public:
    explicit VideoSeekQueue(QObject *parent = nullptr) : QObject(parent) {}

    QObject *controllerObject() const { return controller_; }
    void setController(QObject *controller);

    bool playbackFailed() const { return playbackFailed_; }
    bool failed() const;
    bool playing() const;
    bool seekInFlight() const { return seekInFlight_; }
    std::optional<qint64> dragPosition() const { return dragPosition_; }
    std::optional<qint64> pendingSeek() const { return pendingSeek_; }
    // The duration in whole milliseconds, or 1 when that is 0.
    double sliderMaximum() const;
    // The dragged-to position until the seeks are done, else the playback position; within the range.
    double sliderValue() const;
    bool sliderEnabled() const { return durationMs() > 0; }

    // The user dragged or tapped the slider to x (milliseconds).
    Q_INVOKABLE void moveSlider(double x);
    // The play or pause button.
    Q_INVOKABLE void togglePlayback();

Q_SIGNALS:
    void changed();

private:
    qint64 durationMs() const;
    QCoro::Task<> enqueueVideoSeek(int generation);
    QCoro::Task<> toggleVideoPlayback(int generation);

    QPointer<VideoPlayerController> controller_;
    QMetaObject::Connection valueConnection_;
    // Grows with every controller change: work started for an earlier one checks it after each await.
    int generation_ = 0;
    std::optional<qint64> dragPosition_;
    std::optional<qint64> pendingSeek_;
    bool seekInFlight_ = false;
    bool playbackFailed_ = false;
};
