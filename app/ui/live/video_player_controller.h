#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

// What the video player view reads and drives of a player: its value (one notification for every field)
// and its three operations, each of which throws when it fails. The capture view's player is the real
// one; tests drive the view's seek queue through a stand-in whose operations they complete by hand.
class VideoPlayerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 duration READ duration NOTIFY valueChanged)
    Q_PROPERTY(qint64 position READ position NOTIFY valueChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY valueChanged)
    Q_PROPERTY(bool initialized READ initialized NOTIFY valueChanged)
    // Empty when there is no error.
    Q_PROPERTY(QString errorString READ errorString NOTIFY valueChanged)
    // Width over height of the picture; 0 while unknown.
    Q_PROPERTY(qreal aspectRatio READ aspectRatio NOTIFY valueChanged)

public:
    using QObject::QObject;

    // In milliseconds.
    virtual qint64 duration() const = 0;
    virtual qint64 position() const = 0;
    virtual bool playing() const = 0;
    virtual bool initialized() const = 0;
    virtual QString errorString() const = 0;
    virtual qreal aspectRatio() const = 0;

    virtual QCoro::Task<> seekTo(qint64 ms) = 0;
    // Restarts from the beginning when the position is at the end.
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;

    // Where the picture goes: a QVideoSink (a VideoOutput's videoSink), or null. The player hands it its
    // frames until it is released.
    Q_INVOKABLE virtual void setVideoSink(QObject *sink) = 0;
    // Stops using sink when it is still the one in use (a view that goes away, or moves to another player).
    Q_INVOKABLE virtual void releaseVideoSink(QObject *sink) = 0;

Q_SIGNALS:
    void valueChanged();
};
