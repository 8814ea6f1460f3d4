/*
 * Turns a list of synthetic cameras or the platform's devices into cameras with modes, picks a
 * mode for a requested size and rate, and builds the GStreamer bin that delivers it. Platform
 * modes are read from device caps, synthetic ones from the options in the value. The chosen camera
 * and mode then go to createCameraSource, which finds its source element again by the name
 * "camera" and may hang buffer probes on that element's pad. Each probe owns its own data, so
 * cameras share no state.
 */
#include "webcam/media/camera_devices.h"

#include "webcam/media/frame_code.h"

#include <gst/video/video.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cstring>

QList<CameraMode> syntheticCameraModes() {
    return {{1920, 1080, 30, false}, {1280, 720, 30, false}, {640, 480, 30, false}};
}

QList<CameraDevice> syntheticCameras(const QString &value) {
    QList<CameraDevice> cameras;
    const QString trimmed = value.trimmed();
    // An empty or blank value asks for no cameras at all.
    if (trimmed.isEmpty())
        return cameras;
    QStringList names;
    bool isCount = false;
    const int count = trimmed.toInt(&isCount);
    if (isCount) {
        // The clamp bounds what a number can ask for: "99" gives 16 cameras, while "0" and "-3"
        // give none.
        for (int i = 1; i <= std::clamp(count, 0, 16); ++i)
            names << QStringLiteral("Synthetic Camera %1").arg(i);
    } else {
        // Commas split names before brackets are looked at, which is why options are separated by
        // spaces. Blank entries vanish: "A, ,B" gives two cameras.
        for (const QString &name : trimmed.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!name.trimmed().isEmpty())
                names << name.trimmed();
    }
    // The bracket group must end the name. "Studio [busy]" gives the label "Studio" and the option
    // "busy"; a name without such a group keeps its whole text as label.
    static const QRegularExpression options(QStringLiteral("^(.*?)\\s*\\[([^\\]]*)\\]$"));
    // At most five digits a side, so the conversion to int below cannot overflow.
    static const QRegularExpression size(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    for (int i = 0; i < names.size(); ++i) {
        CameraDevice camera;
        // The id is the position in the list, from 1, so two cameras with the same name still
        // differ, and reordering the names moves the ids.
        camera.deviceId = QStringLiteral("synthetic:%1").arg(i + 1);
        camera.label = names[i];
        camera.synthetic = true;
        if (const QRegularExpressionMatch match = options.match(names[i]); match.hasMatch()) {
            camera.label = match.captured(1);
            for (const QString &option : match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (option == QLatin1String("busy")) {
                    camera.busy = true;
                } else if (const QRegularExpressionMatch wh = size.match(option); wh.hasMatch()) {
                    const CameraMode mode{wh.captured(1).toInt(), wh.captured(2).toInt(), 30, false};
                    // Zero sizes and repeats are dropped, and an option that is neither "busy" nor
                    // a size is ignored.
                    if (mode.width > 0 && mode.height > 0 && !camera.modes.contains(mode))
                        camera.modes << mode;
                }
            }
        }
        // Reached with no options, with "busy" alone, or when no size was usable: a camera never
        // ends up without modes.
        if (camera.modes.isEmpty())
            camera.modes = syntheticCameraModes();
        cameras << camera;
    }
    return cameras;
}

namespace {

// Adds one mode per frame rate found in a caps field, which may hold a single fraction, a list or
// a range. Rates become whole numbers and modes already present are skipped, so caps structures
// that overlap do not produce duplicates.
void addRates(QList<CameraMode> &modes, int width, int height, bool jpeg, const GValue *rate) {
    QList<int> rates;
    const auto fractionRate = [](const GValue *v) {
        const int d = gst_value_get_fraction_denominator(v);
        // A zero denominator yields 0, which the loop at the end drops like every rate that is not
        // positive.
        return d > 0 ? gst_value_get_fraction_numerator(v) / d : 0;
    };
    if (!rate) {
        // Caps that name no rate are taken as 30 fps.
        rates << 30;
    } else if (GST_VALUE_HOLDS_FRACTION(rate)) {
        rates << fractionRate(rate);
    } else if (GST_VALUE_HOLDS_LIST(rate)) {
        for (guint i = 0; i < gst_value_list_get_size(rate); ++i)
            rates << fractionRate(gst_value_list_get_value(rate, i));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(rate)) {
        // A range adds one mode, its upper end but no more than 30: up to 60/1 gives 30, up to
        // 15/1 gives 15.
        rates << std::min(fractionRate(gst_value_get_fraction_range_max(rate)), 30);
    }
    for (int fps : rates) {
        const CameraMode mode{width, height, fps, jpeg};
        if (fps > 0 && !modes.contains(mode))
            modes << mode;
    }
}

// What a v4l2 source does when another process holds the device: it plays, and its streaming thread posts
// a resource-busy error when it tries to set up the device; no frame ever leaves it.
void failAsBusy(GstElement *source) {
    GstRef<GstPad> pad(gst_element_get_static_pad(source, "src"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *pad, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
            // The probe runs for every buffer, but exchange returns false only the first time, so
            // the error is posted once while all buffers are dropped.
            if (!static_cast<std::atomic<bool> *>(data)->exchange(true)) {
                GstElement *element = GST_ELEMENT(GST_PAD_PARENT(pad));
                GST_ELEMENT_ERROR(element, RESOURCE, BUSY, ("Device is busy"), (nullptr));
            }
            return GST_PAD_PROBE_DROP;
        },
        new std::atomic<bool>(false), [](gpointer data) { delete static_cast<std::atomic<bool> *>(data); });
}

// Stamps each frame with the time it leaves the source (see syntheticTimeCodeVariable).
void drawTimeCodes(GstElement *source, const CameraMode &mode) {
    // A picture too small to hold the whole code is left unstamped.
    if (mode.width < frame_code::minWidth ||
        mode.height < frame_code::heightFor(mode.width, frame_code::maxBits))
        return;
    // Describes the I420 layout that createCameraSource fixes in the caps of synthetic cameras;
    // the two must agree, or the planes would be mapped wrongly. The probe owns it and its destroy
    // callback deletes it.
    auto *info = new GstVideoInfo;
    gst_video_info_set_format(info, GST_VIDEO_FORMAT_I420, guint(mode.width), guint(mode.height));
    GstRef<GstPad> pad(gst_element_get_static_pad(source, "src"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *probe, gpointer data) -> GstPadProbeReturn {
            // Read before any copying or drawing, so the time spent on those counts as part of the
            // measured delay.
            const qint64 now = media::monotonicMicros();
            // Making the buffer writable can consume it and return a copy, so the probe info must
            // be given the result; otherwise the pad would push on the old pointer.
            GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(probe));
            GST_PAD_PROBE_INFO_DATA(probe) = buffer;
            GstVideoFrame frame;
            if (gst_video_frame_map(&frame, static_cast<GstVideoInfo *>(data), buffer, GST_MAP_WRITE)) {
                const int width = GST_VIDEO_FRAME_WIDTH(&frame);
                frame_code::draw(static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                 GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, quint32(now),
                                 frame_code::maxBits);
                // Grey chroma under the code, so that it reads back from a picture in RGB (the window) as
                // it does from the luma plane: on a coloured pattern its blocks would turn coloured.
                const int rows = (frame_code::heightFor(width, frame_code::maxBits) + 1) / 2;
                // The chroma planes of I420 have half the luma size, so both counts round up: 5
                // luma rows need 3 chroma rows.
                const int columns = (frame_code::blocksPerRow * width / frame_code::blocksAcross + 1) / 2;
                for (guint plane = 1; plane <= 2; ++plane) {
                    auto *chroma = static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
                    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
                    for (int y = 0; y < rows; ++y)
                        std::memset(chroma + qsizetype(y) * stride, 128, size_t(columns));
                }
                gst_video_frame_unmap(&frame);
            }
            // The frame goes on even if it could not be mapped, just without a code.
            return GST_PAD_PROBE_OK;
        },
        info, [](gpointer data) { delete static_cast<GstVideoInfo *>(data); });
}

} // namespace

QList<CameraMode> cameraModesFromCaps(const GstCaps *caps) {
    QList<CameraMode> modes;
    if (!caps)
        return modes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        // Only JPEG and raw video become modes, the two forms createCameraSource can build a
        // source for.
        const bool jpeg = gst_structure_has_name(s, "image/jpeg");
        if (!jpeg && !gst_structure_has_name(s, "video/x-raw"))
            continue;
        int width = 0;
        int height = 0;
        if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
            continue; // ranges of sizes are not what webcams offer
        addRates(modes, width, height, jpeg, gst_structure_get_value(s, "framerate"));
    }
    return modes;
}

QList<CameraDevice> probePlatformCameras() {
    QList<CameraDevice> cameras;
    GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
    // The monitor is never started, so asking for its devices probes the hardware during the call.
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor.get());
    for (GList *item = devices; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        CameraDevice camera;
        GCharRef name(gst_device_get_display_name(device));
        camera.label = gstText(name.get());
        if (GstStructure *properties = gst_device_get_properties(device)) {
            // The first key that is present wins, so the V4L2 path goes before the general one.
            for (const char *key : {"api.v4l2.path", "device.path"}) {
                if (const gchar *path = gst_structure_get_string(properties, key)) {
                    camera.path = gstText(path);
                    break;
                }
            }
            gst_structure_free(properties);
        }
        camera.deviceId = camera.path.isEmpty() ? camera.label : camera.path;
        CapsRef caps(gst_device_get_caps(device));
        camera.modes = cameraModesFromCaps(caps.get());
        // A device without a path could not be opened by v4l2src, and one without modes has
        // nothing to choose, so both are left out.
        if (!camera.path.isEmpty() && !camera.modes.isEmpty())
            cameras << camera;
    }
    // The list and a reference to each device belong to this function; both are released here.
    g_list_free_full(devices, gst_object_unref);
    return cameras;
}

std::optional<CameraMode> chooseCameraMode(const QList<CameraMode> &modes, int width, int height, int fps) {
    std::optional<CameraMode> best;
    // Ranks two modes of the same size. For 30 fps, JPEG at 30 beats raw at 15, raw at 60 beats
    // JPEG at 30, and raw at 30 beats raw at 60. If both are too slow, the faster wins whatever
    // its format.
    const auto better = [fps](const CameraMode &a, const CameraMode &b) {
        const bool aMeets = a.fps >= fps;
        const bool bMeets = b.fps >= fps;
        if (aMeets != bMeets)
            return aMeets;
        if (!aMeets)
            return a.fps > b.fps;
        if (a.jpeg != b.jpeg)
            return !a.jpeg;
        return a.fps < b.fps; // the closest rate that is enough
    };
    for (const CameraMode &mode : modes) {
        if (mode.width != width || mode.height != height)
            continue;
        // On a tie the earlier mode stays, so the order of the list matters.
        if (!best || better(mode, *best))
            best = mode;
    }
    return best;
}

GstElement *createCameraSource(const CameraDevice &camera, const CameraMode &mode) {
    QString description;
    const QString rawCaps = QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1")
                                .arg(mode.width)
                                .arg(mode.height)
                                .arg(mode.fps);
    if (camera.synthetic) {
        // The clock overlay is optional: naming an element that is not installed would make the
        // whole description fail to parse.
        GstRef<GstElementFactory> overlay(gst_element_factory_find("timeoverlay"));
        description = QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! ") +
                      rawCaps + QStringLiteral(",format=I420");
        description.replace(QStringLiteral("videotestsrc "), QStringLiteral("videotestsrc name=camera "));
        if (overlay)
            description +=
                QStringLiteral(" ! timeoverlay halignment=right valignment=bottom font-desc=\"Sans 28\"");
    } else if (mode.jpeg) {
        description = QStringLiteral("v4l2src name=camera ! ") + rawCaps;
        // Size and rate stay the same, only the media type changes; jpegdec then makes the output
        // raw video.
        description.replace(QStringLiteral("video/x-raw"), QStringLiteral("image/jpeg"));
        description += QStringLiteral(" ! jpegdec");
    } else {
        description = QStringLiteral("v4l2src name=camera ! ") + rawCaps;
    }
    GError *error = nullptr;
    // TRUE exposes the last element's unlinked pad as the bin's own "src" pad.
    GstElement *bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    // Taken over before the check, so the error is freed on either way out.
    GErrorRef owned(error);
    if (!bin)
        throw MediaEngineError(QStringLiteral("Camera source could not be built: ") +
                               gstText(owned ? owned->message : nullptr));
    GstRef<GstElement> source(gst_bin_get_by_name(GST_BIN(bin), "camera"));
    // Set as a property, so the path is never parsed as pipeline text.
    if (source && !camera.synthetic)
        g_object_set(source.get(), "device", camera.path.toUtf8().constData(), nullptr);
    if (source && camera.busy)
        failAsBusy(source.get());
    if (source && camera.synthetic && qEnvironmentVariable(syntheticTimeCodeVariable) == QLatin1String("1"))
        drawTimeCodes(source.get(), mode);
    return bin;
}
