#include "core/model/log_entry.h"

Json LogEntry::toJson() const {
    return ModelWriter().add("timestamp", timestamp).add("log", log).take();
}

LogEntry LogEntry::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return LogEntry{.timestamp = r.requiredTime("timestamp"), .log = r.requiredString("log")};
}

QString LogEntry::toText() const {
    return TextForm(className).add("timestamp", timestamp).add("log", log).str();
}

size_t LogEntry::hash(size_t seed) const {
    return HashBuilder(seed).add(timestamp).add(log).result();
}
