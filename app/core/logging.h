#pragma once

#include "core/utc_time.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

// Levels of the named loggers, ordered by severity (the values only order them).
enum class LogLevel : int {
    All = 0,
    Finest = 300,
    Finer = 400,
    Fine = 500,
    Config = 700,
    Info = 800,
    Warning = 900,
    Severe = 1000,
    Shout = 1200,
    Off = 2000,
};

QString logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    QString loggerName;
    QString message;
    UtcTime time;
    std::optional<QString> error;
    std::optional<QString> stackTrace;
};

// A named logger. Cheap to create; all loggers share the root level and the record sinks.
class Logger {
public:
    explicit Logger(QString name) : name_(std::move(name)) {}
    const QString &name() const { return name_; }

    bool isLoggable(LogLevel level) const;
    void log(LogLevel level, const QString &message, std::optional<QString> error = std::nullopt,
             std::optional<QString> stackTrace = std::nullopt) const;

    void fine(const QString &message) const { log(LogLevel::Fine, message); }
    void info(const QString &message) const { log(LogLevel::Info, message); }
    void warning(const QString &message, std::optional<QString> error = std::nullopt) const {
        log(LogLevel::Warning, message, std::move(error));
    }
    void severe(const QString &message, std::optional<QString> error = std::nullopt) const {
        log(LogLevel::Severe, message, std::move(error));
    }

private:
    QString name_;
};

namespace logging {

void setRootLevel(LogLevel level);
LogLevel rootLevel();

using Sink = std::function<void(const LogRecord &)>;
// Adds a receiver of every record that passes the root level; returns a handle for removeSink.
int addSink(Sink sink);
void removeSink(int handle);

} // namespace logging

// The printed form of a record: local time, the level right-aligned in brackets in 9 characters, the
// logger name in brackets and the message; then the error and the stack trace on lines of their own.
QString formatLogRecord(const LogRecord &record);
// Prints formatLogRecord to standard output.
void printLogRecord(const LogRecord &record);

// The short name of an exception's type ("TimeoutError", "FormatError"), as log lines show it.
QString errorTypeName(const std::exception_ptr &error);
// The text of an exception: its what() for std::exception, else its type name.
QString errorText(const std::exception_ptr &error);

// Sends Qt's own messages and its plug-ins' (qWarning, qCWarning, QML errors) through the loggers, so
// that they print in the one line format. The logger is the message's category ("qt.qpa.xcb"; "Qt" for
// the default one); debug messages log at FINE, info at INFO, warnings at WARNING, critical and fatal at
// SEVERE. Installing twice has no further effect.
void installQtMessageHandler();
