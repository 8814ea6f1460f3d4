/*
 * Carries a log record from the caller to the registered sinks and turns exceptions and Qt's own
 * messages into text the loggers can use. Logger::log drops records below the root level, then
 * runs the sinks one after another on the calling thread while holding one mutex. The root level
 * and the sink table are process-wide, so every Logger shares them whatever its name. Nothing is
 * delivered or kept while no sink is registered.
 */
#include "core/logging.h"

#include <QTextStream>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cxxabi.h>
#include <map>
#include <mutex>
#include <typeinfo>

namespace {

// Atomic, so the level test needs no lock and a dropped record never waits for a running sink.
std::atomic<LogLevel> g_rootLevel{LogLevel::Info};

// Records may come from worker threads; the sinks are guarded so printing never interleaves.
std::mutex g_sinkMutex;
std::map<int, logging::Sink> g_sinks;
int g_nextSink = 1;

} // namespace

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::All:
        return QStringLiteral("ALL");
    case LogLevel::Finest:
        return QStringLiteral("FINEST");
    case LogLevel::Finer:
        return QStringLiteral("FINER");
    case LogLevel::Fine:
        return QStringLiteral("FINE");
    case LogLevel::Config:
        return QStringLiteral("CONFIG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Severe:
        return QStringLiteral("SEVERE");
    case LogLevel::Shout:
        return QStringLiteral("SHOUT");
    case LogLevel::Off:
        return QStringLiteral("OFF");
    }
    // Reached only for a number cast to LogLevel that matches no enumerator.
    return QStringLiteral("LEVEL");
}

bool Logger::isLoggable(LogLevel level) const {
    const LogLevel root = g_rootLevel.load();
    // With the root at Info (800), Warning (900) passes and Fine (500) does not. Off is tested
    // apart because a record logged at Off itself would otherwise pass, 2000 being at least 2000.
    return root != LogLevel::Off && static_cast<int>(level) >= static_cast<int>(root);
}

void Logger::log(LogLevel level, const QString &message, std::optional<QString> error,
                 std::optional<QString> stackTrace) const {
    if (!isLoggable(level))
        return;
    // Built before the lock is taken, so under contention the sinks may see records slightly out
    // of time order.
    const LogRecord record{level, name_, message, UtcTime::now(), std::move(error), std::move(stackTrace)};
    // Held through every sink call, and not recursive: a sink must not log, add or remove sinks,
    // or its thread blocks on itself.
    std::lock_guard lock(g_sinkMutex);
    for (const auto &[handle, sink] : g_sinks)
        sink(record);
}

namespace logging {

void setRootLevel(LogLevel level) {
    g_rootLevel.store(level);
}
LogLevel rootLevel() {
    return g_rootLevel.load();
}

int addSink(Sink sink) {
    std::lock_guard lock(g_sinkMutex);
    // Handles start at 1 and are not reused after a removal, so a stale handle cannot remove a
    // later sink. The map's key order also makes sinks run in the order they were added.
    const int handle = g_nextSink++;
    g_sinks.emplace(handle, std::move(sink));
    return handle;
}

// Waits for a record being delivered, so the sink is no longer running once this returns. An
// unknown handle is ignored.
void removeSink(int handle) {
    std::lock_guard lock(g_sinkMutex);
    g_sinks.erase(handle);
}

} // namespace logging

QString formatLogRecord(const LogRecord &record) {
    QString line = record.time.toLocalText();
    line += QLatin1Char(' ');
    // "[INFO]" has 6 characters and gets 3 leading spaces; "[WARNING]" fills all 9, which keeps
    // the logger names aligned.
    line += (QLatin1Char('[') + logLevelName(record.level) + QLatin1Char(']'))
                .rightJustified(9, QLatin1Char(' '));
    line += QStringLiteral(" [") + record.loggerName + QStringLiteral("] ") + record.message;
    if (record.error)
        line += QLatin1Char('\n') + *record.error;
    if (record.stackTrace)
        line += QLatin1Char('\n') + *record.stackTrace;
    return line;
}

void printLogRecord(const LogRecord &record) {
    // Text and newline go out in a single write, and the flush makes the line visible even if the
    // process dies soon after.
    const QByteArray bytes = formatLogRecord(record).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {

QString shortTypeName(const std::type_info &type) {
    int status = 0;
    // The demangled text is allocated with malloc and belongs to the caller, hence the free below,
    // which also accepts null. On failure the mangled name is used.
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    // Keep the class name only: no namespaces, no template arguments.
    const qsizetype angle = name.indexOf(QLatin1Char('<'));
    // Cut before looking for "::", as arguments may hold one too: "a::Box<b::Item>" becomes
    // "a::Box", then "Box". The other order would leave "Item>".
    if (angle >= 0)
        name.truncate(angle);
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    if (colons >= 0)
        name = name.mid(colons + 2);
    return name;
}

} // namespace

QString errorTypeName(const std::exception_ptr &error) {
    if (!error)
        return QStringLiteral("null");
    // An exception_ptr does not reveal its type, so the exception is thrown again and inspected
    // while it is being handled.
    try {
        std::rethrow_exception(error);
    } catch (...) {
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            return shortTypeName(*type);
    }
    return QStringLiteral("unknown");
}

QString errorText(const std::exception_ptr &error) {
    if (!error)
        return QStringLiteral("null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Anything not derived from std::exception has no text, so its type name stands in.
    return errorTypeName(error);
}

namespace {

LogLevel levelOfQtMessage(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return LogLevel::Fine;
    case QtInfoMsg:
        return LogLevel::Info;
    case QtWarningMsg:
        return LogLevel::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        return LogLevel::Severe;
    }
    // Covers values outside the listed message types.
    return LogLevel::Warning;
}

// A sink that itself makes Qt warn would take the sink lock a second time on its own thread.
thread_local bool t_inQtMessage = false;

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // A Qt message raised while this thread handles another goes straight to stderr, as logging it
    // would come back to the held sink lock.
    if (t_inQtMessage) {
        const QByteArray bytes = message.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        return;
    }
    t_inQtMessage = true;
    const QLatin1String category(context.category ? context.category : "default");
    // A missing category counts as "default", and both become "Qt"; other categories keep their
    // own name.
    const Logger logger(category == QLatin1String("default") ? QStringLiteral("Qt") : QString(category));
    logger.log(levelOfQtMessage(type), message);
    t_inQtMessage = false;
}

} // namespace

void installQtMessageHandler() {
    qInstallMessageHandler(&qtMessageHandler);
}
