#pragma once

#include "core/wake_lock.h"

#include <QDBusUnixFileDescriptor>
#include <optional>

// Keeps the session awake through the desktop's screen-saver inhibit, or else a logind idle inhibitor.
// Fails when neither is reachable; the caller ignores that.
class DbusWakeLock : public WakeLock {
public:
    ~DbusWakeLock() override;
    QCoro::Task<> setEnabled(bool enabled) override;

private:
    QCoro::Task<> acquire();
    void release();

    std::optional<uint> screenSaverCookie_;
    QDBusUnixFileDescriptor idleInhibitor_;
};
