/*
 * Reads a log line back from JSON; both the time and the text are required.
 */
#include "core/model/log_entry.h"

LogEntry LogEntry::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return LogEntry{.timestamp = r.requiredTime("timestamp"), .log = r.requiredString("log")};
}
