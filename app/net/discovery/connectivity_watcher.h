#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// Reports that the system's network links or IPv4 addresses may have changed. One event can stand for
// many changes; listeners re-read what they need.
class ConnectivityWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void connectivityChanged();
};

// The kernel's own change events: a routing netlink socket subscribed to link and IPv4 address changes,
// watched on the event loop. It needs no network manager. Events concern the network namespace the
// process was in when the watcher was created.
class NetlinkConnectivityWatcher : public ConnectivityWatcher {
    Q_OBJECT
public:
    // Throws StateError when the socket cannot be opened (or on a system without netlink).
    explicit NetlinkConnectivityWatcher(QObject *parent = nullptr);
    ~NetlinkConnectivityWatcher() override;

private:
    void drain();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};
