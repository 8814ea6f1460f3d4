#pragma once

#include "core/frame_stats.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class NetworkLogNotifier;

// The fields of a trace event, in the order they were added; a null value is a field with no value.
// Fields that name secret material (tokens, pair ids, SDP, passwords) are never stored, and a text that
// carries an ICE password is masked: traces end up in the network log and in log files.
class TraceFields {
public:
    using Entry = std::pair<QString, QVariant>;

    TraceFields() = default;
    TraceFields(std::initializer_list<Entry> entries);

    // A known key keeps its place.
    void set(const QString &key, const QVariant &value);
    // Null when absent.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    const QList<Entry> &entries() const { return entries_; }
    qsizetype size() const { return entries_.size(); }

    static bool isSecretKey(const QString &key);

    friend bool operator==(const TraceFields &, const TraceFields &) = default;

private:
    QList<Entry> entries_;
};

// Microseconds of a monotonic clock. Tests hand in their own.
using MonotonicClock = std::function<int64_t()>;
MonotonicClock steadyClock();

// Elapsed time that accumulates while running.
class Stopwatch {
public:
    explicit Stopwatch(MonotonicClock clock = {});
    void start();
    void stop();
    void reset();
    bool isRunning() const { return running_; }
    int64_t elapsedMs() const;

private:
    MonotonicClock clock_;
    bool running_ = false;
    int64_t startedAt_ = 0;
    int64_t accumulatedUs_ = 0;
};

struct TraceOptions {
    MonotonicClock clock{};
    // Raw lines and the "process" field; fixed per process unless a test says otherwise.
    bool profiling = captureProfilingEnabled();
};

// A named trace of one activity: its events, stamped with the time since it began, go to a listener
// (which writes network log lines) and, when there is a sink, as raw "[scope] event key=value" lines.
class ActivityTrace {
public:
    using Sink = std::function<void(const QString &)>;
    using Listener = std::function<void(const QString &event, const TraceFields &fields)>;

    ActivityTrace(Sink sink, QString scope, TraceFields baseFields, Listener listener,
                  TraceOptions options = {});
    virtual ~ActivityTrace() = default;
    ActivityTrace(const ActivityTrace &) = delete;
    ActivityTrace &operator=(const ActivityTrace &) = delete;

    const QString &scope() const { return scope_; }
    const TraceFields &baseFields() const { return baseFields_; }
    bool isFinished() const { return finished_; }

private:
    friend void emitTraceEvent(ActivityTrace &trace, const QString &event, const TraceFields &fields);
    friend void finishTrace(ActivityTrace &trace, const QString &event, const TraceFields &fields);

    Sink sink_;
    QString scope_;
    TraceFields baseFields_;
    Listener listener_;
    bool profiling_;
    Stopwatch stopwatch_;
    bool finished_ = false;
};

void emitTraceEvent(ActivityTrace &trace, const QString &event, const TraceFields &fields = {});
// The final event; every later one is ignored.
void finishTrace(ActivityTrace &trace, const QString &event, const TraceFields &fields = {});

// While profiling, raw lines go to the "Network" logger (not into the network log); otherwise none.
ActivityTrace::Sink profilingSink(bool profiling);

// The "Recording" and "Transfer" traces: their events become "[Recording]" and "[Transfer]" lines of the
// network log. A transfer trace shares its line state with every trace of the same session, artifact and
// direction, so retries and later attempts do not repeat lines. A null log writes no lines.
std::shared_ptr<ActivityTrace> startActivityTrace(NetworkLogNotifier *networkLog, const QString &scope,
                                                  TraceFields baseFields, TraceOptions options = {});

// "processRssBytes=.. processPeakRssBytes=.. uiBuild=.. uiRaster=.." while profiling, else empty.
QString processStatsText(bool profiling = captureProfilingEnabled());
