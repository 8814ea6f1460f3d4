// Discovery attacked the way a hostile host on the LAN would: spoofed probe replies, hello floods from
// many addresses, oversized fingerprints. The app runs its real server; the attacker uses raw TLS
// sockets bound to loopback addresses of its own (127.0.0.x) and fake peers on ports of its choosing.
#include "core/app_container.h"
#include "core/settings_notifier.h"
#include "net/discovery/multicast_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "net/pairing_routes.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_clients.h"
#include "net/security_context.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/test_container.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

constexpr quint16 kPort = 41393; // apart from the ports other tests use
constexpr int kDeadlineMs = 60000;

// Runs the event loop until done() holds; QTest::qWaitFor would sleep 10 ms between rounds.
bool spinUntil(const std::function<bool()> &done, int deadlineMs = kDeadlineMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(deadlineMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

QSslConfiguration tlsIdentity(const StoredSecurityContext &identity) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificatePem(identity).toLatin1(), QSsl::Pem));
    config.setPrivateKey(QSslKey(privateKeyPem(identity).toLatin1(), QSsl::Rsa));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

QString loopback(int n) {
    return QStringLiteral("127.0.0.%1").arg(n);
}

QByteArray helloBody(const QString &fingerprint, quint16 port) {
    return RegisterDto{.alias = QStringLiteral("Phone"),
                       .deviceType = DeviceType::android,
                       .fingerprint = fingerprint,
                       .port = port,
                       .version = QStringLiteral("W10")}
        .toJsonText()
        .toUtf8();
}

// A keep-alive HTTPS connection from one source address, optionally presenting a certificate.
class AttackerConnection {
public:
    AttackerConnection(const QString &from, const StoredSecurityContext *identity = nullptr) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (identity)
            config = tlsIdentity(*identity);
        socket_.setSslConfiguration(config);
        socket_.bind(QHostAddress(from));
        socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), kPort);
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    // The status of the reply, or 0 when none came.
    int request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {}) {
        QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: x\r\n";
        if (!body.isEmpty())
            bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n";
        socket_.write(bytes + "\r\n" + body);
        int status = 0;
        const bool settled = spinUntil([&] {
            status = takeReply();
            return status != 0 || socket_.state() == QAbstractSocket::UnconnectedState;
        });
        return settled ? status : 0;
    }

private:
    int takeReply() {
        buffer_ += socket_.readAll();
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return 0;
        qsizetype length = 0;
        for (const QByteArray &line : buffer_.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer_.size() < end + 4 + length)
            return 0;
        const int status = buffer_.mid(9, 3).toInt();
        buffer_.remove(0, end + 4 + length);
        return status;
    }

    QSslSocket socket_;
    QByteArray buffer_;
};

// A fake peer on every local address at one port, with the attacker's certificate. An info request is held
// until the test releases it with the reply body it wants.
class FakePeer : public QObject {
public:
    explicit FakePeer(const StoredSecurityContext &identity) {
        server_.setSslConfiguration(tlsIdentity(identity));
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *tcp = server_.nextPendingConnection()) {
                connect(tcp, &QIODevice::readyRead, this, [this, tcp] { read(tcp); });
                connect(tcp, &QAbstractSocket::disconnected, tcp, &QObject::deleteLater);
            }
        });
        if (!server_.listen(QHostAddress::Any, 0))
            qFatal("The fake peer cannot listen");
    }
    quint16 port() const { return server_.serverPort(); }
    void release(const QByteArray &body) {
        for (const QPointer<QTcpSocket> &socket : std::as_const(held_))
            if (socket)
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
        held_.clear();
    }

    int heldRequests = 0;

private:
    void read(QTcpSocket *socket) {
        buffers_[socket] += socket->readAll();
        if (!buffers_[socket].contains("\r\n\r\n"))
            return;
        buffers_.remove(socket);
        heldRequests += 1;
        held_.append(socket);
    }

    QSslServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> held_;
};

} // namespace

class TestHostileDiscovery : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<AppContainer> container_;
    StoredSecurityContext attacker_;
    FavoriteDevice paired_;

    PeerFingerprintStore &fingerprints() { return *container_->get<PeerHttpClients>().fingerprints(); }
    bool logged(const QString &line) {
        for (const auto &entry : container_->get<NetworkLogNotifier>().state())
            if (entry.log == line)
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        container_ = makeTestContainer(dir_);
        QVERIFY(awaitTask(container_->get<ServerNotifier>().startServer(QStringLiteral("Desk"), kPort)));
        attacker_ = generateSecurityContext();
        paired_ = FavoriteDevice{.id = QStringLiteral("0123456789abcdef0123456789abcdef"),
                                 .fingerprint = QString(40, QLatin1Char('f')),
                                 .ip = QStringLiteral("10.1.2.3"),
                                 .port = 41291,
                                 .alias = QStringLiteral("Laptop"),
                                 .deviceType = DeviceType::windows,
                                 .pairId = QStringLiteral("fedcba9876543210fedcba9876543210")};
        awaitTask(container_->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(paired_));
    }
    void cleanupTestCase() {
        awaitTask(container_->get<ServerNotifier>().stopServer(true));
        container_.reset();
    }

    // The probe of an announced caller is pending while hellos from many addresses make the app contact
    // hundreds of other endpoints; then the pending reply claims the paired device's fingerprint. It was
    // judged by a record of the endpoint's certificate that the flood had emptied by then.
    void spoofedReplyDuringHelloFlood() {
        constexpr int floodPorts = 10;
        std::vector<std::unique_ptr<FakePeer>> flood;
        for (int i = 0; i < floodPorts; ++i)
            flood.push_back(std::make_unique<FakePeer>(attacker_));
        // Hellos claiming fingerprints nobody can prove, from 26 addresses, each to every flood port: 255
        // endpoints contacted, one short of the record's cap. Each address stays within its limit.
        int sent = 0;
        for (int address = 10; sent < 255; ++address) {
            AttackerConnection connection(loopback(address));
            for (int i = 0; i < floodPorts && sent < 255; ++i, ++sent) {
                const QString claimed = QStringLiteral("%1").arg(sent + 1, 40, 16, QLatin1Char('0'));
                QCOMPARE(
                    connection.request("POST", "/orvane/remote/hello", helloBody(claimed, flood[i]->port())),
                    200);
            }
            QVERIFY(spinUntil([&] { return fingerprints().lastSeen().size() >= size_t(sent); }));
        }

        // The announced caller is probed without an expected fingerprint; its reply is held.
        FakePeer spoofer(attacker_);
        AttackerConnection announcer(loopback(2));
        QCOMPARE(announcer.request("GET", "/orvane/remote/info?announce=true&port=" +
                                              QByteArray::number(spoofer.port())),
                 200);
        QVERIFY(spinUntil([&] { return spoofer.heldRequests == 1; }));
        // One more endpoint while it waits.
        AttackerConnection late(loopback(40));
        QCOMPARE(late.request("POST", "/orvane/remote/hello",
                              helloBody(QString(40, QLatin1Char('a')), flood[0]->port())),
                 200);
        const QString lateEndpoint = PeerFingerprintStore::endpointKey(loopback(40), flood[0]->port());
        QVERIFY(spinUntil([&] { return fingerprints().lastSeen().contains(lateEndpoint); }));
        QVERIFY(fingerprints().lastSeen().size() <= PeerFingerprintStore::maxLastSeen);

        const RegisterDto spoof{.alias = QStringLiteral("Laptop"),
                                .deviceType = DeviceType::windows,
                                .fingerprint = paired_.fingerprint,
                                .port = spoofer.port(),
                                .version = QStringLiteral("W10")};
        spoofer.release(spoof.toJsonText().toUtf8());
        auto &nearby = container_->get<NearbyDevicesNotifier>();
        QVERIFY(spinUntil([&] {
            return logged(QStringLiteral("[TCP] Certificate fingerprint mismatch from 127.0.0.2")) ||
                   nearby.findDeviceByFingerprint(paired_.fingerprint);
        }));
        QCOMPARE(nearby.findDeviceByFingerprint(paired_.fingerprint), std::nullopt);
        QCOMPARE(container_->get<FavoriteDevicesNotifier>().findByFingerprint(paired_.fingerprint), paired_);
    }

    // Each unverified hello makes the app probe a port the caller picks: ten a minute per address. Hellos
    // that prove their fingerprint with the certificate they present are not limited.
    void unverifiedHelloLimitPerAddress() {
        AttackerConnection flooder(loopback(50));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(
                flooder.request("POST", "/orvane/remote/hello",
                                helloBody(QStringLiteral("%1").arg(0xb000 + i, 40, 16, QLatin1Char('0')), 9)),
                200);
        QCOMPARE(flooder.request("POST", "/orvane/remote/hello", helloBody(QString(40, QLatin1Char('c')), 9)),
                 429);
        AttackerConnection verified(loopback(50), &attacker_);
        QCOMPARE(verified.request("POST", "/orvane/remote/hello", helloBody(attacker_.certificateHash, 9)),
                 200);
        AttackerConnection neighbour(loopback(51));
        QCOMPARE(
            neighbour.request("POST", "/orvane/remote/hello", helloBody(QString(40, QLatin1Char('c')), 9)),
            200);
        container_->get<NearbyDevicesNotifier>().clearDevices();
    }

    // Claimed fingerprints that are not fingerprints are answered but leave nothing behind, however many
    // and however long they are.
    void invalidFingerprintsPinNothing() {
        const size_t pinsBefore = fingerprints().pinCount();
        AttackerConnection connection(loopback(60));
        const QString huge(60000, QLatin1Char('a'));
        for (int i = 0; i < 2000; ++i) {
            const QString claimed = i % 4 == 0 ? huge : QStringLiteral("%1").arg(i, 39, 16, QLatin1Char('z'));
            QCOMPARE(connection.request("POST", "/orvane/remote/hello", helloBody(claimed, 9)), 200);
        }
        for (int i = 0; i < 50; ++i)
            QCOMPARE(connection.request("GET", "/orvane/remote/info?announce=true&port=9&deviceId=" +
                                                   QByteArray(4000 + i, 'e')),
                     200);
        QCOMPARE(fingerprints().pinCount(), pinsBefore);
        for (const auto &[endpoint, pins] : fingerprints().pins())
            QVERIFY(!endpoint.startsWith(loopback(60)));
    }

    // An exit datagram from a listed peer's address that names another fingerprint removes nothing; the
    // peer's own exit does. Through the listener the container builds.
    void spoofedExitLeavesThePeerListed() {
        awaitTask(container_->get<SettingsNotifier>().setMulticastPort(45993)); // apart from other listeners
        MulticastService &multicast = container_->get<MulticastService>();
        awaitTask(multicast.startMulticastListener());
        QCOMPARE(multicast.listenerPort(), 45993);
        auto &nearby = container_->get<NearbyDevicesNotifier>();
        const QString peerIp = loopback(70), peerFp = QString(40, QLatin1Char('d'));
        nearby.upsertDevice(Device{.ip = peerIp, .port = 41291, .fingerprint = peerFp});
        QUdpSocket sender;
        QVERIFY(sender.bind(QHostAddress(peerIp), 0));
        const auto send = [&](const QByteArray &payload) {
            QCOMPARE(sender.writeDatagram(payload, QHostAddress::LocalHost, multicast.listenerPort()),
                     payload.size());
        };
        // Datagrams of one sender are handled in order: once the invalid port is logged, the exit was seen.
        send("W10|" + attacker_.certificateHash.toUtf8() + "|exit");
        send("W10|" + peerFp.toUtf8() + "|none");
        QVERIFY(spinUntil([&] {
            return logged(QStringLiteral("[UDP] Announcement from ") + peerIp +
                          " with invalid TCP port none");
        }));
        QVERIFY(nearby.state().devices.contains(peerIp));

        send("W10|" + peerFp.toUpper().toUtf8() + "|exit");
        QVERIFY(spinUntil([&] { return !nearby.state().devices.contains(peerIp); }));
        awaitTask(multicast.stopMulticastListener());
    }
};

QTEST_GUILESS_MAIN(TestHostileDiscovery)
#include "tst_hostile_discovery.moc"
