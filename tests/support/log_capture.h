#pragma once

#include "core/logging.h"

#include <QList>

// Collects every log record while it lives; the root level is set for its lifetime and restored after.
class LogCapture {
public:
    explicit LogCapture(LogLevel level = LogLevel::All);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QList<LogRecord> &records() const { return records_; }
    // Records of one logger at one level, as "message" texts.
    QStringList messages(const QString &logger, LogLevel level) const;
    void clear() { records_.clear(); }

private:
    QList<LogRecord> records_;
    int handle_ = 0;
    LogLevel previous_;
};
