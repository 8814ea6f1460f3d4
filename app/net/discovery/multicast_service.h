#pragma once

#include "core/logging.h"
#include "core/serial_runner.h"
#include "net/network_log_notifier.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUdpSocket>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppContainer;

// What one received datagram asks for.
struct ParsedAnnouncement {
    enum class Kind { ignored, exit, announce, invalidPort };
    Kind kind = Kind::ignored;
    QString fingerprint;
    quint16 port = 0;
    QString portField; // field 2 as received (shortened), for the invalid-port line
};

// "W10|<fingerprint>|<port>", or "W10|<fingerprint>|exit".
QByteArray buildAnnouncement(const QString &fingerprint, qint64 port, bool exit);
// Reads one datagram. Anything that is not an announcement from a well-formed fingerprint is ignored; the
// payload must be UTF-8 (else FormatError).
ParsedAnnouncement parseAnnouncement(const QByteArray &payload);
// Not Apple's peer-to-peer links; otherwise any interface with a non-loopback IPv4 address.
bool isUsableInterface(const QNetworkInterface &interface);

// Everything the multicast service reads or calls outside itself. Every member must be set.
struct MulticastServices {
    std::function<QString()> ownFingerprint;
    // The running server's port; none while no server runs.
    std::function<std::optional<qint64>()> serverPort;
    std::function<qint64()> portSetting;
    std::function<QString()> multicastGroup;
    std::function<std::optional<int>()> multicastPort;
    std::function<bool()> discoverable;
    // Nearby list: drop the device at ip when its fingerprint matches; true when one was removed.
    std::function<bool(QString ip, QString fingerprint)> removeDevice;
    std::function<void(QString fingerprint)> markSeenByUdp;
    std::function<QCoro::Task<>(QString ip, quint16 port, QString fingerprint)> helloPeer;
    NetworkLogSink addNetworkLog;
    // Local time in microseconds.
    std::function<int64_t()> clockMicros;
    // The system's interfaces. Stands in for the network state until that follows interface changes.
    std::function<QList<QNetworkInterface>()> systemInterfaces;
};

// Sends this device's announcements to the multicast group and listens there for the others'.
class MulticastService : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t announcementSpacingMicros = 10'000'000;
    static constexpr int64_t interfaceCacheMicros = 5'000'000;
    // A valid announcement is about 50 bytes; anything far larger is not one.
    static constexpr qint64 maxDatagramSize = 512;
    // Per sender address: datagrams handled per window; the table of senders is bounded.
    static constexpr int senderBudget = 10;
    static constexpr int64_t senderWindowMicros = 10'000'000;
    static constexpr int maxSenders = 256;
    // Datagram handlers (each may wait for a hello) running at once.
    static constexpr int maxHandlersInFlight = 32;

    explicit MulticastService(MulticastServices services, QObject *parent = nullptr);
    static std::unique_ptr<MulticastService> create(AppContainer &container);
    ~MulticastService() override;

    QList<QNetworkInterface> listMulticastInterfaces();
    void clearInterfaceCache();
    QByteArray buildAnnouncement(bool exit) const;
    QCoro::Task<> sendMulticastAnnouncement(bool burst = false, bool exit = false, bool force = false);

    QCoro::Task<> startMulticastListener();
    QCoro::Task<bool> stopMulticastListener();
    // Runs op after the queued starts and stops; the exit path uses it to wait for them.
    QCoro::Task<> runOnListenerChain(std::function<QCoro::Task<>()> op);

    bool running() const { return running_; }
    // The bound listener's port; 0 when none.
    quint16 listenerPort() const;
    // The bound listener, or null.
    QUdpSocket *listenerSocket() const { return listener_.get(); }
    QCoro::Task<> onMulticastDatagram(QByteArray payload, QHostAddress sender);

private:
    struct Bound {
        std::unique_ptr<QUdpSocket> socket;
        QStringList joined;
    };
    struct SenderBudget {
        int64_t windowStart = 0;
        int used = 0;
    };

    qint64 httpsPort() const;
    quint16 destinationPort() const;
    bool closeListener();
    QCoro::Task<> startListenerStep();
    std::optional<Bound> bindAndJoinGroup(const QString &group, quint16 port);
    void readListenerDatagrams();
    void onListenerError();
    bool admitDatagram(const QHostAddress &sender);
    QCoro::Task<> handleDatagram(QByteArray payload, QHostAddress sender);

    MulticastServices services_;
    Logger log_{QStringLiteral("Multicast")};
    bool running_ = false;
    std::unique_ptr<QUdpSocket> listener_;
    // The listener's datagrams and its errors.
    QMetaObject::Connection subscription_;
    QMetaObject::Connection errorSubscription_;
    // A failed receive is logged by the reading itself, not again as a listener failure.
    bool reading_ = false;
    std::optional<QList<QNetworkInterface>> interfaceCache_;
    std::optional<int64_t> interfaceCacheTime_;
    std::optional<int64_t> lastAnnouncement_;
    SerialRunner listenerChain_;
    QHash<QString, SenderBudget> senders_;
    int handlersInFlight_ = 0;
};
