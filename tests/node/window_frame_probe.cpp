/*
 * Times what a window really displays by reading pixels back after each swap and decoding the
 * number drawn in them. Just before a frame is rendered, the probe works out where the band lies
 * in device pixels and stores it under a mutex. After the swap it copies that rectangle, fetches
 * the pixels and queues the result to the main thread. The timing class gathers its figures there,
 * so its counters need no lock. Swap delays exist only for codes passed to handed() before their
 * swap is reported.
 */
#include "window_frame_probe.h"

#include "support/qml_items.h"
#include "webcam/media/frame_code.h"
#include "webcam/media/gst_util.h"

#include <QGuiApplication>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

namespace {

xcb_connection_t *xcbConnection() {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The code in a band of 32-bit BGRX pixels, read left to right or mirrored.
std::optional<quint32> readBand(const uchar *pixels, int stride, int width, int height, bool mirrored) {
    std::vector<uchar> luma(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar *row = pixels + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uchar *p = row + 4 * (mirrored ? width - 1 - x : x);
            // Studio-range luma, as the camera drew it.
            luma[size_t(y) * size_t(width) + size_t(x)] =
                uchar((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) / 256 + 16);
        }
    }
    return frame_code::read(luma.data(), width, width, frame_code::maxBits);
}

} // namespace

WindowFrameProbe::WindowFrameProbe(QQuickWindow *window, QString itemName, QObject *parent)
    : QObject(parent), window_(window), itemName_(std::move(itemName)) {
    available_ = window && xcbConnection() != nullptr;
    if (!available_)
        return;
    // A direct connection runs the slot inside the signal; a queued one would run after
    // synchronising, when the items may have changed.
    connect(window, &QQuickWindow::beforeSynchronizing, this, &WindowFrameProbe::beforeSync,
            Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, &WindowFrameProbe::afterSwap, Qt::DirectConnection);
}

void WindowFrameProbe::beforeSync() {
    // The main thread is blocked while the scene graph synchronises: the items may be read here.
    std::optional<QRect> band;
    if (!item_)
        item_ = qml_items::find(window_, itemName_);
    QQuickItem *item = item_;
    if (item && qml_items::shown(item)) {
        QRectF picture = item->property("contentRect").toRectF();
        if (!picture.isValid())
            picture = QRectF(0, 0, item->width(), item->height());
        const QRectF scene = item->mapRectToScene(picture).normalized();
        const qreal ratio = window_->effectiveDevicePixelRatio();
        // The size is cut down while the position is rounded: 640.5 units at ratio 1.5 give 960
        // pixels, not 961.
        const int width = int(scene.width() * ratio);
        const int height = frame_code::heightFor(width, frame_code::maxBits);
        if (width >= frame_code::minWidth && scene.height() * ratio >= height)
            band = QRect(int(scene.x() * ratio + 0.5), int(scene.y() * ratio + 0.5), width, height);
    }
    std::lock_guard lock(mutex_);
    // An empty band is stored too, so a hidden or too small item stops the readback instead of
    // leaving the old rectangle in use.
    band_ = band;
}

void WindowFrameProbe::afterSwap() {
    // Taken before the readback, so the wait for the server does not count towards the frame's
    // age.
    const qint64 swapped = media::monotonicMicros();
    std::optional<QRect> band;
    {
        std::lock_guard lock(mutex_);
        band = band_;
    }
    if (!band || !window_)
        return;
    xcb_connection_t *connection = xcbConnection();
    const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window_->winId()),
                                      int16_t(band->x()), int16_t(band->y()), uint16_t(band->width()),
                                      uint16_t(band->height()), ~0u);
    // Blocks until the server answers. A failed request gives a null reply, which ends up as
    // unreadable.
    xcb_get_image_reply_t *reply = xcb_get_image_reply(connection, cookie, nullptr);
    std::optional<quint32> code;
    if (reply) {
        const int length = xcb_get_image_data_length(reply);
        if (reply->depth >= 24 && length >= band->width() * band->height() * 4) {
            const uchar *data = xcb_get_image_data(reply);
            // Derived from the reply's length, so any row padding is included.
            const int stride = length / band->height();
            code = readBand(data, stride, band->width(), band->height(), false);
            if (!code)
                code = readBand(data, stride, band->width(), band->height(), true);
        }
        // The pixels lie inside the reply, so it is freed only after both reading attempts.
        std::free(reply);
    }
    // Reported on the main thread, where the listeners live.
    if (code)
        QMetaObject::invokeMethod(
            this, [this, swapped, c = *code] { Q_EMIT codeShown(swapped, c); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            this, [this, swapped] { Q_EMIT unreadable(swapped); }, Qt::QueuedConnection);
}

WindowFrameTiming::WindowFrameTiming(QQuickWindow *window, QString itemName)
    : probe_(std::make_unique<WindowFrameProbe>(window, std::move(itemName))) {
    connect(probe_.get(), &WindowFrameProbe::codeShown, this, [this](qint64 swapped, quint32 code) {
        if (code == lastShown_)
            return; // the same frame in a later swap
        lastShown_ = code;
        ++shown_;
        // Unsigned subtraction survives the wrap: code 4294967000 and a swap whose low 32 bits are
        // 704 give 1000 µs.
        const quint32 age = quint32(swapped) - code;
        // A code slightly ahead of the swap wraps to a huge age; such frames count as shown but
        // add no age.
        if (age < 10000000)
            ages_.push_back(age);
        if (const auto handed = handedAt_.find(code); handed != handedAt_.end())
            swapDelays_.push_back(swapped - handed->second);
    });
    connect(probe_.get(), &WindowFrameProbe::unreadable, this, [this](qint64) { ++unreadable_; });
    // A 4 ms beat on the main thread: a beat that comes late by more than 8 ms is a stall.
    beat_.setTimerType(Qt::PreciseTimer);
    beat_.setInterval(4);
    connect(&beat_, &QTimer::timeout, this, [this] {
        const qint64 now = media::monotonicMicros();
        if (lastBeat_ > 0) {
            // Beats 13000 µs apart are 9000 µs late and count as a stall; 12000 µs apart is
            // exactly 8000 and does not.
            const qint64 late = now - lastBeat_ - 4000;
            longestLate_ = std::max(longestLate_, late);
            if (late > 8000)
                ++stalls_;
        }
        lastBeat_ = now;
    });
    beat_.start();
}

// A code handed in again gets the new time but keeps its place in the queue, so map and queue hold
// the same codes.
void WindowFrameTiming::handed(quint32 code, qint64 atUs) {
    // Codes wrap every 71 minutes: the oldest go by the order they came in, not by value.
    if (handedAt_.insert_or_assign(code, atUs).second)
        handedOrder_.push_back(code);
    // Each call adds at most one code, so dropping one is enough to stay at 512.
    if (handedOrder_.size() > 512) {
        handedAt_.erase(handedOrder_.front());
        handedOrder_.pop_front();
    }
}

void WindowFrameTiming::report(Json &line) {
    line["windowAvailable"] = probe_->available();
    line["windowAgesUs"] = ages_;
    line["swapDelaysUs"] = swapDelays_;
    line["windowFrames"] = shown_;
    line["windowUnreadable"] = unreadable_;
    line["stallsOver8ms"] = stalls_;
    line["longestLateUs"] = longestLate_;
    // The handed codes, last shown code and last beat are kept, so a frame or beat that spans two
    // reports is still matched and not counted twice.
    ages_.clear();
    swapDelays_.clear();
    shown_ = 0;
    unreadable_ = 0;
    stalls_ = 0;
    longestLate_ = 0;
}
