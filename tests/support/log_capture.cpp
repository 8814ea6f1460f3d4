/*
 * Gathers records through a logging sink that holds this object's address, so the destructor
 * removes the sink first and then puts back the root level saved at construction.
 */
#include "support/log_capture.h"

LogCapture::LogCapture(LogLevel level) : previous_(logging::rootLevel()) {
    logging::setRootLevel(level);
    handle_ = logging::addSink([this](const LogRecord &record) { records_.append(record); });
}

LogCapture::~LogCapture() {
    logging::removeSink(handle_);
    logging::setRootLevel(previous_);
}

QStringList LogCapture::messages(const QString &logger, LogLevel level) const {
    QStringList out;
    for (const LogRecord &r : records_)
        if (r.loggerName == logger && r.level == level)
            out.append(r.message);
    return out;
}
