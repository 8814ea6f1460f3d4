/*
 * Serves the native capture methods by name: photos, recordings and frame statistics taken from a
 * live video track. Attaching puts a Tap on the track and returns a handle that the later calls
 * present. The Tap receives frames on a streaming thread, keeps the newest for photos and passes
 * frames to a Recorder while one is set. Encoding, hashing and waiting for pipelines run in the
 * background, and the coroutine then resumes on the main thread. The Tap's mutex is the meeting
 * point of the two sides: once setRecorder has returned, the previous recorder gets no more frames
 * from the Tap.
 */
#include "webcam/media/native_capture.h"

#include "core/secure_random.h"
#include "records/media_parsers.h"
#include "webcam/media/capture_error.h"
#include "webcam/media/capture_sizes.h"
#include "webcam/protocol/format_error.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <mutex>

namespace {

PlatformChannelError channelError(const char *code, const QString &message) {
    return PlatformChannelError(QString::fromLatin1(code), message);
}

// The fallback of -1 lets one check refuse unreadable and negative values alike. Zero passes, so
// callers that divide by the result must clamp it first.
int intArgument(const QVariantMap &arguments, const char *key) {
    const QVariant value = arguments.value(QLatin1String(key));
    const int result = readIntOr(value, -1);
    if (result < 0)
        throw channelError("InvalidArguments", QStringLiteral("Missing or invalid ") + QLatin1String(key));
    return result;
}

// A missing key and an empty string are refused alike, since both read as empty text.
QString textArgument(const QVariantMap &arguments, const char *key) {
    const QString value = arguments.value(QLatin1String(key)).toString();
    if (value.isEmpty())
        throw channelError("InvalidArguments", QStringLiteral("Missing ") + QLatin1String(key));
    return value;
}

// QSaveFile writes to a temporary file and puts it in place at commit. A failure at any of the
// three steps therefore leaves an existing file at the path unchanged.
void writeFileOrThrow(const QString &path, const QByteArray &data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw channelError("WriteFailed", QStringLiteral("Could not write ") + path);
}

// Size and hash are read back from the disk, so the file must be complete and closed by its writer
// before this runs. A missing file has size 0 and fails like an empty one. Hashing reads the whole
// file, which is why the callers run this in the background.
QVariantMap fileMetadata(const QString &path, int width, int height) {
    const qint64 size = QFileInfo(path).size();
    if (size <= 0)
        throw channelError("WriteFailed", QStringLiteral("Nothing was written to ") + path);
    QVariantMap map;
    map.insert(QStringLiteral("path"), path);
    map.insert(QStringLiteral("width"), width);
    map.insert(QStringLiteral("height"), height);
    map.insert(QStringLiteral("sizeBytes"), size);
    map.insert(QStringLiteral("sha256"), sha256OfFile(path));
    return map;
}

// The length the written file states, which is what every later check of the file reads: on a loaded
// machine the muxed track can differ from the pushed frames' span by more than those checks allow. The
// span stands in only when the file cannot be read, and the checks then refuse the file anyway.
qint64 recordedDurationMs(const QString &path, qint64 pushedEndNs) {
    // Falls through to the span both when parsing raises a FormatError and when the file states no
    // duration. Other exceptions pass to the caller.
    try {
        if (const std::optional<qint64> duration = parseMp4Media(path).durationMs)
            return *duration;
    } catch (const FormatError &) {
    }
    // Nanoseconds to whole milliseconds, rounded down: 133333333 becomes 133.
    return pushedEndNs / 1000000;
}

// A JPEG within the poster limits: the frame fitted into 640 x 640, the quality lowered until the file
// is at most 2 MiB.
QVariantMap writePoster(GstSample *frame, const QString &path, int quality) {
    const SampleFormat format = sampleFormat(frame);
    const FrameSize size = fitSize(format.width, format.height, NativeCaptureChannel::posterMaxSide,
                                   NativeCaptureChannel::posterMaxSide);
    QByteArray jpeg;
    // Quality falls in steps of 15 and ends at 1: from 80 the tries are 80, 65, 50, 35, 20, 5 and
    // 1. A failed encoding is empty, so it counts as small enough, ends the loop at once and is
    // refused below.
    for (int q = std::clamp(quality, 1, 100);; q = std::max(1, q - 15)) {
        jpeg = encodeJpeg(frame, size.width, size.height, q);
        if (jpeg.size() <= NativeCaptureChannel::posterMaxBytes || q == 1)
            break;
    }
    if (jpeg.isEmpty() || jpeg.size() > NativeCaptureChannel::posterMaxBytes)
        throw channelError("PosterFailed", QStringLiteral("The poster could not be encoded"));
    writeFileOrThrow(path, jpeg);
    return fileMetadata(path, size.width, size.height);
}

} // namespace

// The hash reads from the open device instead of a byte array, so a long recording is not loaded
// into memory as a whole. The result is 64 lowercase hex digits.
QString sha256OfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw channelError("ReadFailed", QStringLiteral("Could not read ") + path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Runs a one-frame pipeline and blocks until the image arrives or ten seconds pass, so it belongs
// on a background thread. Failure is reported as an empty array and the callers turn that into
// their own error. The quality is clamped, so 0 encodes as 1 and 150 as 100.
QByteArray encodeJpeg(GstSample *sample, int width, int height, int quality) {
    const QString description =
        QStringLiteral("appsrc name=source format=time ! videoscale ! videoconvert ! "
                       "video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
                       "jpegenc quality=%3 ! appsink name=out sync=false")
            .arg(width)
            .arg(height)
            .arg(std::clamp(quality, 1, 100));
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // Takes over the error whether or not a pipeline came back, so both paths free it.
    GErrorRef owned(error);
    if (!pipeline)
        return QByteArray();
    GstRef<GstElement> guard(pipeline);
    GstRef<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline), "source"));
    GstRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The sample is shared with the Tap and perhaps other readers, so the timestamps are changed
    // on a copy. The camera's own time is replaced by zero because this pipeline holds a single
    // frame and starts afresh.
    GstBuffer *buffer = gst_buffer_copy(gst_sample_get_buffer(sample));
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    gst_app_src_set_caps(GST_APP_SRC(source.get()), gst_sample_get_caps(sample));
    gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
    // End of stream tells the pipeline that no second frame follows. The push before it has
    // already taken ownership of the buffer copy.
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    SampleRef out(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    QByteArray jpeg;
    if (out) {
        GstMapInfo map;
        GstBuffer *encoded = gst_sample_get_buffer(out.get());
        if (encoded && gst_buffer_map(encoded, &map, GST_MAP_READ)) {
            // Copies the bytes out, since the mapped memory is valid only until the unmap.
            jpeg = QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size));
            gst_buffer_unmap(encoded, &map);
        }
    }
    // GStreamer requires the null state before the last reference goes, and the guard drops that
    // reference on return.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return jpeg;
}

// A running recording: frames pushed with our own timestamps (the first one at zero), so the file's
// duration is about the recorded time.
struct NativeCaptureChannel::Recorder {
    QString id;
    QString path;
    int width = 0;
    int height = 0;
    int fps = 30;
    int bitrate = 0;
    GstElement *pipeline = nullptr; // owned
    GstElement *source = nullptr;   // referenced
    // Written by the delivering streaming thread only.
    qint64 startUs = -1;
    // Time of the last accepted frame; frames dropped for the rate do not move it.
    qint64 lastPushUs = 0;
    // Atomic because the streaming thread writes it and the background job that finishes the
    // recording reads it. It holds the end of the newest frame, counted from the first.
    std::atomic<qint64> endNs{0};
    std::atomic<qint64> frames{0};
    std::shared_ptr<GstSample> firstFrame; // the poster; read after the recorder is detached

    // Runs on whichever thread drops the last reference. It also cleans up after a start that
    // failed halfway, so either pointer may still be null. A pipeline already in the null state is
    // not harmed by setting it again.
    ~Recorder() {
        if (source)
            gst_object_unref(source);
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    // Called by the Tap with its mutex held, so pushes do not overlap and stop once the recorder
    // has been replaced there.
    void push(GstSample *sample) {
        const qint64 now = media::monotonicMicros();
        // The factor 0.9 leaves room for jitter. At 30 fps the shortest gap is about 30000 µs:
        // from a 60 fps camera the frame after 16667 µs is dropped and the one after 33333 µs is
        // kept. The first frame passes regardless, as startUs is still -1.
        if (startUs >= 0 && now - lastPushUs < qint64(1e6 / fps * 0.9))
            return; // above the recording's rate
        if (startUs < 0) {
            startUs = now;
            // The shared pointer gives back one reference when it ends, so it needs one of its
            // own; the caller keeps the one it came with.
            gst_sample_ref(sample);
            firstFrame = shareSample(sample);
        }
        lastPushUs = now;
        // The copy gets the recording's timestamps while the sample's buffer, which other readers
        // share, keeps its own.
        GstBuffer *buffer = gst_buffer_copy(gst_sample_get_buffer(sample));
        // Microseconds since the first frame, turned into nanoseconds: a frame 100 ms in gets
        // 100000000.
        const qint64 pts = (now - startUs) * 1000;
        GST_BUFFER_PTS(buffer) = GstClockTime(pts);
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = GstClockTime(GST_SECOND / fps);
        // One frame's length is added so that the last picture counts too: at 30 fps, a frame at
        // 100000000 ns ends at 133333333.
        endNs = pts + qint64(GST_SECOND / fps);
        ++frames;
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
};

// Sits on the track: counts frames, keeps the newest, and feeds a running recording.
struct NativeCaptureChannel::Tap : FrameSink {
    // Counts from the attach on, whether or not a recording runs. It is atomic so that it can be
    // read without the mutex.
    std::atomic<qint64> framesReceived{0};
    // Guards newest, recorder and recorderCaps, which the streaming thread and the channel's
    // methods both use.
    std::mutex mutex;
    std::shared_ptr<GstSample> newest;
    std::shared_ptr<Recorder> recorder;
    GstCaps *recorderCaps = nullptr; // the caps last given to the recorder's source

    ~Tap() override {
        if (recorderCaps)
            gst_caps_unref(recorderCaps);
    }

    // Runs on the delivering thread. The mutex stays held through the push, so setRecorder waits
    // for a push in progress before it swaps the recorder.
    void onFrame(GstSample *sample) override {
        ++framesReceived;
        gst_sample_ref(sample);
        auto shared = shareSample(sample);
        std::lock_guard lock(mutex);
        newest = shared;
        if (!recorder)
            return;
        GstCaps *caps = gst_sample_get_caps(sample);
        // Caps go to the source before the first frame of a recording and again when the camera's
        // format changes. Comparing them first avoids announcing the same format with each frame.
        if (caps && (!recorderCaps || !gst_caps_is_equal(caps, recorderCaps))) {
            if (recorderCaps)
                gst_caps_unref(recorderCaps);
            recorderCaps = gst_caps_ref(caps);
            // The sample's caps are shared and must not be edited, so a copy carries the
            // recording's frame rate. That rate can be lower than the camera's, because push drops
            // the surplus frames.
            CapsRef stated(gst_caps_copy(caps));
            gst_caps_set_simple(stated.get(), "framerate", GST_TYPE_FRACTION, recorder->fps, 1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(recorder->source), stated.get());
        }
        recorder->push(sample);
    }

    std::shared_ptr<GstSample> newestFrame() {
        std::lock_guard lock(mutex);
        return newest;
    }
    void setRecorder(std::shared_ptr<Recorder> next) {
        // Declared before the lock so that it is destroyed after the unlock. If it holds the last
        // reference, ~Recorder stops a pipeline, which can wait for streaming threads and would
        // hold up frame delivery under the mutex.
        std::shared_ptr<Recorder> previous;
        std::lock_guard lock(mutex);
        previous = std::exchange(recorder, std::move(next));
        // Forgetting the caps makes the next recorder receive them with its first frame, even if
        // the camera's format is unchanged.
        if (recorderCaps) {
            gst_caps_unref(recorderCaps);
            recorderCaps = nullptr;
        }
    }
};

// One attached capture. It keeps the track alive until the detach. The recorder is null between
// recordings; while one runs, the Tap shares it.
struct NativeCaptureChannel::Attachment {
    QString handle;
    std::shared_ptr<VideoTrack> track;
    std::shared_ptr<Tap> tap;
    std::shared_ptr<Recorder> recorder;
};

NativeCaptureChannel::NativeCaptureChannel(MediaEngine &engine) : engine_(engine) {}

// A track can outlive the channel, so the sinks are taken off it here, and each Tap lets go of its
// recorder.
NativeCaptureChannel::~NativeCaptureChannel() {
    for (const auto &attachment : std::as_const(attachments_)) {
        attachment->track->removeSink(attachment->tap.get());
        attachment->tap->setRecorder(nullptr);
    }
}

// The reference is good only while the entry stays in the map. A detach can remove it during a
// co_await, so a method that goes on using the attachment afterwards must look it up again.
NativeCaptureChannel::Attachment &NativeCaptureChannel::attachment(const QVariantMap &arguments) {
    const QString handle = arguments.value(QStringLiteral("handle")).toString();
    const auto it = attachments_.constFind(handle);
    if (it == attachments_.constEnd())
        throw channelError("InvalidHandle", QStringLiteral("No capture pipeline with that handle"));
    return **it;
}

QCoro::Task<QVariant> NativeCaptureChannel::invokeMethod(QString method, QVariantMap arguments) {
    // A copy of the gate is kept in the coroutine frame, so replacing the gate during the wait
    // does not destroy the function that is still running.
    if (const MediaEngine::NativeCallGate gate = engine_.nativeCallGate()) {
        QCoro::Task<> held = gate(method);
        co_await std::move(held);
    }
    if (method == QLatin1String("webcamCaptureAccess")) {
        // Linux has no per-app camera permission; a refused device shows when it is opened.
        co_return QStringLiteral("granted");
    }
    if (method == QLatin1String("webcamCaptureAttach"))
        co_return co_await attach(std::move(arguments));
    if (method == QLatin1String("webcamCaptureReady"))
        co_return QVariant(attachment(arguments).tap->framesReceived.load() > 0);
    // The reply is null until the first frame arrives, because the size is read from the frame
    // itself.
    if (method == QLatin1String("webcamCaptureProfile")) {
        Attachment &current = attachment(arguments);
        const auto frame = current.tap->newestFrame();
        if (!frame)
            co_return QVariant();
        const SampleFormat format = sampleFormat(frame.get());
        QVariantMap profile;
        profile.insert(QStringLiteral("width"), format.width);
        profile.insert(QStringLiteral("height"), format.height);
        profile.insert(QStringLiteral("framesReceived"), current.tap->framesReceived.load());
        // A rate with numerator 0 states no fixed rate, so the key is left out. The division is
        // whole: 30000/1001 is reported as 29.
        if (format.fpsNumerator > 0)
            profile.insert(QStringLiteral("fps"), format.fpsNumerator / format.fpsDenominator);
        co_return profile;
    }
    // Addresses the track by its id, so it works without an attached handle.
    if (method == QLatin1String("webcamCaptureSetDirectPreviewProfile")) {
        const auto track = engine_.findTrack(arguments.value(QStringLiteral("trackId")).toString());
        if (!track)
            throw channelError("TrackNotFound", QStringLiteral("No video track with that id"));
        track->setPreviewLimits(PreviewLimits{intArgument(arguments, "maxWidth"),
                                              intArgument(arguments, "maxHeight"),
                                              intArgument(arguments, "maxFps")});
        co_return QVariant();
    }
    if (method == QLatin1String("webcamCapturePhoto"))
        co_return co_await photo(std::move(arguments));
    if (method == QLatin1String("webcamCaptureStartRecording"))
        co_return co_await startRecording(std::move(arguments));
    if (method == QLatin1String("webcamCaptureStopRecording"))
        co_return co_await stopRecording(std::move(arguments));
    if (method == QLatin1String("webcamCaptureDetach"))
        co_return co_await detach(std::move(arguments));
    throw channelError("NotImplemented", QStringLiteral("Unknown method ") + method);
}

QCoro::Task<QVariant> NativeCaptureChannel::attach(QVariantMap arguments) {
    const auto track = engine_.findTrack(arguments.value(QStringLiteral("trackId")).toString());
    if (!track)
        throw channelError("TrackNotFound", QStringLiteral("No video track with that id"));
    // Each attach makes its own handle and Tap, so two captures on one track count frames and
    // record independently.
    auto attachment = std::make_shared<Attachment>();
    attachment->handle = newRandomId();
    attachment->track = track;
    attachment->tap = std::make_shared<Tap>();
    track->addSink(attachment->tap);
    attachments_.insert(attachment->handle, attachment);
    co_return QVariantMap{{QStringLiteral("handle"), attachment->handle}};
}

QCoro::Task<QVariant> NativeCaptureChannel::photo(QVariantMap arguments) {
    Attachment &current = attachment(arguments);
    const QString path = textArgument(arguments, "path");
    const int maxWidth = intArgument(arguments, "maxWidth");
    const int maxHeight = intArgument(arguments, "maxHeight");
    const int quality = intArgument(arguments, "jpegQuality");
    std::shared_ptr<GstSample> frame = current.tap->newestFrame();
    if (!frame)
        throw channelError("CaptureFailed", QStringLiteral("The camera has delivered no frame yet"));
    // The job captures the frame and plain values, nothing of the attachment, so a detach during
    // the encoding does not affect it. An exception thrown inside is raised again at the co_await
    // on the main thread.
    std::function<QVariantMap()> work = [frame, path, maxWidth, maxHeight, quality] {
        const SampleFormat format = sampleFormat(frame.get());
        const FrameSize size = fitSize(format.width, format.height, maxWidth, maxHeight);
        const QByteArray jpeg = encodeJpeg(frame.get(), size.width, size.height, quality);
        if (jpeg.isEmpty())
            throw channelError("CaptureFailed", QStringLiteral("The photo could not be encoded"));
        writeFileOrThrow(path, jpeg);
        return fileMetadata(path, size.width, size.height);
    };
    co_return co_await media::runInBackground<QVariantMap>(std::move(work));
}

QCoro::Task<QVariant> NativeCaptureChannel::startRecording(QVariantMap arguments) {
    // The handle is copied because the attachment may be gone once the pipeline has started; it is
    // looked up again by this handle.
    const QString handle = attachment(arguments).handle;
    if (attachment(arguments).recorder)
        throw channelError("RecordingActive", QStringLiteral("A recording is already running"));
    const QString path = textArgument(arguments, "path");
    const int maxWidth = intArgument(arguments, "maxWidth");
    const int maxHeight = intArgument(arguments, "maxHeight");
    // At least 1, because the recorder divides by it: 0 becomes 1 and 120 becomes 60.
    const int fps = std::clamp(intArgument(arguments, "fps"), 1, 60);
    const int bitrate = std::max(100000, intArgument(arguments, "bitrate"));
    // The output size is fitted from a real frame, so a recording cannot start before the camera
    // has delivered one.
    const std::shared_ptr<GstSample> frame = attachment(arguments).tap->newestFrame();
    if (!frame)
        throw channelError("EncoderFailed", QStringLiteral("The camera has delivered no frame yet"));
    const SampleFormat format = sampleFormat(frame.get());
    const FrameSize size = fitSize(format.width, format.height, maxWidth, maxHeight);

    auto recorder = std::make_shared<Recorder>();
    recorder->id = newRandomId();
    recorder->path = path;
    recorder->width = size.width;
    recorder->height = size.height;
    recorder->fps = fps;
    recorder->bitrate = bitrate;
    // The queue holds 60 frames, two seconds at 30 fps, and drops the oldest when full, so a slow
    // encoder does not stall the camera's thread. x264enc takes kbit/s, so 2500000 becomes 2500. A
    // key frame comes at least every 2 × fps frames, which is 60 at 30 fps.
    const QString description =
        QStringLiteral(
            "appsrc name=source is-live=true format=time max-buffers=60 leaky-type=downstream ! "
            "videoscale ! videoconvert ! video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
            "x264enc speed-preset=veryfast bitrate=%3 key-int-max=%4 ! video/x-h264,profile=high ! "
            "h264parse ! mp4mux ! filesink name=file")
            .arg(size.width)
            .arg(size.height)
            .arg(bitrate / 1000)
            .arg(fps * 2);
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    GErrorRef owned(error);
    if (!pipeline)
        throw channelError("EncoderFailed", gstText(owned ? owned->message : nullptr));
    // From here on the recorder owns the pipeline, so each later throw cleans it up through
    // ~Recorder.
    recorder->pipeline = pipeline;
    recorder->source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    GstRef<GstElement> file(gst_bin_get_by_name(GST_BIN(pipeline), "file"));
    // Set as a property, not within the description, so that spaces or quotes in the path are not
    // parsed as pipeline syntax.
    g_object_set(file.get(), "location", QFile::encodeName(path).constData(), nullptr);

    // A state change can block, so it leaves the main thread. An asynchronous change counts as
    // started; only an outright failure is refused. The recorder in the coroutine frame keeps the
    // raw pointer valid meanwhile.
    std::function<bool()> start = [pipeline] {
        return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    };
    if (!co_await media::runInBackground<bool>(std::move(start)))
        throw channelError("EncoderFailed", QStringLiteral("The recording pipeline did not start"));
    // The wait gave a detach the chance to run. The Tap is given the recorder only now, so no
    // frame is pushed before the pipeline has been started.
    const auto it = attachments_.constFind(handle);
    if (it == attachments_.constEnd())
        throw channelError("InvalidHandle", QStringLiteral("The capture pipeline was detached"));
    (*it)->recorder = recorder;
    (*it)->tap->setRecorder(recorder);
    co_return QVariantMap{{QStringLiteral("profileRecordingId"), recorder->id}};
}

QCoro::Task<QVariant> NativeCaptureChannel::stopRecording(QVariantMap arguments) {
    Attachment &current = attachment(arguments);
    if (!current.recorder)
        throw channelError("RecordingNotActive", QStringLiteral("No recording is running"));
    // Arguments are read before the recorder is taken out, so a call with a missing one fails and
    // leaves the recording running.
    const QString posterPath = textArgument(arguments, "posterPath");
    const int posterQuality = intArgument(arguments, "posterQuality");
    // Clearing the field before the wait makes a second stop fail with RecordingNotActive instead
    // of finishing the same pipeline twice.
    std::shared_ptr<Recorder> recorder = std::exchange(current.recorder, nullptr);
    current.tap->setRecorder(nullptr); // no frame is pushed after this
    const qint64 framesReceived = current.tap->framesReceived.load();

    std::function<QVariantMap()> finish = [recorder, posterPath, posterQuality, framesReceived] {
        const qint64 started = media::monotonicMicros();
        gst_app_src_end_of_stream(GST_APP_SRC(recorder->source));
        // End of stream makes the muxer write its index: without it the file is not playable.
        GstRef<GstBus> bus(gst_element_get_bus(recorder->pipeline));
        // An error ends the wait too, since after one the end of stream may not arrive. A null
        // message means that the 40 seconds ran out.
        GstMessage *message = gst_bus_timed_pop_filtered(bus.get(), 40 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        QString failure;
        if (!message)
            failure = QStringLiteral("The recording did not finish in time");
        else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            failure = media::parseBusError(message).message;
        if (message)
            gst_message_unref(message);
        // Closes the output file, so it must come before the size, hash and duration are read. It
        // also comes before the failure is thrown.
        gst_element_set_state(recorder->pipeline, GST_STATE_NULL);
        if (!failure.isEmpty())
            throw channelError("FinalizeFailed", failure);
        if (recorder->frames.load() == 0 || !recorder->firstFrame)
            throw channelError("FinalizeFailed", QStringLiteral("The recording holds no frame"));
        // An empty or missing file throws here, before the poster is written.
        QVariantMap result = fileMetadata(recorder->path, recorder->width, recorder->height);
        result.insert(QStringLiteral("durationMs"),
                      recordedDurationMs(recorder->path, recorder->endNs.load()));
        result.insert(QStringLiteral("fps"), recorder->fps);
        result.insert(QStringLiteral("bitrate"), recorder->bitrate);
        result.insert(QStringLiteral("frames"), recorder->frames.load());
        result.insert(QStringLiteral("framesReceived"), framesReceived);
        // Covers the wait for the muxer, the hashing and the duration lookup, but not the poster,
        // which is encoded afterwards.
        result.insert(QStringLiteral("finalizeMs"), (media::monotonicMicros() - started) / 1000);
        result.insert(QStringLiteral("poster"),
                      writePoster(recorder->firstFrame.get(), posterPath, posterQuality));
        return result;
    };
    co_return co_await media::runInBackground<QVariantMap>(std::move(finish));
}

QCoro::Task<QVariant> NativeCaptureChannel::detach(QVariantMap arguments) {
    const QString handle = arguments.value(QStringLiteral("handle")).toString();
    // Taken out of the map first, so other calls with this handle fail from now on. An unknown
    // handle is no error, which makes a repeated detach harmless.
    const auto attachment = attachments_.take(handle);
    if (!attachment)
        co_return QVariant();
    attachment->track->removeSink(attachment->tap.get());
    // Must precede the end of stream below, so that the Tap pushes no frame after it.
    attachment->tap->setRecorder(nullptr);
    if (auto recorder = attachment->recorder) {
        // A recording nobody stopped is still finished properly, in the background.
        std::function<bool()> finish = [recorder] {
            gst_app_src_end_of_stream(GST_APP_SRC(recorder->source));
            GstRef<GstBus> bus(gst_element_get_bus(recorder->pipeline));
            // Waits at most 10 seconds and ignores the outcome, as a detach has no recording
            // result to report. The reply is held back until this job is done.
            if (GstMessage *m = gst_bus_timed_pop_filtered(
                    bus.get(), 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
                gst_message_unref(m);
            gst_element_set_state(recorder->pipeline, GST_STATE_NULL);
            return true;
        };
        co_await media::runInBackground<bool>(std::move(finish));
    }
    co_return QVariant();
}
