/*
 * Turns GStreamer samples into QVideoFrames and carries them from the streaming thread to a
 * QVideoSink on the main thread. A Delivery is registered with the track as its sink: onFrame()
 * applies the rate limit, converts the sample and parks the result in a one-frame slot, and a task
 * posted to the main thread empties that slot into present(). The preview limits cross threads as
 * atomics and the slot is guarded by a mutex. Deliveries are made and dropped in setSource(),
 * which dispose() and the destructor reach with a null track.
 */
#include "webcam/media/video_renderer.h"

#include "webcam/media/capture_sizes.h"

#include <gst/video/video.h>

#include <QVideoFrameFormat>
#include <cstring>

namespace {

// Format_Invalid is not an error here: it tells videoFrameFromSample() to take the I420 conversion
// path.
QVideoFrameFormat::PixelFormat qtFormat(GstVideoFormat format) {
    switch (format) {
    case GST_VIDEO_FORMAT_I420:
        return QVideoFrameFormat::Format_YUV420P;
    case GST_VIDEO_FORMAT_YV12:
        return QVideoFrameFormat::Format_YV12;
    case GST_VIDEO_FORMAT_NV12:
        return QVideoFrameFormat::Format_NV12;
    case GST_VIDEO_FORMAT_NV21:
        return QVideoFrameFormat::Format_NV21;
    case GST_VIDEO_FORMAT_YUY2:
        return QVideoFrameFormat::Format_YUYV;
    case GST_VIDEO_FORMAT_UYVY:
        return QVideoFrameFormat::Format_UYVY;
    case GST_VIDEO_FORMAT_BGRA:
        return QVideoFrameFormat::Format_BGRA8888;
    case GST_VIDEO_FORMAT_BGRx:
        return QVideoFrameFormat::Format_BGRX8888;
    case GST_VIDEO_FORMAT_RGBA:
        return QVideoFrameFormat::Format_RGBA8888;
    case GST_VIDEO_FORMAT_RGBx:
        return QVideoFrameFormat::Format_RGBX8888;
    case GST_VIDEO_FORMAT_GRAY8:
        return QVideoFrameFormat::Format_Y8;
    default:
        return QVideoFrameFormat::Format_Invalid;
    }
}

// Makes a deep copy, so the result stays valid after the source is unmapped. The source must
// already be mapped for reading. An invalid frame comes back when Qt cannot map the new one.
QVideoFrame copyFrame(const GstVideoFrame &source, QVideoFrameFormat::PixelFormat pixelFormat) {
    const GstVideoInfo &info = source.info;
    QVideoFrame frame(
        QVideoFrameFormat(QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)), pixelFormat));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    const int planes = std::min<int>(frame.planeCount(), GST_VIDEO_INFO_N_PLANES(&info));
    for (int plane = 0; plane < planes; ++plane) {
        const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
        uchar *to = frame.bits(plane);
        const int toStride = frame.bytesPerLine(plane);
        // A plane is as tall as the tallest component stored in it. For NV12 at 640x480, plane 0
        // holds only Y and gives 480 rows, while plane 1 holds U and V and gives 240.
        int rows = 0;
        for (guint comp = 0; comp < GST_VIDEO_INFO_N_COMPONENTS(&info); ++comp)
            if (GST_VIDEO_FORMAT_INFO_PLANE(info.finfo, comp) == guint(plane))
                rows = std::max(rows, int(GST_VIDEO_INFO_COMP_HEIGHT(&info, comp)));
        // The two sides may pad their rows differently, so each row is copied on its own. With
        // strides of 640 and 704, 640 bytes are copied and each pointer advances by its own
        // stride.
        const int rowBytes = std::min(fromStride, toStride);
        // Bounded by what the mapped plane can hold; a zero stride gives no rows instead of a
        // division by zero.
        const int rowCount = std::min(rows, toStride > 0 ? frame.mappedBytes(plane) / toStride : 0);
        for (int row = 0; row < rowCount; ++row)
            std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride, size_t(rowBytes));
    }
    frame.unmap();
    return frame;
}

} // namespace

// The caps and buffer are borrowed from the sample, so neither is unreferenced here. A frame with
// a matching Qt format that needs no shrinking is copied directly; anything else goes through the
// converter first.
QVideoFrame videoFrameFromSample(GstSample *sample, int maxWidth, int maxHeight) {
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return QVideoFrame();
    QVideoFrameFormat::PixelFormat pixelFormat = qtFormat(GST_VIDEO_INFO_FORMAT(&info));
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    // Both limits must be positive to count. A 1920x1080 frame shrinks for 1280x720, but keeps its
    // size for 1280x0.
    const bool shrink = maxWidth > 0 && maxHeight > 0 && (width > maxWidth || height > maxHeight);

    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, buffer, GST_MAP_READ))
        return QVideoFrame();
    QVideoFrame result;
    if (pixelFormat != QVideoFrameFormat::Format_Invalid && !shrink) {
        result = copyFrame(source, pixelFormat);
    } else {
        // Convert (and scale) into I420, which every Qt backend shows.
        const FrameSize target =
            shrink ? fitSize(width, height, maxWidth, maxHeight) : FrameSize{width, height};
        GstVideoInfo outInfo;
        // This call resets the whole info, so the rate and interlace mode have to be copied in
        // after it.
        gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_I420, guint(target.width), guint(target.height));
        // The converter changes size and format only: it refuses frames whose rate or interlacing differ.
        GST_VIDEO_INFO_FPS_N(&outInfo) = GST_VIDEO_INFO_FPS_N(&info);
        GST_VIDEO_INFO_FPS_D(&outInfo) = GST_VIDEO_INFO_FPS_D(&info);
        GST_VIDEO_INFO_INTERLACE_MODE(&outInfo) = GST_VIDEO_INFO_INTERLACE_MODE(&info);
        // Owned by this function. copyFrame() takes the pixels out, so the buffer can be released
        // whether or not the conversion worked.
        GstBuffer *out = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&outInfo), nullptr);
        GstVideoFrame converted;
        if (gst_video_frame_map(&converted, &outInfo, out, GST_MAP_WRITE)) {
            GstVideoConverter *converter = gst_video_converter_new(&info, &outInfo, nullptr);
            if (converter) {
                gst_video_converter_frame(converter, &source, &converted);
                gst_video_converter_free(converter);
                result = copyFrame(converted, QVideoFrameFormat::Format_YUV420P);
            }
            gst_video_frame_unmap(&converted);
        }
        gst_buffer_unref(out);
    }
    gst_video_frame_unmap(&source);
    return result;
}

// Converts frames on the streaming thread and posts them to the main thread. Only the newest frame
// waits: when the main thread is behind, older ones are dropped rather than queued.
struct VideoRenderer::Delivery : FrameSink, std::enable_shared_from_this<Delivery> {
    QPointer<VideoRenderer> renderer; // read on the main thread only
    // Cleared by setSource() when this delivery is retired, so a task already queued for the main
    // thread shows nothing.
    std::atomic<bool> active{true};
    std::atomic<int> maxWidth{0};
    std::atomic<int> maxHeight{0};
    std::atomic<int> maxFps{0};
    std::atomic<qint64> lastFrameUs{0};
    // Guards pending and posted, which have to change together.
    std::mutex mutex;
    QVideoFrame pending;
    // True while a main-thread task that will collect pending is on its way.
    bool posted = false;

    void onFrame(GstSample *sample) override {
        if (!active.load())
            return;
        if (const int fps = maxFps.load(); fps > 0) {
            const qint64 now = media::monotonicMicros();
            // At 30 fps the spacing is 33333 us and the threshold below is 29999 us: a frame 29000
            // us after the last accepted one is dropped, one after 30000 us passes.
            const qint64 spacing = 1000000 / fps;
            // A little slack so a source at exactly the limit keeps all its frames.
            if (now - lastFrameUs.load() < spacing * 9 / 10)
                return;
            // Stored before the conversion, so a sample that fails to convert still uses up its
            // time slot.
            lastFrameUs.store(now);
        }
        // Converted before the lock is taken, so the main thread never waits for a pixel copy.
        QVideoFrame frame = videoFrameFromSample(sample, maxWidth.load(), maxHeight.load());
        if (!frame.isValid())
            return;
        bool post = false;
        {
            std::lock_guard lock(mutex);
            pending = std::move(frame);
            // Only the frame that finds posted false posts a task. If A, B and C arrive before the
            // main thread runs, A posts, B and C replace pending, and the task shows C.
            post = !std::exchange(posted, true);
        }
        if (post) {
            // A weak reference lets a queued task outlive the delivery without keeping it alive.
            std::weak_ptr<Delivery> weak = weak_from_this();
            media::postToMain([weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                QVideoFrame next;
                {
                    std::lock_guard lock(self->mutex);
                    // Taking the frame and clearing posted happen under one lock. Otherwise a
                    // frame arriving in between would find posted still true, post no task and sit
                    // in the slot until another frame came.
                    next = std::move(self->pending);
                    self->pending = QVideoFrame();
                    self->posted = false;
                }
                if (self->active.load() && self->renderer && next.isValid())
                    self->renderer->present(std::move(next));
            });
        }
    }
};

VideoRenderer::VideoRenderer(QObject *parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() {
    dispose();
}

// Retires the old delivery completely before making a new one. The size, the frame count and the
// last frame carry over from the previous source; only the first-frame flag starts afresh.
void VideoRenderer::setSource(std::shared_ptr<VideoTrack> track) {
    if (source_ && delivery_) {
        // The flag goes first, so calls that have not started yet return at once. removeSink()
        // then waits for a delivery in progress, because the fanout holds its lock while it calls
        // sinks.
        delivery_->active = false;
        source_->removeSink(delivery_.get());
    }
    disconnect(limitsConnection_);
    delivery_.reset();
    source_ = std::move(track);
    firstFrameSeen_ = false;
    if (!source_)
        return;
    delivery_ = std::make_shared<Delivery>();
    delivery_->renderer = this;
    limitsConnection_ =
        connect(source_.get(), &VideoTrack::previewLimitsChanged, this, &VideoRenderer::applyLimits);
    // Set before the sink is added, so even the first frame obeys the limits.
    applyLimits();
    source_->addSink(delivery_);
}

void VideoRenderer::applyLimits() {
    if (!delivery_ || !source_)
        return;
    const PreviewLimits limits = source_->previewLimits();
    delivery_->maxWidth = limits.maxWidth;
    delivery_->maxHeight = limits.maxHeight;
    delivery_->maxFps = limits.maxFps;
}

void VideoRenderer::setVideoSink(QVideoSink *sink) {
    sink_ = sink;
}

void VideoRenderer::dispose() {
    setSource(nullptr);
}

// Listeners learn of a new size before the frame reaches the sink, and of the first frame only
// after it has. Without a sink the frame is still counted, kept and announced.
void VideoRenderer::present(QVideoFrame frame) {
    const QSize size = frame.size();
    if (size.width() != width_ || size.height() != height_) {
        width_ = size.width();
        height_ = size.height();
        Q_EMIT resized(width_, height_);
    }
    ++framesRendered_;
    lastFrame_ = frame;
    if (sink_)
        sink_->setVideoFrame(frame);
    Q_EMIT frameRendered(frame);
    if (!firstFrameSeen_) {
        firstFrameSeen_ = true;
        Q_EMIT firstFrameRendered();
    }
}
