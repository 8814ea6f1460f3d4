/*
 * Announces this device over UDP multicast and listens for the announcements of others. Sending
 * builds one payload and writes it on each usable interface in one or more passes. The listener
 * admits datagrams within fixed budgets, parses them, and hands valid ones to the callbacks in
 * services_, which remove a device, mark it seen or greet it over TCP. Sender and listener share
 * the port choice, the group check and the interface cache. Coroutines hold a QPointer to the
 * service and test it after waiting, since it may be destroyed meanwhile.
 */
#include "net/discovery/multicast_service.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "core/utc_time.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"

#include <QNetworkDatagram>
#include <QScopedValueRollback>
#include <QStringDecoder>
#include <qcoro/qcorotimer.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr auto passSpacing = std::chrono::milliseconds(120);
constexpr int maxPortFieldShown = 32;

// Exactly 40 hexadecimal digits in either case. Comparing code units with ASCII ranges keeps out
// other Unicode digits.
bool isFingerprint(QStringView text) {
    if (text.size() != 40)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// 1 to 65535 written in decimal digits only.
std::optional<quint16> portOf(QStringView text) {
    // Five digits at most keep value at or below 99999, so the sum can't overflow an int. "65535"
    // passes, "65536" fails the range check below, and "+80" or " 80" fails on its first
    // character. Leading zeros are accepted: "00080" gives 80.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

std::optional<QHostAddress> firstIpv4(const QNetworkInterface &interface) {
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
            return ip;
    }
    return std::nullopt;
}

QHostAddress parseGroup(const QString &text) {
    const QHostAddress group(text);
    if (group.protocol() != QAbstractSocket::IPv4Protocol || !group.isMulticast())
        throw AppError(QStringLiteral("Invalid multicast group: ") + text);
    return group;
}

// With loopback off, this host doesn't receive its own announcements back; a TTL of 1 keeps them
// from being routed beyond the local network.
void setMulticastOptions(QUdpSocket &socket) {
    socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
}

// IP_MULTICAST_IF by address: the interface's first IPv4 address, as the announcement names it.
bool setOutgoingInterface(QUdpSocket &socket, const QHostAddress &address) {
    in_addr value{};
    // toIPv4Address returns host byte order, while in_addr holds network order. The socket must
    // already be bound, or it has no descriptor to set the option on.
    value.s_addr = htonl(address.toIPv4Address());
    return ::setsockopt(int(socket.socketDescriptor()), IPPROTO_IP, IP_MULTICAST_IF, &value, sizeof value) ==
           0;
}

} // namespace

// Three fields joined by bars, for example "W10|<fingerprint>|8080", or "W10|<fingerprint>|exit"
// when leaving. parseAnnouncement reads the same layout, so the two must change together.
QByteArray buildAnnouncement(const QString &fingerprint, qint64 port, bool exit) {
    const QString tail = exit ? QStringLiteral("exit") : QString::number(port);
    return (QStringLiteral("W10|") + fingerprint + QLatin1Char('|') + tail).toUtf8();
}

// Payloads that are too long or not in the announcement format return the untouched default
// result, while broken UTF-8 throws and ends up in the network log through onMulticastDatagram.
ParsedAnnouncement parseAnnouncement(const QByteArray &payload) {
    ParsedAnnouncement out;
    if (payload.size() > MulticastService::maxDatagramSize)
        return out;
    // Stateless makes a sequence cut off at the end of the payload count as an error at once,
    // rather than being held back for a following chunk.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(payload);
    if (decode.hasError())
        throw AppError(QStringLiteral("Malformed UTF-8 in multicast datagram"));
    const QStringList fields = text.split(QLatin1Char('|'));
    // Only the leading W of the first field is checked, so other text may follow it, and fields
    // after the third are ignored.
    if (fields.size() < 3 || !fields[0].startsWith(QLatin1Char('W')) || !isFingerprint(fields[1]))
        return out;
    out.fingerprint = fields[1];
    if (fields[2] == QLatin1String("exit")) {
        out.kind = ParsedAnnouncement::Kind::exit;
    } else if (const auto port = portOf(fields[2])) {
        out.kind = ParsedAnnouncement::Kind::announce;
        out.port = *port;
    } else {
        out.kind = ParsedAnnouncement::Kind::invalidPort;
        // The field is kept for the log line only. It comes from the network, so its length is
        // capped.
        out.portField = fields[2].left(maxPortFieldShown);
    }
    return out;
}

// Skips interfaces named awdl* and llw*, Apple's peer-to-peer wireless links, and those without a
// non-loopback IPv4 address, since sending selects the interface by that address.
bool isUsableInterface(const QNetworkInterface &interface) {
    const QString name = interface.name().toLower();
    if (name.startsWith(QLatin1String("awdl")) || name.startsWith(QLatin1String("llw")))
        return false;
    return firstIpv4(interface).has_value();
}

MulticastService::MulticastService(MulticastServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {
    // The checks read services_ because the parameter has been moved from. Refusing an empty
    // function here lets the other methods call each one without testing it.
    const MulticastServices &s = services_;
    if (!s.ownFingerprint || !s.serverPort || !s.portSetting || !s.multicastGroup || !s.multicastPort ||
        !s.discoverable || !s.removeDevice || !s.markSeenByUdp || !s.helloPeer || !s.addNetworkLog ||
        !s.clockMicros || !s.systemInterfaces)
        throw StateError(QStringLiteral("MulticastService is missing a service"));
}

// Disconnects and closes the socket while the members its handlers use still exist.
MulticastService::~MulticastService() {
    closeListener();
}

// The running server's port wins over the setting, as the two may differ. The setting is the
// fallback for an exit announcement sent when no server is running.
qint64 MulticastService::httpsPort() const {
    return services_.serverPort().value_or(services_.portSetting());
}

// Used for both sending and binding, so that devices with the same settings meet on one port.
// Without a separate multicast port, the general port setting applies.
quint16 MulticastService::destinationPort() const {
    return quint16(services_.multicastPort().value_or(int(services_.portSetting())));
}

quint16 MulticastService::listenerPort() const {
    return listener_ ? listener_->localPort() : 0;
}

QList<QNetworkInterface> MulticastService::listMulticastInterfaces() {
    // Within interfaceCacheMicros the earlier list is reused, even if it was empty. A network
    // change inside that time shows only after clearInterfaceCache.
    const int64_t now = services_.clockMicros();
    if (interfaceCache_ && interfaceCacheTime_ && now - *interfaceCacheTime_ < interfaceCacheMicros)
        return *interfaceCache_;
    QList<QNetworkInterface> usable;
    for (const QNetworkInterface &interface : services_.systemInterfaces())
        if (isUsableInterface(interface))
            usable.append(interface);
    interfaceCache_ = usable;
    interfaceCacheTime_ = now;
    return usable;
}

void MulticastService::clearInterfaceCache() {
    interfaceCache_.reset();
    interfaceCacheTime_.reset();
}

QByteArray MulticastService::buildAnnouncement(bool exit) const {
    return ::buildAnnouncement(services_.ownFingerprint(), httpsPort(), exit);
}

// ---- Sending

QCoro::Task<> MulticastService::sendMulticastAnnouncement(bool burst, bool exit, bool force) {
    QPointer<MulticastService> self(this);
    // An exit announcement skips this test and the spacing below, so it can still go out after the
    // server has stopped or discovery was turned off. force lifts only the spacing, not this test.
    if (!exit && (!services_.discoverable() || !services_.serverPort()))
        co_return;
    if (!exit && !force && lastAnnouncement_ &&
        services_.clockMicros() - *lastAnnouncement_ < announcementSpacingMicros)
        co_return;

    QUdpSocket socket;
    try {
        if (!socket.bind(QHostAddress::AnyIPv4, 0))
            throw AppError(socket.errorString());
        setMulticastOptions(socket);
        const QByteArray payload = buildAnnouncement(exit);
        const QString groupText = services_.multicastGroup();
        const QHostAddress group = parseGroup(groupText);
        const quint16 port = destinationPort();
        const qint64 tcpPort = httpsPort();
        // A burst repeats the datagram because UDP may lose it: three passes, starting about 0,
        // 120 and 240 ms in. Exit announcements go out in one pass even when burst is set.
        const int passes = (exit || !burst) ? 1 : 3;
        const QList<QNetworkInterface> interfaces = listMulticastInterfaces();
        // Stamped before the first wait, so an unforced call arriving during a burst is held back
        // by the spacing. It comes after parseGroup, so an invalid group doesn't use up the
        // interval.
        if (!exit)
            lastAnnouncement_ = services_.clockMicros();

        QStringList used;
        for (int pass = 0; pass < passes; ++pass) {
            bool sent = false;
            // A failing interface is logged and skipped so the others still get the datagram. The
            // outgoing interface is a property of the socket, so it must be set again before each
            // write.
            for (const QNetworkInterface &interface : interfaces) {
                const auto address = firstIpv4(interface);
                if (!address)
                    continue;
                if (!setOutgoingInterface(socket, *address)) {
                    log_.warning(QStringLiteral("Failed to send multicast on ") + interface.name(),
                                 QString::fromLocal8Bit(strerror(errno)));
                    continue;
                }
                if (socket.writeDatagram(payload, group, port) != payload.size()) {
                    log_.warning(QStringLiteral("Failed to send multicast on ") + interface.name(),
                                 socket.errorString());
                    continue;
                }
                sent = true;
                if (!used.contains(interface.name()))
                    used.append(interface.name());
            }
            // If no interface took the datagram in this pass, one more write is tried without
            // choosing an interface, for example when the list is empty and the system picks the
            // route.
            if (!sent && socket.writeDatagram(payload, group, port) == payload.size() &&
                !used.contains(QStringLiteral("default route")))
                used.append(QStringLiteral("default route"));
            if (pass + 1 < passes) {
                co_await QCoro::sleepFor(passSpacing);
                // The service may have been destroyed during the pause, and the next pass and the
                // log line below use its members.
                if (!self)
                    co_return;
            }
        }
        const QString via = used.isEmpty() ? QStringLiteral("no interface") : used.join(QStringLiteral(", "));
        const QString destination = groupText + QLatin1Char(':') + QString::number(port);
        services_.addNetworkLog(
            exit
                ? QStringLiteral("[UDP] Exit announcement to ") + destination + QStringLiteral(" via ") + via
                : QStringLiteral("[UDP] Announcement to ") + destination + QStringLiteral("; TCP endpoint ") +
                      QString::number(tcpPort) + QStringLiteral(" via ") + via);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        log_.warning(QStringLiteral("Failed to send multicast announcement"), error);
        services_.addNetworkLog(QStringLiteral("[UDP] Announcement failed: ") + error);
    }
}

// ---- Listener

QCoro::Task<> MulticastService::startMulticastListener() {
    QPointer<MulticastService> self(this);
    // The step holds a QPointer rather than this, so it does nothing if it gets to run after the
    // service is gone.
    auto step = [self]() -> QCoro::Task<> {
        if (self)
            co_await self->startListenerStep();
    };
    co_await listenerChain_.run(step);
}

// Yields true if a listener was running before the call, and false if there was none or the
// service no longer exists.
QCoro::Task<bool> MulticastService::stopMulticastListener() {
    QPointer<MulticastService> self(this);
    auto step = [self]() -> QCoro::Task<bool> { co_return self ? self->closeListener() : false; };
    co_return co_await listenerChain_.run(step);
}

QCoro::Task<> MulticastService::runOnListenerChain(std::function<QCoro::Task<>()> op) {
    co_await listenerChain_.run(op);
}

// Callable in any state, and it returns whether there was something to close. Signals are
// disconnected and listener_ is emptied before the socket closes, so closing can't re-enter the
// handlers or expose a half-closed listener.
bool MulticastService::closeListener() {
    const bool wasRunning = running_ || listener_;
    QObject::disconnect(subscription_);
    QObject::disconnect(errorSubscription_);
    std::unique_ptr<QUdpSocket> socket = std::move(listener_);
    running_ = false;
    if (socket)
        socket->close();
    return wasRunning;
}

QCoro::Task<> MulticastService::startListenerStep() {
    // Tested before closeListener, so a start request while not discoverable leaves the current
    // state as it is.
    if (!services_.discoverable())
        co_return;
    // The old socket goes first because the new one may bind to the same port. The result only
    // selects "Restarting" or "Starting" in the log.
    const bool wasRunning = closeListener();
    const quint16 port = destinationPort();
    std::optional<Bound> bound;
    try {
        bound = bindAndJoinGroup(services_.multicastGroup(), port);
        // The bind failure was already logged by bindAndJoinGroup, and the previous listener is
        // closed, so the service stays stopped.
        if (!bound)
            co_return;
        listener_ = std::move(bound->socket);
        subscription_ =
            connect(listener_.get(), &QUdpSocket::readyRead, this, &MulticastService::readListenerDatagrams);
        errorSubscription_ =
            connect(listener_.get(), &QUdpSocket::errorOccurred, this, &MulticastService::onListenerError);
        running_ = true;
        const QString via = bound->joined.isEmpty() ? QStringLiteral("no interface")
                                                    : bound->joined.join(QStringLiteral(", "));
        services_.addNetworkLog(QStringLiteral("[UDP] ") +
                                (wasRunning ? QStringLiteral("Restarting") : QStringLiteral("Starting")) +
                                QStringLiteral(" multicast listener on ") + QString::number(port) +
                                QStringLiteral(" via ") + via);
    } catch (...) {
        // Undoes a partial start, so that running_ and listener_ agree.
        closeListener();
        const QString error = errorText(std::current_exception());
        log_.warning(QStringLiteral("Failed to start multicast listener"), error);
        services_.addNetworkLog(QStringLiteral("[UDP] Listener startup failed: ") + error);
    }
}

// Returns nothing only when binding fails. A failed join costs just that interface, and the socket
// is returned even if none joined, with an empty joined list.
std::optional<MulticastService::Bound> MulticastService::bindAndJoinGroup(const QString &group,
                                                                          quint16 port) {
    auto socket = std::make_unique<QUdpSocket>();
    // Address reuse lets a restarted listener bind while the old socket lingers; no port sharing.
    if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress)) {
        log_.warning(QStringLiteral("Failed to bind socket"), socket->errorString());
        return std::nullopt;
    }
    const QList<QNetworkInterface> interfaces = listMulticastInterfaces();
    Bound bound{std::move(socket), {}};
    for (const QNetworkInterface &interface : interfaces) {
        try {
            const QHostAddress address = parseGroup(group);
            if (!bound.socket->joinMulticastGroup(address, interface))
                throw AppError(bound.socket->errorString());
            bound.joined.append(interface.name());
        } catch (...) {
            log_.warning(QStringLiteral("Failed to join multicast on ") + interface.name(),
                         errorText(std::current_exception()));
        }
    }
    if (bound.joined.isEmpty())
        log_.warning(QStringLiteral("No network interfaces joined multicast group ") + group);
    setMulticastOptions(*bound.socket);
    return bound;
}

void MulticastService::onListenerError() {
    // While readListenerDatagrams is running it reports read errors itself, so the signal is
    // ignored to avoid a second report.
    if (reading_ || !listener_)
        return;
    const QString error = listener_->errorString();
    log_.warning(QStringLiteral("Multicast listener failed"), error);
    services_.addNetworkLog(QStringLiteral("[UDP] Listener failed: ") + error);
}

void MulticastService::readListenerDatagrams() {
    QUdpSocket *socket = listener_.get();
    const QScopedValueRollback<bool> reading(reading_, true);
    while (socket && socket->hasPendingDatagrams()) {
        const qint64 size = socket->pendingDatagramSize();
        // Oversized datagrams are read whole and dropped below, so they never linger in the queue.
        const QNetworkDatagram datagram = socket->receiveDatagram(size < 0 ? 0 : size);
        if (!datagram.isValid()) {
            if (socket == listener_.get())
                log_.warning(QStringLiteral("Failed to read multicast datagram"), socket->errorString());
            return;
        }
        if (datagram.data().size() > maxDatagramSize || !admitDatagram(datagram.senderAddress()))
            continue;
        // Counted before the task starts, because the handler may finish without ever waiting and
        // would then decrement first.
        handlersInFlight_ += 1;
        detachTask(onMulticastDatagram(datagram.data(), datagram.senderAddress()), log_,
                   QStringLiteral("Multicast datagram"));
        // The handler's first part runs inside the call above and may close or replace the
        // listener, so the pointer is fetched again before the next turn.
        socket = listener_.get();
    }
}

// A sender may make us hold a bounded amount: some datagrams per window each, from a bounded set of
// senders, with a bounded number of handlers waiting on hellos.
bool MulticastService::admitDatagram(const QHostAddress &sender) {
    // Tested first, so a datagram refused for lack of handlers doesn't use up its sender's budget.
    if (handlersInFlight_ >= maxHandlersInFlight)
        return false;
    const int64_t now = services_.clockMicros();
    // The key is the address without the port, so one host shares a single budget across all its
    // source ports.
    const QString key = sender.toString();
    auto it = senders_.find(key);
    if (it == senders_.end()) {
        // Expired entries are swept only when the table is full. If all are still within their
        // windows, the new sender is refused and known senders keep their budgets.
        if (senders_.size() >= maxSenders)
            senders_.removeIf(
                [now](const auto &entry) { return now - entry.value().windowStart >= senderWindowMicros; });
        if (senders_.size() >= maxSenders)
            return false;
        it = senders_.insert(key, SenderBudget{now, 0});
    }
    // The window is fixed, not sliding: it begins with a sender's first datagram, and the first
    // one after it has run out starts a new window with a full budget.
    if (now - it->windowStart >= senderWindowMicros)
        *it = SenderBudget{now, 0};
    if (it->used >= senderBudget)
        return false;
    it->used += 1;
    return true;
}

// Takes its arguments by value, because the datagram in the reading loop is gone by the time a
// waiting handler resumes. Failures end here as a log line, and both outcomes reach the decrement
// that frees the handler slot.
QCoro::Task<> MulticastService::onMulticastDatagram(QByteArray payload, QHostAddress sender) {
    QPointer<MulticastService> self(this);
    try {
        co_await handleDatagram(std::move(payload), std::move(sender));
    } catch (...) {
        if (self)
            self->services_.addNetworkLog(QStringLiteral("[UDP] ") + errorText(std::current_exception()));
    }
    if (self)
        self->handlersInFlight_ = std::max(0, self->handlersInFlight_ - 1);
}

QCoro::Task<> MulticastService::handleDatagram(QByteArray payload, QHostAddress sender) {
    const ParsedAnnouncement parsed = parseAnnouncement(payload);
    if (parsed.kind == ParsedAnnouncement::Kind::ignored)
        co_return;
    // Drops this device's own announcements, should they arrive despite the disabled loopback.
    if (parsed.fingerprint == services_.ownFingerprint())
        co_return;
    if (!services_.discoverable() || !services_.serverPort())
        co_return;
    const QString ip = QHostAddress(sender.toIPv4Address()).toString();
    switch (parsed.kind) {
    case ParsedAnnouncement::Kind::exit:
        // Both address and fingerprint are passed on, and the exit is logged only if a device was
        // in fact removed.
        if (services_.removeDevice(ip, parsed.fingerprint))
            services_.addNetworkLog(QStringLiteral("[UDP] Exit announcement from ") + ip);
        co_return;
    case ParsedAnnouncement::Kind::announce: {
        services_.addNetworkLog(QStringLiteral("[UDP] Announcement from ") + ip +
                                QStringLiteral("; TCP endpoint ") + ip + QLatin1Char(':') +
                                QString::number(parsed.port));
        // Marked before the hello, so the sighting is recorded even if the hello fails or takes
        // long.
        services_.markSeenByUdp(parsed.fingerprint);
        // The copy lives in this coroutine's frame. If the service is destroyed while the hello is
        // waiting, the function and what it captured remain valid.
        auto hello = services_.helloPeer;
        co_await hello(ip, parsed.port, parsed.fingerprint);
        co_return;
    }
    case ParsedAnnouncement::Kind::invalidPort:
        services_.addNetworkLog(QStringLiteral("[UDP] Announcement from ") + ip +
                                QStringLiteral(" with invalid TCP port ") + parsed.portField);
        co_return;
    case ParsedAnnouncement::Kind::ignored:
        co_return;
    }
}

std::unique_ptr<MulticastService> MulticastService::create(AppContainer &container) {
    SettingsNotifier &settings = container.get<SettingsNotifier>();
    ServerNotifier &server = container.get<ServerNotifier>();
    NearbyDevicesNotifier &nearby = container.get<NearbyDevicesNotifier>();
    NetworkLogNotifier &log = container.get<NetworkLogNotifier>();
    // Read once here, so the service keeps this fingerprint for its lifetime. The settings, server
    // and discoverable state are read anew on each call.
    const QString fingerprint = container.get<SecurityContextNotifier>().state().certificateHash;
    MulticastServices services;
    services.ownFingerprint = [fingerprint] { return fingerprint; };
    // The lambdas capture the notifiers by reference, so those must outlive the service.
    services.serverPort = [&server]() -> std::optional<qint64> {
        if (const auto &s = server.state())
            return s->port;
        return std::nullopt;
    };
    services.portSetting = [&settings] { return qint64(settings.state().port); };
    services.multicastGroup = [&settings] { return settings.state().multicastGroup; };
    services.multicastPort = [&settings] { return settings.state().multicastPort; };
    services.discoverable = [&nearby] { return nearby.state().discoverable; };
    services.removeDevice = [&nearby](QString ip, QString expected) {
        return nearby.removeDevice(ip, expected);
    };
    services.markSeenByUdp = [&nearby](QString fp) { nearby.markSeenBy(fp, PresenceSource::udp); };
    services.helloPeer = [&nearby](QString ip, quint16 port, QString fp) -> QCoro::Task<> {
        co_await nearby.helloPeer(ip, port, fp);
    };
    services.addNetworkLog = [&log](const QString &line) { log.addNetworkLog(line); };
    services.clockMicros = [] { return UtcTime::now().micros(); };
    services.systemInterfaces = [] { return QNetworkInterface::allInterfaces(); };
    return std::make_unique<MulticastService>(std::move(services));
}
