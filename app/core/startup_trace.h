#pragma once

#include <QString>
#include <QtGlobal>

// The start-up trace: each step of the road to the first frame (and the server's start after it) logs at
// FINE on "Init" when it is done, with the time since the app's entry and since the previous step, so a
// person or the start-up benchmark sees where the time goes.
namespace startup_trace {

// Starts the clock; the first call wins. Called at the app's entry.
void begin();
// The time on the clock in nanoseconds (starting it if nothing did).
qint64 elapsedNs();
// Logs "Start-up: <step> at <t> ms (+<d> ms)" for the current time.
void mark(const QString &step);
// The same for a time taken earlier (on another thread, for one): must be called on the main thread.
void markAt(const QString &step, qint64 atNs);

} // namespace startup_trace
