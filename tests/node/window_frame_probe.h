#pragma once

#include "core/model_mapping.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// Reads the time code a synthetic camera draws into each frame (frame_code) off the window as the screen
// shows it: after every swap the band under the top edge of an item's picture is read back from the X
// server and decoded, so what is timed is the picture on the screen, not the frame handed to the sink.
// Needs the xcb platform (Xvfb); elsewhere it reads nothing. A mirrored picture is read flipped.
class WindowFrameProbe : public QObject {
    Q_OBJECT
public:
    // item: found again on every frame by its objectName (pages come and go); its `contentRect` property
    // (a VideoOutput's) is the picture's area when it has one, else the whole item.
    WindowFrameProbe(QQuickWindow *window, QString itemName, QObject *parent = nullptr);

    bool available() const { return available_; }

Q_SIGNALS:
    // On the main thread: a swap at swappedUs (CLOCK_MONOTONIC) showed the frame with that code.
    void codeShown(qint64 swappedUs, quint32 code);
    // A swap while the item was shown whose band held no readable code.
    void unreadable(qint64 swappedUs);

private:
    void beforeSync();
    void afterSwap();

    QPointer<QQuickWindow> window_;
    QString itemName_;
    // Looked up again once the one found is gone.
    QPointer<QQuickItem> item_;
    bool available_ = false;
    // Written while the scene graph synchronises (the main thread waits), read after the swap.
    std::mutex mutex_;
    std::optional<QRect> band_;
};

// Frame timing on the window (benchmarks), between two reports: each frame's age when the window first showed
// it (by its time code), the delay from the frame handed to the sink (handed()) to that swap, the frames
// shown and unreadable, and how late a 4 ms beat on the main thread came (over 8 ms late is a stall).
class WindowFrameTiming : public QObject {
public:
    WindowFrameTiming(QQuickWindow *window, QString itemName);

    // A frame with that code was handed to the sink at that time.
    void handed(quint32 code, qint64 atUs);
    // Adds the figures since the last report to line and starts the next window.
    void report(Json &line);

private:
    std::unique_ptr<WindowFrameProbe> probe_;
    std::unordered_map<quint32, qint64> handedAt_;
    std::deque<quint32> handedOrder_;
    quint32 lastShown_ = 0;
    std::vector<quint32> ages_;
    std::vector<qint64> swapDelays_;
    qint64 shown_ = 0;
    qint64 unreadable_ = 0;
    QTimer beat_;
    qint64 lastBeat_ = 0;
    qint64 stalls_ = 0;
    qint64 longestLate_ = 0;
};
