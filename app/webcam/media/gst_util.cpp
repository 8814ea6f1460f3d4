#include "webcam/media/gst_util.h"

#include "core/startup_trace.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

QString gstText(const gchar *text) {
    return text ? QString::fromUtf8(text) : QString();
}

QString capsText(const GstCaps *caps) {
    if (!caps)
        return QString();
    GCharRef text(gst_caps_to_string(caps));
    return gstText(text.get());
}

namespace media {

namespace {

QObject *mainDispatcher = nullptr;

// Counts background jobs so that exit can wait for them.
struct BackgroundCounter {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
BackgroundCounter &counter() {
    static auto *c = new BackgroundCounter; // never destroyed: worker threads may outlive static teardown
    return *c;
}

QThreadPool &pool() {
    static auto *p = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(4);
        created->setExpiryTimeout(10000);
        return created;
    }();
    return *p;
}

} // namespace

QStringList requiredElements() {
    return {QStringLiteral("webrtcbin"),    QStringLiteral("nicesrc"),      QStringLiteral("nicesink"),
            QStringLiteral("dtlssrtpenc"),  QStringLiteral("srtpenc"),      QStringLiteral("rtpbin"),
            QStringLiteral("x264enc"),      QStringLiteral("vp8enc"),       QStringLiteral("vp8dec"),
            QStringLiteral("avdec_h264"),   QStringLiteral("h264parse"),    QStringLiteral("rtph264pay"),
            QStringLiteral("rtph264depay"), QStringLiteral("rtpvp8pay"),    QStringLiteral("rtpvp8depay"),
            QStringLiteral("jpegenc"),      QStringLiteral("jpegdec"),      QStringLiteral("mp4mux"),
            QStringLiteral("filesink"),     QStringLiteral("videotestsrc"), QStringLiteral("videoconvert"),
            QStringLiteral("videoscale"),   QStringLiteral("videorate"),    QStringLiteral("capsfilter"),
            QStringLiteral("queue"),        QStringLiteral("appsrc"),       QStringLiteral("appsink")};
}

QStringList missingElements() {
    QStringList missing;
    for (const QString &name : requiredElements()) {
        GstRef<GstElementFactory> factory(gst_element_factory_find(name.toUtf8().constData()));
        if (!factory)
            missing << name;
    }
    return missing;
}

namespace {

void fixMallocThresholds() {
#if defined(__GLIBC__)
    // Raw frames (1.4 MB at 720p) are allocated and freed on many streaming threads. glibc raises its mmap
    // threshold after the first such free, so they would then be cut from the per-thread heaps, which
    // fragment and keep tens of MB resident after each session. A fixed threshold keeps them mmapped.
    // It sits above the TLS layer's buffers (up to about 260 KiB per socket write or read during a
    // transfer): mapping, zero-filling and unmapping those for every write cost an upload a third of its
    // speed. Fixing the threshold also fixes the heap's trim threshold, which is raised likewise, so that
    // a transfer's short-lived buffers do not shrink and regrow the heap each time.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}

struct InitResult {
    bool started = false; // GStreamer itself is up (the element check may still have failed)
    QString failure;
};

InitResult initializeGstreamer() {
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        GErrorRef owned(error);
        return {false,
                QStringLiteral("GStreamer could not start: ") + gstText(owned ? owned->message : nullptr)};
    }
    const QStringList missing = missingElements();
    if (!missing.isEmpty())
        return {true, QStringLiteral("Missing GStreamer elements: ") + missing.join(QStringLiteral(", "))};
    return {true, QString()};
}

struct Initialization {
    std::once_flag started;
    // Destroyed at exit, which waits for a run that is still going.
    std::future<InitResult> result;
};

Initialization &initialization() {
    static Initialization init;
    return init;
}

} // namespace

void startInitializing() {
    Initialization &init = initialization();
    std::call_once(init.started, [&init] {
        fixMallocThresholds();
        // A first start scans every plugin on the machine: on its own thread that overlaps other work.
        init.result = std::async(std::launch::async, &initializeGstreamer);
    });
}

void ensureInitialized() {
    static bool done = false;
    static QString failure;
    if (done) {
        if (!failure.isEmpty())
            throw MediaEngineError(failure);
        return;
    }
    startInitializing();
    done = true;
    const InitResult result = initialization().result.get();
    startup_trace::mark(QStringLiteral("GStreamer ready"));
    failure = result.failure;
    if (result.started) {
        mainDispatcher = new QObject; // lives for the process: streaming threads may post until the very end
        if (auto *app = QCoreApplication::instance())
            mainDispatcher->moveToThread(app->thread());
    }
    if (!failure.isEmpty())
        throw MediaEngineError(failure);
}

void postToMain(std::function<void()> fn) {
    if (!mainDispatcher)
        return;
    QMetaObject::invokeMethod(mainDispatcher, std::move(fn), Qt::QueuedConnection);
}

namespace detail {

void startBackground(std::function<void()> work) {
    {
        std::lock_guard lock(counter().mutex);
        ++counter().running;
    }
    pool().start([work = std::move(work)] {
        work();
        std::lock_guard lock(counter().mutex);
        if (--counter().running == 0)
            counter().idle.notify_all();
    });
}

} // namespace detail

QCoro::Task<> shutDownPipeline(GstElement *pipeline) {
    if (!pipeline)
        co_return;
    std::function<bool()> work = [pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
#if defined(__GLIBC__)
        // The streaming threads' heaps keep what the pipeline freed; hand whole free pages back now, or
        // a long-running device holds the high-water mark of every session it served.
        malloc_trim(0);
#endif
        return true;
    };
    co_await runInBackground<bool>(std::move(work));
}

bool waitForBackgroundWork(std::chrono::milliseconds limit) {
    std::unique_lock lock(counter().mutex);
    return counter().idle.wait_for(lock, limit, [] { return counter().running == 0; });
}

namespace {

struct BusHandler {
    std::function<bool(GstMessage *)> handler;
};

GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data) {
    auto *bus = static_cast<BusHandler *>(data);
    return bus->handler(message) ? GST_BUS_DROP : GST_BUS_PASS;
}

} // namespace

void setBusHandler(GstElement *pipeline, std::function<bool(GstMessage *)> handler) {
    GstRef<GstBus> bus(gst_element_get_bus(pipeline));
    auto *data = new BusHandler{std::move(handler)};
    gst_bus_set_sync_handler(bus.get(), onBusMessage, data,
                             [](gpointer p) { delete static_cast<BusHandler *>(p); });
}

BusError parseBusError(GstMessage *message) {
    BusError result;
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    GErrorRef ownedError(error);
    GCharRef ownedDebug(debug);
    if (ownedError) {
        result.domain = ownedError->domain;
        result.code = ownedError->code;
        result.message = gstText(ownedError->message);
    }
    result.debug = gstText(ownedDebug.get());
    if (GST_MESSAGE_SRC(message))
        result.source = gstText(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
    return result;
}

qint64 monotonicMicros() {
    return g_get_monotonic_time();
}

} // namespace media
