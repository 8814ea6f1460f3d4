/*
 * Times start-up steps against one clock shared by the process, which starts on first use; each
 * mark can log its time and the gap since the mark before it.
 */
#include "core/startup_trace.h"

#include "core/logging.h"

#include <QElapsedTimer>

namespace {

struct Clock {
    QElapsedTimer timer;
    qint64 lastNs = 0;
    Clock() { timer.start(); }
};

Clock &traceClock() {
    static Clock c;
    return c;
}

QString milliseconds(qint64 ns) {
    return QString::number(double(ns) / 1e6, 'f', 1);
}

} // namespace

namespace startup_trace {

void begin() {
    traceClock();
}

qint64 elapsedNs() {
    return traceClock().timer.nsecsElapsed();
}

void mark(const QString &step) {
    markAt(step, elapsedNs());
}

void markAt(const QString &step, qint64 atNs) {
    Clock &c = traceClock();
    const Logger log(QStringLiteral("Init"));
    if (log.isLoggable(LogLevel::Fine))
        log.fine(QStringLiteral("Start-up: %1 at %2 ms (+%3 ms)")
                     .arg(step, milliseconds(atNs), milliseconds(atNs - c.lastNs)));
    // Updated even when nothing is logged: after a mark at 12 ms, one at 20 ms shows +8.0 ms.
    c.lastNs = atNs;
}

} // namespace startup_trace
