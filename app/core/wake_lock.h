#pragma once

#include <qcoro/qcorotask.h>

// The platform's wake lock: while on, the display and the system stay awake. A platform without one
// fails the call.
class WakeLock {
public:
    virtual ~WakeLock() = default;
    virtual QCoro::Task<> setEnabled(bool enabled) = 0;
};
