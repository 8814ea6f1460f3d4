#include "core/keep_awake.h"

#include "core/errors.h"
#include "core/platform_services.h"
#include "core/wake_lock.h"

KeepAwake::KeepAwake(std::shared_ptr<WakeLock> wakeLock, QObject *parent)
    : QObject(parent), wakeLock_(std::move(wakeLock)) {}

std::unique_ptr<KeepAwake> KeepAwake::create(AppContainer &) {
    return std::make_unique<KeepAwake>(platformServices().wakeLock);
}

void KeepAwake::setKeepAwakeReason(const QString &reason, bool active) {
    const qsizetype before = reasons_.size();
    if (active)
        reasons_.insert(reason);
    else
        reasons_.remove(reason);
    if (reasons_.size() != before)
        scheduleWakelockUpdate(!reasons_.isEmpty());
}

void KeepAwake::scheduleWakelockUpdate(bool enabled) {
    // The toggle never fails and keeps itself alive until it has run.
    schedule(enabled);
}

QCoro::Task<> KeepAwake::releaseKeepAwake() {
    reasons_.clear();
    return schedule(false);
}

QCoro::Task<> KeepAwake::schedule(bool enabled) {
    // The lock is shared so a toggle still queued when the holder goes away finds it alive.
    std::shared_ptr<WakeLock> lock = wakeLock_;
    auto toggle = [lock, enabled]() -> QCoro::Task<> {
        try {
            if (!lock)
                throw StateError(QStringLiteral("No wake lock on this platform"));
            co_await lock->setEnabled(enabled);
        } catch (...) {
            // A platform without a wake lock, or one that refuses, changes nothing else.
        }
    };
    return chain_.run(toggle);
}
