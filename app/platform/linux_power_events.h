#pragma once

#include "core/system_power_events.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <memory>

class QSocketNotifier;

// Sleep, wake and terminate on this machine: SIGTERM and SIGINT become "terminate_app" on the event loop,
// and logind's PrepareForSleep and PrepareForShutdown become "sleep", "woke_up" and "terminate_app", with
// a delay inhibitor held until the handler has finished. The bus is looked at when the handler is set;
// without a system bus only the signals remain.
class LinuxPowerEvents : public QObject, public SystemPowerEvents {
    Q_OBJECT
public:
    explicit LinuxPowerEvents(QObject *parent = nullptr);
    ~LinuxPowerEvents() override;

    void setHandler(Handler handler) override;
    QCoro::Task<> terminateWindow() override;

    // Runs the handler for one event; public so the delivery path can be driven directly.
    void deliver(const QString &event);

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    void onSignal();
    void connectLogind();
    void takeDelayInhibitor();
    QCoro::Task<> run(QString event);

    Handler handler_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    QDBusUnixFileDescriptor delayInhibitor_;
    bool logindConnected_ = false;
    bool busChecked_ = false;
    bool inhibitorPending_ = false;
    bool terminating_ = false;
};
