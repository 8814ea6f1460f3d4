#pragma once

#include "core/serial_runner.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class AppContainer;
class WakeLock;

// Keeps the machine awake while any reason is held. Other code only adds and removes reasons; the
// platform wake lock follows the set, one toggle after another in the order they were scheduled.
class KeepAwake : public QObject {
    Q_OBJECT
public:
    // Without a wake lock every toggle fails, which is ignored like any other failure.
    explicit KeepAwake(std::shared_ptr<WakeLock> wakeLock, QObject *parent = nullptr);
    static std::unique_ptr<KeepAwake> create(AppContainer &container);

    const QSet<QString> &reasons() const { return reasons_; }

    // Adds (active) or removes the reason; only a real change of the set schedules a toggle, which
    // carries whether the set is non-empty at that moment.
    void setKeepAwakeReason(const QString &reason, bool active);
    // Queues a switch of the wake lock behind every earlier one; the caller does not wait.
    void scheduleWakelockUpdate(bool enabled);
    // Empties the set and switches the lock off; completes once that toggle has run.
    QCoro::Task<> releaseKeepAwake();

private:
    QCoro::Task<> schedule(bool enabled);

    std::shared_ptr<WakeLock> wakeLock_;
    QSet<QString> reasons_;
    SerialRunner chain_;
};
