/*
 * Checks how multicast announcements are written and parsed, and then runs the multicast service
 * against real UDP sockets on loopback. World supplies the clock, settings and log, and the
 * service is joined to a real nearby list, so a valid datagram travels from socket to parser to
 * hello and ends as a device in that list. Tests learn that a datagram was handled from the log
 * line it leaves; ignored ones leave none, so a logged one is sent after them. Time passes only
 * when a test moves the clock, which makes the rate limits exact.
 */
#include "net/discovery/multicast_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QTest>
#include <QUdpSocket>

namespace {

// Counted in microseconds, the unit of clockMicros.
constexpr int64_t second = 1000 * 1000;
const QString ownFp = QString(40, QLatin1Char('a'));
// Mixed case on purpose: parsing has to keep the spelling, while an exit has to match it in any
// case.
const QString peerFp = QStringLiteral("0123456789abcdef0123456789ABCDEF01234567");
const QString otherFp = QString(40, QLatin1Char('b'));
// The listener binds this fixed port, so it must be free on the machine and two runs at once would
// meet on it.
constexpr quint16 listenPort = 45999;

// The world around the service: a real nearby list whose peers answer hellos, a clock, settings, a log.
struct World {
    int64_t clock = 1'700'000'000 * second;
    QStringList log;
    QStringList hellos; // "ip:port"
    // When false, the nearby list sees no running server and the multicast service gets no server
    // port.
    bool server = true;
    bool discoverable = true;
    QString group = QStringLiteral("224.0.0.192");

    // Coroutine parameters are copied into the frame, so ip stays valid after the caller's string
    // is gone. The world pointer keeps nothing alive. Whatever endpoint is asked, the answer is
    // the same peer at that address.
    static QCoro::Task<std::optional<Device>> answer(World *world, QString ip, quint16 port) {
        world->hellos.append(ip + QLatin1Char(':') + QString::number(port));
        co_return Device{.ip = ip, .port = port, .fingerprint = peerFp, .alias = QStringLiteral("Peer")};
    }
    static QCoro::Task<> nothing() { co_return; }

    // Probes find nobody and hellos always succeed, so a device enters the list only through a
    // hello or a direct insert by the test.
    NearbyDeviceServices nearbyServices() {
        return NearbyDeviceServices{
            .probePeerInfo = [](bool, QString, quint16, std::optional<QString>)
                -> QCoro::Task<std::optional<Device>> { co_return std::nullopt; },
            .sendHello = [this](std::optional<QString>, QString ip,
                                quint16 port) { return answer(this, ip, port); },
            .refreshFavoriteEndpoint = [](QString, QString, QString, qint64) { return nothing(); },
            .serverRunning = [this] { return server; },
            .activeSessionFingerprints = [] { return QSet<QString>(); },
            .sendMulticastAnnouncement = [](bool, bool, bool) { return nothing(); },
            .addNetworkLog = [this](const QString &line) { log.append(line); },
            .clockMicros = [this] { return clock; },
            .isDesktop = [] { return true; },
        };
    }
    // The callbacks hold a reference to the notifier, which therefore has to outlive the service.
    MulticastServices services(NearbyDevicesNotifier &nearby) {
        return MulticastServices{
            .ownFingerprint = [] { return ownFp; },
            .serverPort = [this]() -> std::optional<qint64> {
                return server ? std::optional<qint64>(41291) : std::nullopt;
            },
            .portSetting = [] { return qint64(41000); },
            .multicastGroup = [this] { return group; },
            .multicastPort = [] { return std::optional<int>(listenPort); },
            .discoverable = [this] { return discoverable; },
            .removeDevice = [&nearby](QString ip, QString fp) { return nearby.removeDevice(ip, fp); },
            .markSeenByUdp = [&nearby](QString fp) { nearby.markSeenBy(fp, PresenceSource::udp); },
            .helloPeer = [&nearby](QString ip, quint16 port, QString fp) -> QCoro::Task<> {
                // The answer is not handed back to the multicast service; the peer becomes visible
                // in the notifier's own state.
                co_await nearby.helloPeer(ip, port, fp);
            },
            .addNetworkLog = [this](const QString &line) { log.append(line); },
            .clockMicros = [this] { return clock; },
            .systemInterfaces = [] { return QNetworkInterface::allInterfaces(); },
        };
    }
};

} // namespace

class TestMulticast : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    std::unique_ptr<NearbyDevicesNotifier> nearby;
    std::unique_ptr<MulticastService> service;
    QUdpSocket sender;

    void send(const QByteArray &payload) {
        // Sent straight to the loopback address, so the tests need no multicast routing. A failed
        // check in a helper leaves only the helper, not the test that called it.
        QCOMPARE(sender.writeDatagram(payload, QHostAddress::LocalHost, listenPort), payload.size());
    }
    // Datagrams from one sender arrive in order: once this one is handled, the earlier ones are too.
    void sendAndWait(const QByteArray &payload, const QString &logLine) {
        send(payload);
        // Waiting runs the event loop, which lets the listener read its socket. The line must not
        // be in the log already, or the wait ends before this datagram has been handled.
        QTRY_VERIFY_WITH_TIMEOUT(world->log.contains(logLine), 20000);
    }

private Q_SLOTS:
    void init() {
        world = std::make_unique<World>();
        nearby = std::make_unique<NearbyDevicesNotifier>(world->nearbyServices());
        // With hour-long intervals the nearby list's own timers do not fire during a test and add
        // no hellos or log lines of their own.
        nearby->setTimerIntervals(std::chrono::hours(1), std::chrono::hours(1));
        service = std::make_unique<MulticastService>(world->services(*nearby));
        QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    }
    void cleanup() {
        // Torn down against the order of creation: the service calls into the nearby list, and
        // both call into the world.
        sender.close();
        service.reset();
        nearby.reset();
        world.reset();
    }

    void announcementFormat() {
        QCOMPARE(buildAnnouncement(ownFp, 41291, false), "W10|" + ownFp.toUtf8() + "|41291");
        // An exit carries the word in place of the port, so the port passed in has no effect.
        QCOMPARE(buildAnnouncement(ownFp, 41291, true), "W10|" + ownFp.toUtf8() + "|exit");
        QCOMPARE(service->buildAnnouncement(false), "W10|" + ownFp.toUtf8() + "|41291"); // the server's port
        world->server = false;
        QCOMPARE(service->buildAnnouncement(false), "W10|" + ownFp.toUtf8() + "|41000"); // else the setting
    }

    void parse_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("port");
        const QByteArray fp = peerFp.toUtf8();
        using K = ParsedAnnouncement::Kind;
        QTest::newRow("announcement") << "W10|" + fp + "|41291" << int(K::announce) << 41291;
        // The number after the W is not compared and fields after the third are ignored, so a
        // newer sender is still understood.
        QTest::newRow("later version, extra fields") << "W11|" + fp + "|8080|x|y" << int(K::announce) << 8080;
        QTest::newRow("port 1") << "W10|" + fp + "|1" << int(K::announce) << 1;
        QTest::newRow("port 65535") << "W10|" + fp + "|65535" << int(K::announce) << 65535;
        QTest::newRow("exit") << "W10|" + fp + "|exit" << int(K::exit) << 0;
        QTest::newRow("port 0") << "W10|" + fp + "|0" << int(K::invalidPort) << 0;
        QTest::newRow("port 65536") << "W10|" + fp + "|65536" << int(K::invalidPort) << 0;
        QTest::newRow("port letters") << "W10|" + fp + "|http" << int(K::invalidPort) << 0;
        // A plain integer conversion would accept the sign; here only digits make a port.
        QTest::newRow("port signed") << "W10|" + fp + "|+80" << int(K::invalidPort) << 0;
        // An empty third field still counts as a field, so this is a bad port. Without the second
        // bar, as in the next row, the datagram is no announcement at all.
        QTest::newRow("port empty") << "W10|" + fp + "|" << int(K::invalidPort) << 0;
        QTest::newRow("two fields") << "W10|" + fp << int(K::ignored) << 0;
        QTest::newRow("other letter") << "X10|" + fp + "|41291" << int(K::ignored) << 0;
        QTest::newRow("lower-case w") << "w10|" + fp + "|41291" << int(K::ignored) << 0;
        QTest::newRow("short fingerprint") << "W10|" + fp.left(39) + "|41291" << int(K::ignored) << 0;
        QTest::newRow("long fingerprint") << "W10|" + fp + "0|41291" << int(K::ignored) << 0;
        QTest::newRow("fingerprint not hex") << "W10|" + fp.left(39) + "g|41291" << int(K::ignored) << 0;
        QTest::newRow("empty") << QByteArray() << int(K::ignored) << 0;
        const QByteArray head = "W10|" + fp + "|41291|";
        // The head has 51 bytes, so 461 bytes of padding reach exactly 512, the largest size
        // accepted. One more and the datagram is ignored, although its first three fields are
        // valid.
        QTest::newRow("largest") << head + QByteArray(512 - head.size(), 'x') << int(K::announce) << 41291;
        QTest::newRow("too large") << head + QByteArray(513 - head.size(), 'x') << int(K::ignored) << 0;
    }
    void parse() {
        QFETCH(QByteArray, payload);
        QFETCH(int, kind);
        QFETCH(int, port);
        const ParsedAnnouncement parsed = parseAnnouncement(payload);
        QCOMPARE(int(parsed.kind), kind);
        QCOMPARE(int(parsed.port), port);
        // An ignored datagram promises no fingerprint. The other kinds carry it as it was sent,
        // even when the port is invalid.
        if (parsed.kind != ParsedAnnouncement::Kind::ignored)
            QCOMPARE(parsed.fingerprint, peerFp);
    }
    // The bytes ff and fe cannot occur in UTF-8. Such a payload raises an error, where other
    // malformed ones are merely ignored.
    void malformedUtf8Fails() { QVERIFY_THROWS_EXCEPTION(AppError, parseAnnouncement("W10|\xff\xfe|41291")); }

    // Through a real socket: ignored datagrams change nothing, an invalid port is logged, a valid
    // announcement marks the sender seen and says hello to the endpoint it names.
    void listenerHandlesDatagrams() {
        // Awaited so that the socket is bound before anything is sent; a datagram to a port nobody
        // holds is lost.
        awaitTask(service->startMulticastListener());
        QVERIFY(service->running());
        QCOMPARE(world->log.value(0),
                 QStringLiteral("[UDP] Starting multicast listener on 45999 via no interface"));

        send("W10|" + ownFp.toUtf8() + "|41291"); // our own
        send("W10|" + peerFp.toUtf8());
        send("X10|" + peerFp.toUtf8() + "|41291");
        send("W10|not-a-fingerprint|41291");
        sendAndWait("W10|" + peerFp.toUtf8() + "|65536",
                    QStringLiteral("[UDP] Announcement from 127.0.0.1 with invalid TCP port 65536"));
        // One line for the start and one for the bad port: the four datagrams before it left no
        // trace.
        QCOMPARE(world->log.size(), 2);
        QVERIFY(world->hellos.isEmpty());

        sendAndWait("W77|" + peerFp.toUtf8() + "|8080|extra",
                    QStringLiteral("[UDP] Announcement from 127.0.0.1; TCP endpoint 127.0.0.1:8080"));
        // The log line appears before the hello has necessarily run, so the hello and the
        // resulting device are each waited for.
        QTRY_COMPARE_WITH_TIMEOUT(world->hellos, QStringList{"127.0.0.1:8080"}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(nearby->state().devices.contains(QStringLiteral("127.0.0.1")), 20000);
        QVERIFY(nearby->heartbeatRecord(peerFp)->lastSeenByUdp);

        // Restarting closes the old socket first.
        awaitTask(service->startMulticastListener());
        // The wording differs from the first start because a listener was already running.
        QCOMPARE(world->log.last(),
                 QStringLiteral("[UDP] Restarting multicast listener on 45999 via no interface"));
        QVERIFY(awaitTask(service->stopMulticastListener()));
        QVERIFY(!service->running());
    }

    // A failure of the listening socket is logged and told in the network log; the listener goes on.
    void listenerSocketError() {
        awaitTask(service->startMulticastListener());
        QUdpSocket *listener = service->listenerSocket();
        QVERIFY(listener);
        // Drops the start line, so that the comparison below can demand the whole log.
        world->log.clear();
        LogCapture logs;
        QVERIFY(!listener->bind(QHostAddress::LocalHost, 0)); // bound already: it cannot bind again
        // No event loop runs between the failed bind and these checks, so the failure has to be
        // handled during the bind call itself.
        const QString error = listener->errorString();
        QVERIFY(!error.isEmpty());
        QCOMPARE(logs.messages(QStringLiteral("Multicast"), LogLevel::Warning),
                 QStringList{QStringLiteral("Multicast listener failed")});
        QCOMPARE(world->log, QStringList{QStringLiteral("[UDP] Listener failed: ") + error});
        QVERIFY(service->running());
        // A datagram still arrives after the error, which shows that the socket kept its port and
        // its handler.
        sendAndWait("W10|" + peerFp.toUtf8() + "|0",
                    QStringLiteral("[UDP] Announcement from 127.0.0.1 with invalid TCP port 0"));
    }

    // An exit whose fingerprint is not that of the device at the sender's address removes nothing.
    void spoofedExitIsIgnored() {
        awaitTask(service->startMulticastListener());
        // Placed by hand, so that the list holds peerFp at the very address the datagrams come
        // from.
        nearby->upsertDevice(Device{.ip = QStringLiteral("127.0.0.1"), .port = 41291, .fingerprint = peerFp});
        sendAndWait(
            "W10|" + otherFp.toUtf8() + "|exit",
            QStringLiteral("[UDP] Ignored exit announcement from 127.0.0.1 with mismatched fingerprint"));
        QVERIFY(nearby->state().devices.contains(QStringLiteral("127.0.0.1")));

        // The matching fingerprint arrives in upper case and must still remove the device.
        sendAndWait("W10|" + peerFp.toUpper().toUtf8() + "|exit",
                    QStringLiteral("[UDP] Exit announcement from 127.0.0.1"));
        QVERIFY(nearby->state().devices.isEmpty());
    }

    // Each sender gets a budget of datagrams per window; the next one is dropped unread.
    void senderBudgetPerWindow() {
        awaitTask(service->startMulticastListener());
        world->log.clear();
        // Invalid ports are used because each one is logged with its text, so the log tells which
        // datagrams got through.
        for (int n = 1; n <= MulticastService::senderBudget + 1; ++n)
            send("W10|" + peerFp.toUtf8() + "|bad" + QByteArray::number(n));
        const QString last = QStringLiteral("[UDP] Announcement from 127.0.0.1 with invalid TCP port bad%1")
                                 .arg(MulticastService::senderBudget);
        QTRY_VERIFY_WITH_TIMEOUT(world->log.contains(last), 20000);
        // Only moved once the last permitted datagram has been handled; sooner, and some of them
        // would be counted in the new window.
        world->clock += MulticastService::senderWindowMicros;
        sendAndWait("W10|" + peerFp.toUtf8() + "|bad-next",
                    QStringLiteral("[UDP] Announcement from 127.0.0.1 with invalid TCP port bad-next"));
        // The full budget plus the one from the new window. The datagram over budget is missing
        // from the log.
        QCOMPARE(world->log.size(), MulticastService::senderBudget + 1);
        QVERIFY(!world->log.contains(
            QStringLiteral("[UDP] Announcement from 127.0.0.1 with invalid TCP port bad%1")
                .arg(MulticastService::senderBudget + 1)));
    }

    // The table of senders is bounded: once it is full of fresh entries a new sender is dropped; entries
    // whose window has passed make room again.
    void senderTableIsBounded() {
        awaitTask(service->startMulticastListener());
        world->log.clear();
        const auto sendFrom = [this](int host, const QByteArray &port) {
            QUdpSocket from;
            const QHostAddress address(QStringLiteral("127.0.%1.%2").arg(host / 250).arg(host % 250 + 1));
            QVERIFY(from.bind(address, 0));
            const QByteArray payload = "W10|" + peerFp.toUtf8() + "|" + port;
            QCOMPARE(from.writeDatagram(payload, QHostAddress::LocalHost, listenPort), payload.size());
        };
        for (int host = 0; host < MulticastService::maxSenders; ++host)
            sendFrom(host, "x");
        // Every sender has to be in the table before the next one is tried, or that one would
        // still find room.
        QTRY_COMPARE_WITH_TIMEOUT(world->log.size(), MulticastService::maxSenders, 20000);
        sendFrom(MulticastService::maxSenders, "dropped");
        // The socket is new and so is its port, yet the sender counts as known: senders are told
        // apart by address alone.
        sendFrom(0, "known"); // a known sender still gets through; once it is handled, so is the one before
        QTRY_COMPARE_WITH_TIMEOUT(world->log.size(), MulticastService::maxSenders + 1, 20000);
        QVERIFY(world->log.last().endsWith(QLatin1String("invalid TCP port known")));
        // All windows have now passed, so the table can give up old entries for an address it has
        // not seen.
        world->clock += MulticastService::senderWindowMicros;
        sendFrom(MulticastService::maxSenders + 1, "admitted");
        QTRY_COMPARE_WITH_TIMEOUT(world->log.size(), MulticastService::maxSenders + 2, 20000);
        QVERIFY(world->log.last().endsWith(QLatin1String("invalid TCP port admitted")));
    }

    // With no usable interface (only loopback here) the datagram goes by the default route.
    void announcementSpacing() {
        const QString sent =
            QStringLiteral("[UDP] Announcement to 224.0.0.192:45999; TCP endpoint 41291 via default route");
        const QString exitSent =
            QStringLiteral("[UDP] Exit announcement to 224.0.0.192:45999 via default route");
        awaitTask(service->sendMulticastAnnouncement());
        QCOMPARE(world->log, QStringList{sent});
        // Three seconds are less than the required spacing, so the next plain announcement is
        // skipped without a log line.
        world->clock += 3 * second;
        awaitTask(service->sendMulticastAnnouncement());
        QCOMPARE(world->log.size(), 1);
        awaitTask(service->sendMulticastAnnouncement(false, false, true)); // forced
        awaitTask(service->sendMulticastAnnouncement(false, true));        // exit: always
        QCOMPARE(world->log, (QStringList{sent, sent, exitSent}));
        // The spacing is counted from the latest sending, three seconds in, not from the first
        // one. One microsecond short of it nothing goes out; the next microsecond lets the
        // announcement through.
        world->clock += MulticastService::announcementSpacingMicros - 1;
        awaitTask(service->sendMulticastAnnouncement());
        QCOMPARE(world->log.size(), 3);
        world->clock += 1;
        awaitTask(service->sendMulticastAnnouncement(true)); // a burst logs once
        QCOMPARE(world->log.size(), 4);

        // No server: only the exit goes out.
        world->server = false;
        world->log.clear();
        // Forcing overrides the spacing but not the missing server. An exit names no port and can
        // go out without one.
        awaitTask(service->sendMulticastAnnouncement(false, false, true));
        awaitTask(service->sendMulticastAnnouncement(false, true));
        QCOMPARE(world->log, (QStringList{"[UDP] Exit announcement to 224.0.0.192:45999 via default route"}));
    }

    void invalidGroupFails() {
        world->group = QStringLiteral("not-a-group");
        // The group is checked at each sending and an exit is no exception. The failure ends in
        // the log with the same words both times, and awaiting the task does not throw.
        awaitTask(service->sendMulticastAnnouncement(false, false, true));
        awaitTask(service->sendMulticastAnnouncement(false, true));
        const QString failed =
            QStringLiteral("[UDP] Announcement failed: Invalid multicast group: not-a-group");
        QCOMPARE(world->log, (QStringList{failed, failed}));
    }
};

// The sockets need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestMulticast)
#include "tst_multicast.moc"
