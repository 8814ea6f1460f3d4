#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AppContainer;
class KeepAwake;
class SystemPowerEvents;

// How the incoming session ends in each form of the shutdown sequence.
struct IncomingSessionEnd {
    bool notify = false; // the final state is pushed to the controller
    QString reason;
    std::optional<QString> errorCode;
    bool rescan = false; // a quick discovery scan afterwards
    bool operator==(const IncomingSessionEnd &) const = default;
};

// How the outgoing session ends; its transfers are kept in either form.
struct OutgoingSessionEnd {
    QString reason;
    bool sendDelete = false; // the capture device is told by deleting the session
    bool rescan = false;
    bool operator==(const OutgoingSessionEnd &) const = default;
};

// What sleep, wake and exit act on, in the subsystems above the core and on the desktop. The app wires
// the real services in.
class LifecycleTargets {
public:
    virtual ~LifecycleTargets() = default;

    // Webcam sessions.
    virtual QCoro::Task<> endIncomingSession(IncomingSessionEnd end) = 0;
    virtual QCoro::Task<> endOutgoingSession(OutgoingSessionEnd end) = 0;
    virtual QCoro::Task<> endLocalSession() = 0;
    // Server, transfers and records.
    virtual QCoro::Task<> stopServer(bool fromShutdown) = 0;
    virtual QCoro::Task<> endAllTransfers() = 0;
    virtual void clearTransferProgress() = 0;
    // Writes the dirty records and removed ids, on the records store's mutation chain.
    virtual QCoro::Task<> persistRecords() = 0;
    // Network.
    virtual QCoro::Task<> announceExit() = 0;
    virtual QCoro::Task<> refreshNetworkState() = 0;
    virtual QCoro::Task<> requestNetworkRestart() = 0;
    virtual QCoro::Task<> runQuickScan() = 0;
    // Desktop.
    virtual void hideWindow() = 0;
    virtual QCoro::Task<> destroyTray() = 0;
    // Turns off the window's prevent-close, then destroys it; the window manager ends the process.
    virtual void destroyWindow() = 0;
    virtual void endProcess(int exitCode) = 0;
};

// Sleep, wake, terminate and exit: the named shutdown steps and the one way the app ends itself.
class Lifecycle : public QObject {
    Q_OBJECT
public:
    // The longest the exit waits for the tray and the exit announcement together.
    static constexpr std::chrono::milliseconds exitCleanupLimit{400};

    Lifecycle(KeepAwake &keepAwake, std::shared_ptr<SystemPowerEvents> powerEvents,
              QObject *parent = nullptr);
    static std::unique_ptr<Lifecycle> create(AppContainer &container);

    void setTargets(std::shared_ptr<LifecycleTargets> targets) { targets_ = std::move(targets); }
    bool exiting() const { return exiting_; }

    // Partial (sleep): the three session steps. Full: also the server, transfers, records and wake lock.
    QCoro::Task<> runShutdownSequence(bool full);
    // "sleep", "woke_up" or "terminate_app"; other texts are ignored.
    QCoro::Task<> onSystemPowerEvent(QString event);
    // Makes onSystemPowerEvent the handler of the platform's notifications.
    void registerPowerEventHandler();
    // Runs at most once per process; later calls return at once.
    QCoro::Task<> exitApplication(bool windowAlreadyHidden = false);

private:
    KeepAwake &keepAwake_;
    std::shared_ptr<SystemPowerEvents> powerEvents_;
    std::shared_ptr<LifecycleTargets> targets_;
    bool exiting_ = false;
};
