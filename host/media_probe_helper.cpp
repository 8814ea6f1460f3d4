// lumivex-media-probe PATH: GStreamer's verdict on a recording, in a process of its own so that a file
// that hangs a demuxer or decoder costs a killed child, not the app. Prints one JSON object and exits 0
// when the file holds exactly one H.264 ("avc1") video track, no audio, and its first frame decodes, all
// within one deadline; exits 1 otherwise.

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// One deadline for the inspection and the decode together: the app kills the helper at 15 s, and a
// verdict of our own is better than a kill.
constexpr GstClockTime probeDeadline = 10 * GST_SECOND;

int refuse() {
    return 1;
}

bool isQuarterTurn(const GstTagList *tags) {
    gchar *orientation = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation))
        return false;
    const bool quarter = std::strstr(orientation, "rotate-90") || std::strstr(orientation, "rotate-270");
    g_free(orientation);
    return quarter;
}

// Time left until the deadline that started with the probe; 0 once it has passed.
GstClockTime remainingUntil(gint64 deadlineUs) {
    const gint64 left = deadlineUs - g_get_monotonic_time();
    return left > 0 ? GstClockTime(left) * GST_USECOND : 0;
}

// H.264 as the demuxer hands it out, before any parser converts it: only "avc" (the "avc1" sample entry,
// parameter sets in the sample description) is ours; "avc3" and the rest are refused.
gboolean watchStreamFormat(GstElement *, GstPad *, GstCaps *caps, gpointer refused) {
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        gboolean parsed = FALSE;
        if (std::strcmp(gst_structure_get_name(s), "video/x-h264") != 0 ||
            (gst_structure_get_boolean(s, "parsed", &parsed) && parsed))
            continue;
        const gchar *format = gst_structure_get_string(s, "stream-format");
        if (!format || std::strcmp(format, "avc") != 0)
            static_cast<std::atomic<bool> *>(refused)->store(true);
    }
    return TRUE;
}

// Prerolls a decoding pipeline: success means the first frame of an "avc" stream decoded before the
// deadline.
bool decodesFirstFrame(const gchar *uri, gint64 deadlineUs) {
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *decode = gst_element_factory_make("uridecodebin", nullptr);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (!pipeline || !decode || !sink)
        return false;
    g_object_set(decode, "uri", uri, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), decode, sink, nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                         GstPad *sinkPad = gst_element_get_static_pad(GST_ELEMENT(data), "sink");
                         if (!gst_pad_is_linked(sinkPad))
                             gst_pad_link(pad, sinkPad);
                         gst_object_unref(sinkPad);
                     }),
                     sink);
    // Called on streaming threads.
    std::atomic<bool> otherFormat{false};
    g_signal_connect(decode, "autoplug-continue", G_CALLBACK(watchStreamFormat), &otherFormat);
    bool ok = false;
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        GstBus *bus = gst_element_get_bus(pipeline);
        GstMessage *msg = gst_bus_timed_pop_filtered(
            bus, remainingUntil(deadlineUs), GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
        ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ASYNC_DONE;
        if (msg)
            gst_message_unref(msg);
        gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok && !otherFormat;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    const gint64 deadlineUs = g_get_monotonic_time() + gint64(probeDeadline / GST_USECOND);
    // A source stuck in a read holds up stopping its pipeline, past any wait of our own: at the deadline
    // the process refuses, whatever it is doing.
    std::thread([deadlineUs] {
        std::this_thread::sleep_for(std::chrono::microseconds(deadlineUs - g_get_monotonic_time()));
        std::_Exit(refuse());
    }).detach();
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    gchar *uri = gst_filename_to_uri(argv[1], &error);
    if (!uri)
        return refuse();
    GstDiscoverer *discoverer = gst_discoverer_new(remainingUntil(deadlineUs), &error);
    if (!discoverer)
        return refuse();
    GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer, uri, &error);
    if (!info || gst_discoverer_info_get_result(info) != GST_DISCOVERER_OK)
        return refuse();
    GList *videos = gst_discoverer_info_get_video_streams(info);
    GList *audios = gst_discoverer_info_get_audio_streams(info);
    if (g_list_length(videos) != 1 || g_list_length(audios) != 0)
        return refuse();
    auto *video = GST_DISCOVERER_VIDEO_INFO(videos->data);
    GstCaps *caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video));
    const bool h264 =
        caps && gst_caps_get_size(caps) > 0 &&
        std::strcmp(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/x-h264") == 0;
    if (caps)
        gst_caps_unref(caps);
    if (!h264 || gst_discoverer_video_info_is_image(video))
        return refuse();
    long long width = gst_discoverer_video_info_get_width(video);
    long long height = gst_discoverer_video_info_get_height(video);
    if (isQuarterTurn(gst_discoverer_stream_info_get_tags(GST_DISCOVERER_STREAM_INFO(video))) ||
        isQuarterTurn(gst_discoverer_info_get_tags(info)))
        std::swap(width, height);
    const GstClockTime duration = gst_discoverer_info_get_duration(info);
    if (!GST_CLOCK_TIME_IS_VALID(duration))
        return refuse();
    const long long durationMs = std::llround(double(duration) / 1e6);
    if (!decodesFirstFrame(uri, deadlineUs))
        return refuse();
    if (width < 1 || height < 1 || durationMs < 1)
        return refuse();
    std::printf(
        "{\"width\":%lld,\"height\":%lld,\"durationMs\":%lld,\"codec\":\"h264\",\"hasAudio\":false}\n", width,
        height, durationMs);
    return 0;
}
