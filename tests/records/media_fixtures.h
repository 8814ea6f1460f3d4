/*
 * Makes small real media: MP4 files from GStreamer launch descriptions and JPEG bytes encoded in
 * memory. A description is put together from mp4Pipeline, which names the muxer "m" and leaves
 * "%1" for the path, and from branches that end by linking to "m."; runPipeline then fills in the
 * path and blocks until the stream has ended.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <gst/gst.h>

// Media files made by the tests themselves: MP4s from GStreamer pipelines, JPEGs from QImageWriter.
namespace media_fixtures {

// Runs a pipeline (with "%1" standing for the output path) to its end; false on an error.
inline bool runPipeline(const QString &description, const QString &path) {
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.arg(path).toUtf8().constData(), &error);
    // A parse can set the error and still return a pipeline, so the null pointer decides and not
    // the error.
    if (!pipeline) {
        qWarning("pipeline: %s", error ? error->message : "?");
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // After 60 seconds without an end or an error the message is null, which counts as failure
    // below.
    GstMessage *msg =
        gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    // GStreamer wants an element back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

inline QString videoBranch(int width, int height, int frames, const QString &extra = {}) {
    // At 15 frames a second, 15 frames last 1000 ms and 3 last 200 ms. The extra text lands
    // between h264parse and the final link, so it needs a trailing space; empty gives "h264parse !
    // m.".
    return QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,width=%2,height=%3,framerate=15/1 ! "
                          "x264enc speed-preset=ultrafast ! h264parse %4! m. ")
        .arg(frames)
        .arg(width)
        .arg(height)
        .arg(extra);
}

inline QString mp4Pipeline(const QString &branches) {
    return QStringLiteral("mp4mux name=m ! filesink location=\"%1\" ") + branches;
}

inline const QString audioBranch =
    QStringLiteral("audiotestsrc num-buffers=20 ! audioconvert ! voaacenc ! aacparse ! m. ");

inline QByteArray jpeg(int width, int height, const char *format = "jpeg") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A file that cannot be opened yields an empty array, not an error.
inline QByteArray readAll(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace media_fixtures
