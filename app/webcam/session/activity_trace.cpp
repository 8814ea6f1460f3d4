/*
 * Collects timed events of one activity and sends each to two places: a listener, which gets the
 * structured fields, and a sink, which gets one raw text line. startActivityTrace wires these to
 * the network log and the profiling logger, emitTraceEvent delivers events, and finishTrace
 * delivers the last one and closes the trace. Fields pass through TraceFields::set, which filters
 * secrets before either receiver sees them. Transfer traces with the same session, artifact and
 * direction share one line state held by the notifier.
 */
#include "webcam/session/activity_trace.h"

#include "core/logging.h"
#include "net/network_log_notifier.h"
#include "webcam/session/activity_lines.h"

#include <QFile>
#include <QPointer>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString redacted = QStringLiteral("[redacted]");

// Checks the content, not the key, so SDP text with ICE credentials is masked even under a
// harmless field name. The whole value is replaced, not just the password.
QVariant withoutSecrets(const QVariant &value) {
    if (value.typeId() == QMetaType::QString &&
        value.toString().contains(QStringLiteral("ice-pwd"), Qt::CaseInsensitive))
        return redacted;
    return value;
}

QString rawValueText(const QVariant &value) {
    QString text = value.toString();
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

TraceFields::TraceFields(std::initializer_list<Entry> entries) {
    for (const Entry &entry : entries)
        set(entry.first, entry.second);
}

// Case, hyphens and underscores are removed before the search, so "Upload-Token" becomes
// "uploadtoken" and matches "token". Matching any part of the name also catches longer keys.
bool TraceFields::isSecretKey(const QString &key) {
    QString name = key.toLower();
    name.remove(QLatin1Char('-'));
    name.remove(QLatin1Char('_'));
    static const QStringList markers{QStringLiteral("token"),        QStringLiteral("pairid"),
                                     QStringLiteral("sdp"),          QStringLiteral("password"),
                                     QStringLiteral("pwd"),          QStringLiteral("secret"),
                                     QStringLiteral("authorization")};
    for (const QString &marker : markers)
        if (name.contains(marker))
            return true;
    return false;
}

void TraceFields::set(const QString &key, const QVariant &value) {
    // A secret field is dropped without a trace, so contains() later answers false for it.
    if (isSecretKey(key))
        return;
    const QVariant safe = withoutSecrets(value);
    // An existing key keeps its position and gets the new value; keys stay unique and the raw line
    // keeps a stable order.
    for (Entry &entry : entries_) {
        if (entry.first == key) {
            entry.second = safe;
            return;
        }
    }
    entries_.append({key, safe});
}

QVariant TraceFields::value(const QString &key) const {
    for (const Entry &entry : entries_)
        if (entry.first == key)
            return entry.second;
    // An absent key and a stored null look alike here; contains() tells them apart.
    return {};
}

bool TraceFields::contains(const QString &key) const {
    for (const Entry &entry : entries_)
        if (entry.first == key)
            return true;
    return false;
}

// Counts in microseconds, the unit Stopwatch expects of any clock passed in. It is monotonic, so
// changes of the system time do not disturb durations.
MonotonicClock steadyClock() {
    return [] {
        return int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
}

// An empty clock function falls back to the steady clock, so clock_ can be called without a check.
Stopwatch::Stopwatch(MonotonicClock clock) : clock_(clock ? std::move(clock) : steadyClock()) {}

void Stopwatch::start() {
    // A second start keeps the first starting point, so no measured time is lost.
    if (running_)
        return;
    running_ = true;
    startedAt_ = clock_();
}

void Stopwatch::stop() {
    if (!running_)
        return;
    accumulatedUs_ += clock_() - startedAt_;
    running_ = false;
}

void Stopwatch::reset() {
    accumulatedUs_ = 0;
    // A running stopwatch goes on running from zero; a stopped one stays stopped.
    if (running_)
        startedAt_ = clock_();
}

int64_t Stopwatch::elapsedMs() const {
    // Microseconds are summed before the division, so short stretches are not rounded away: 600
    // and 700 give 1 ms, not 0.
    const int64_t us = accumulatedUs_ + (running_ ? clock_() - startedAt_ : 0);
    return us / 1000;
}

ActivityTrace::ActivityTrace(Sink sink, QString scope, TraceFields baseFields, Listener listener,
                             TraceOptions options)
    : sink_(std::move(sink)), scope_(std::move(scope)), baseFields_(std::move(baseFields)),
      listener_(std::move(listener)), profiling_(options.profiling), stopwatch_(std::move(options.clock)) {
    // Time counts from construction, so elapsedMs covers the whole life of the trace.
    stopwatch_.start();
}

void emitTraceEvent(ActivityTrace &trace, const QString &event, const TraceFields &fields) {
    if (trace.finished_)
        return;
    // Works on a copy, so fields of one event do not leak into the next. Later values win: event
    // fields override elapsedMs, which overrides a base field of that name.
    TraceFields all = trace.baseFields_;
    all.set(QStringLiteral("elapsedMs"), QVariant::fromValue<qint64>(trace.stopwatch_.elapsedMs()));
    for (const TraceFields::Entry &entry : fields.entries())
        all.set(entry.first, entry.second);
    // The listener runs before the process statistics are added and also when there is no sink.
    if (trace.listener_)
        trace.listener_(event, all);
    if (!trace.sink_)
        return;
    if (trace.profiling_)
        all.set(QStringLiteral("process"), processStatsText(true));
    const QString tag = trace.scope_ == QStringLiteral("Preview") && event == QStringLiteral("profile")
                            ? QStringLiteral("PreviewProfile")
                            : trace.scope_;
    QStringList parts{QStringLiteral("[%1] %2").arg(tag, event)};
    // Null fields are omitted from the raw line only; the listener has already received them.
    for (const TraceFields::Entry &entry : all.entries())
        if (!entry.second.isNull())
            parts.append(entry.first + QLatin1Char('=') + rawValueText(entry.second));
    trace.sink_(parts.join(QLatin1Char(' ')));
}

void finishTrace(ActivityTrace &trace, const QString &event, const TraceFields &fields) {
    if (trace.finished_)
        return;
    // Stopped before the event goes out, so elapsedMs is the final time. The finished flag is set
    // last because emitTraceEvent would otherwise discard this event; after that, further events
    // and finishes are ignored.
    trace.stopwatch_.stop();
    emitTraceEvent(trace, event, fields);
    trace.finished_ = true;
}

namespace {} // namespace

ActivityTrace::Sink profilingSink(bool profiling) {
    // An empty sink makes emitTraceEvent return before it gathers statistics or builds the line.
    if (!profiling)
        return {};
    return [](const QString &line) { Logger(QStringLiteral("Network")).info(line); };
}

namespace {

constexpr size_t maxTransferLineStates = 300;

std::shared_ptr<TransferLineState> transferLineState(NetworkLogNotifier &log, const TraceFields &base,
                                                     const MonotonicClock &clock) {
    const QString key = QStringList{base.value(QStringLiteral("session")).toString(),
                                    base.value(QStringLiteral("artifact")).toString(),
                                    base.value(QStringLiteral("direction")).toString()}
                            .join(QLatin1Char(':'));
    auto &states = log.transferLineStates();
    // Reusing the state lets a retry in a new trace remember the label, the size and what was
    // already logged. The clock argument matters only when a state is created.
    if (auto found = states.find(key); found != states.end() && found->second)
        return found->second;
    static uint64_t nextOrder = 0;
    auto state = std::make_shared<TransferLineState>(clock);
    state->order = ++nextOrder;
    states[key] = state;
    // The new state is already in the map and has the highest order, so it is not the one removed.
    // Empty entries go first, then the lowest order: a 301st state pushes out the oldest. A
    // listener still holding a removed state keeps it alive through its shared pointer.
    if (states.size() > maxTransferLineStates) {
        auto oldest = states.begin();
        for (auto it = states.begin(); it != states.end(); ++it)
            if (!it->second || (oldest->second && it->second->order < oldest->second->order))
                oldest = it;
        states.erase(oldest);
    }
    return state;
}

} // namespace

std::shared_ptr<ActivityTrace> startActivityTrace(NetworkLogNotifier *networkLog, const QString &scope,
                                                  TraceFields baseFields, TraceOptions options) {
    // The guarded pointer becomes null when the notifier is destroyed, so a trace that outlives it
    // writes nothing instead of using a dead object.
    QPointer<NetworkLogNotifier> log(networkLog);
    auto write = [log](const std::optional<QString> &line) {
        if (line && log)
            log->addNetworkLog(*line);
    };
    ActivityTrace::Sink sink = profilingSink(options.profiling);
    ActivityTrace::Listener listener;
    if (scope == QStringLiteral("Recording")) {
        listener = [write](const QString &event, const TraceFields &fields) {
            write(formatRecordingLine(event, fields));
        };
    } else if (scope == QStringLiteral("Transfer")) {
        // The line state lives in the notifier, so without one the listener stays empty and only
        // the profiling sink remains.
        if (networkLog) {
            std::shared_ptr<TransferLineState> state =
                transferLineState(*networkLog, baseFields, options.clock);
            listener = [write, state](const QString &event, const TraceFields &fields) {
                write(formatTransferLine(*state, event, fields));
            };
        }
    } else {
        // Nothing uses such a scope: its raw lines are its network log lines.
        sink = [write](const QString &line) { write(line); };
    }
    // The moves come last because the transfer branch above still reads baseFields and
    // options.clock.
    return std::make_shared<ActivityTrace>(std::move(sink), scope, std::move(baseFields), std::move(listener),
                                           std::move(options));
}

QString processStatsText(bool profiling) {
    if (!profiling)
        return {};
    qint64 rss = 0;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> pages = statm.readAll().split(' ');
        // The second field of statm is the resident size in pages: 200 pages of 4,096 bytes give
        // 819,200. If the file cannot be opened, the value stays 0.
        if (pages.size() > 1)
            rss = pages[1].toLongLong() * sysconf(_SC_PAGESIZE);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
    // macOS reports the peak in bytes, Linux in kilobytes, hence the factor in the other branch.
    const qint64 peak = usage.ru_maxrss;
#else
    const qint64 peak = qint64(usage.ru_maxrss) * 1024;
#endif
    // The two figures come from different sources, so the larger one is taken to keep the peak
    // from falling below the current size.
    return QStringLiteral("processRssBytes=%1 processPeakRssBytes=%2 uiBuild=%3 uiRaster=%4")
        .arg(rss)
        .arg(std::max(peak, rss))
        .arg(FrameStatCounter::uiBuild().toText(), FrameStatCounter::uiRaster().toText());
}
