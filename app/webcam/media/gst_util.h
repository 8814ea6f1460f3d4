#pragma once

#include <qcoro/qcorotask.h>

#include <gst/gst.h>

#include "core/completer.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Owning references to GStreamer and GLib values, so no path forgets an unref.
struct GstObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            gst_object_unref(object);
    }
};
template <typename T> using GstRef = std::unique_ptr<T, GstObjectUnref>;

struct GstCapsUnref {
    void operator()(GstCaps *caps) const {
        if (caps)
            gst_caps_unref(caps);
    }
};
using CapsRef = std::unique_ptr<GstCaps, GstCapsUnref>;

struct GstSampleUnref {
    void operator()(GstSample *sample) const {
        if (sample)
            gst_sample_unref(sample);
    }
};
using SampleRef = std::unique_ptr<GstSample, GstSampleUnref>;

struct GstStructureFree {
    void operator()(GstStructure *structure) const {
        if (structure)
            gst_structure_free(structure);
    }
};
using StructureRef = std::unique_ptr<GstStructure, GstStructureFree>;

struct GErrorFree {
    void operator()(GError *error) const {
        if (error)
            g_error_free(error);
    }
};
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharRef = std::unique_ptr<gchar, GFree>;

// A shared, reference-counted sample; copies share the frame.
inline std::shared_ptr<GstSample> shareSample(GstSample *sample) {
    return std::shared_ptr<GstSample>(sample, [](GstSample *s) {
        if (s)
            gst_sample_unref(s);
    });
}

QString gstText(const gchar *text);
QString capsText(const GstCaps *caps);

// The media engine could not do what was asked (a missing plugin, a pipeline that would not start).
class MediaEngineError : public std::runtime_error {
public:
    explicit MediaEngineError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

namespace media {

// Starts initialising GStreamer and checking the elements on a thread of its own, so that start-up can go
// on meanwhile; ensureInitialized waits for it. Later calls do nothing.
void startInitializing();
// Initialises GStreamer once and checks that every element the app needs is installed; fails with a
// MediaEngineError naming the missing ones. Must first be called on the main thread.
void ensureInitialized();

// Elements the engine needs; tests and the start-up check use the same list.
QStringList requiredElements();
QStringList missingElements();

// Runs fn on the main thread's event loop. Safe from any thread, also streaming threads.
void postToMain(std::function<void()> fn);

// Runs work on a background thread and resumes the caller on the main thread with its result.
template <typename T> QCoro::Task<T> runInBackground(std::function<T()> work);

namespace detail {
void startBackground(std::function<void()> work);
}

template <typename T> QCoro::Task<T> runInBackground(std::function<T()> work) {
    Completer<T> done;
    detail::startBackground([work = std::move(work), done]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                postToMain([done]() mutable { done.complete(); });
            } else {
                T value = work();
                postToMain([done, value = std::move(value)]() mutable { done.complete(std::move(value)); });
            }
        } catch (...) {
            auto error = std::current_exception();
            postToMain([done, error]() mutable { done.completeError(error); });
        }
    });
    co_return co_await done;
}

// Takes a pipeline to the null state and drops it on a background thread: a state change can wait for
// streaming threads, and the event loop must never. The returned task completes when it is gone.
QCoro::Task<> shutDownPipeline(GstElement *pipeline);
// Waits (blocking) up to limit for background work and pipeline shutdowns to end; for process exit.
bool waitForBackgroundWork(std::chrono::milliseconds limit);

// Adds a bus handler that runs on the posting thread; handler returns true to drop the message.
void setBusHandler(GstElement *pipeline, std::function<bool(GstMessage *)> handler);

// The error of a bus error message, or none.
struct BusError {
    GQuark domain = 0;
    int code = 0;
    QString message;
    QString debug;
    QString source;
};
BusError parseBusError(GstMessage *message);

// Monotonic time in microseconds, the same clock everywhere in the engine.
qint64 monotonicMicros();

} // namespace media
