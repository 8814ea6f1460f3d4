/*
 * Turns kernel routing messages into one Qt signal. The constructor opens a non-blocking netlink
 * socket, joins the link and IPv4 address groups and puts a notifier on it; a wake-up runs
 * drain(), which empties the socket and emits connectivityChanged() at most once. Outside Linux
 * the constructor throws.
 */
#include "net/discovery/connectivity_watcher.h"

#include "core/errors.h"

#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

NetlinkConnectivityWatcher::NetlinkConnectivityWatcher(QObject *parent) : ConnectivityWatcher(parent) {
#ifdef Q_OS_LINUX
    // SOCK_NONBLOCK is what lets drain() end: on an empty queue recv fails with EAGAIN instead of
    // blocking the event loop.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0)
        throw StateError(QStringLiteral("netlink socket: ") + QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Taken before close(), which may overwrite errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here.
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        throw StateError(QStringLiteral("netlink bind: ") + error);
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &NetlinkConnectivityWatcher::drain);
#else
    throw StateError(QStringLiteral("No connectivity events on this system"));
#endif
}

NetlinkConnectivityWatcher::~NetlinkConnectivityWatcher() {
#ifdef Q_OS_LINUX
    // The notifier goes before the descriptor it watches; left to QObject's child clean-up, it
    // would outlive the close.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void NetlinkConnectivityWatcher::drain() {
#ifdef Q_OS_LINUX
    // Only the fact of a change matters, not its content: read everything queued and report once. A
    // receive buffer overrun (ENOBUFS) lost events, which is a change too.
    bool changed = false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        break;
    }
    if (changed)
        Q_EMIT connectivityChanged();
#endif
}
