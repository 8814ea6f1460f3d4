#include "core/settings_state.h"
#include "net/discovery/mdns_records.h"
#include "support/device_node.h"
#include "support/netns_pair.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP socket made inside the named network namespace (a socket keeps the namespace it was made in),
// bound to the group's port and joined to the group on the interface, reporting each datagram's IP TTL.
int groupReceiverIn(const QString &netns, const QString &interface, const QString &group, quint16 port) {
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + netns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ip_mreqn join{};
        join.imr_multiaddr.s_addr = inet_addr(group.toLatin1().constData());
        join.imr_ifindex = int(if_nametoindex(interface.toLatin1().constData()));
        if (fd >= 0 && (::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
                        ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
                        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)) {
            qWarning() << "group receiver:" << strerror(errno);
            ::close(fd);
            fd = -1;
        }
        if (::setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the test's network namespace");
    }
    for (const int ns : {own, target})
        if (ns >= 0)
            ::close(ns);
    return fd;
}

// The bound of a wait that a loaded machine stretches (daemon start-up, mDNS goodbyes); the waits end at
// their event.
constexpr int slowMs = 120000;

struct ReceivedDatagram {
    QByteArray payload;
    int ttl = -1;
};

// The next datagram on the socket with its IP TTL; empty when none comes before the deadline.
std::optional<ReceivedDatagram> receiveWithTtl(int fd, int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1)
        return std::nullopt;
    char data[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    if (n < 0)
        return std::nullopt;
    ReceivedDatagram out{QByteArray(data, n), -1};
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            std::memcpy(&out.ttl, CMSG_DATA(c), sizeof out.ttl);
    return out;
}

} // namespace

// Two devices, each in its own network namespace, joined by a veth pair on a private subnet that
// exists only for this test.
class TestTwoDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<NetnsPair> net_;
    QString nsA_, nsB_, vethA_, vethB_;
    QTemporaryDir dir_;

    DeviceNode::Options node(const QString &ns, const QString &name, const QString &alias,
                             const QString &mdnsInterface = {}) {
        return {ns, dir_.filePath(name), alias, mdnsInterface};
    }

private Q_SLOTS:
    void initTestCase() {
        net_ = std::make_unique<NetnsPair>();
        QVERIFY(net_->ok());
        nsA_ = net_->nsA();
        nsB_ = net_->nsB();
        vethA_ = net_->devA();
        vethB_ = net_->devB();
    }
    void cleanupTestCase() { net_.reset(); }

    void findPairAndHeartbeat() {
        DeviceNode a(node(nsA_, QStringLiteral("a"), QStringLiteral("Desk")));
        DeviceNode b(node(nsB_, QStringLiteral("b"), QStringLiteral("Phone")));
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));

        // A hello makes each side know the other, with verified fingerprints.
        QVERIFY(b.command("hello 10.231.7.1 41291", "hello").value("found", false));
        Json stateA = a.command("state", "state");
        Json stateB = b.command("state", "state");
        const QString fpA = jsonText(stateA["fingerprint"]), fpB = jsonText(stateB["fingerprint"]);
        QCOMPARE(jsonField(stateB["nearby"], "fingerprint"), QStringList{fpA});
        QCOMPARE(jsonField(stateA["nearby"], "ip"), QStringList{"10.231.7.2"});
        QCOMPARE(jsonField(stateA["nearby"], "alias"), QStringList{"Phone"});

        // B asks, A's user approves: both keep each other with the other's id for them.
        b.send("pair 10.231.7.1");
        QCOMPARE(QString::fromStdString(a.waitFor("pairRequest").value("alias", std::string())),
                 QStringLiteral("Phone"));
        QVERIFY(a.command("approve", "approve").value("answered", false));
        QVERIFY(b.waitFor("pair").contains("event"));
        stateA = a.command("state", "state");
        stateB = b.command("state", "state");
        QCOMPARE(int(stateA["favorites"].size()), 1);
        QCOMPARE(int(stateB["favorites"].size()), 1);
        const Json favA = stateA["favorites"][0], favB = stateB["favorites"][0];
        QCOMPARE(jsonText(favA["fingerprint"]), fpB);
        QCOMPARE(jsonText(favB["fingerprint"]), fpA);
        QCOMPARE(jsonText(favB["pairId"]),
                 jsonText(favA["id"])); // B sends A's id for it back on every paired request
        QCOMPARE(jsonText(favA["pairId"]), jsonText(favB["id"]));

        // A refresh of known devices keeps a live peer and drops one that stops answering.
        b.command("refresh", "refresh");
        QCOMPARE(int(b.command("state", "state")["nearby"].size()), 1);
        a.kill();
        b.command("refresh", "refresh");
        QCOMPARE(int(b.command("state", "state")["nearby"].size()), 0);
    }

    // Each device has its own avahi-daemon; nothing but mDNS makes A know B. Every wait is on the event
    // itself, bounded generously: daemons and identities start slowly on a busy machine. A name longer than
    // an mDNS label is advertised cut, and A still lists B under its whole name.
    void mdnsFindsAndLosesPeer_data() {
        QTest::addColumn<QString>("alias");
        QTest::newRow("short name") << QStringLiteral("Phone");
        QTest::newRow("200 characters of a multi-byte script")
            << QStringLiteral("\u0915\u093f").repeated(100);
    }
    void mdnsFindsAndLosesPeer() {
        QFETCH(QString, alias);
        DeviceNode a(node(nsA_, QStringLiteral("ma"), QStringLiteral("Desk"), vethA_));
        QVERIFY(a.waitFor("ready", slowMs).contains("event"));
        {
            DeviceNode b(node(nsB_, QStringLiteral("mb"), alias, vethB_));
            QVERIFY(b.waitFor("ready", slowMs).contains("event"));
            // A's browser resolves B's service and verifies it (B's own hello to A may come first).
            QVERIFY(a.waitForLog(QStringLiteral(" at 10.231.7.2:41291"), slowMs));
            const QString fpB = jsonText(b.command("state", "state")["fingerprint"]);
            const Json stateA = a.command("state", "state");
            QCOMPARE(jsonField(stateA["nearby"], "fingerprint"), QStringList{fpB});
            QCOMPARE(jsonField(stateA["nearby"], "alias"), QStringList{alias});
            // B quits: its service goes, and A's check of the lost peer finds nobody. A heartbeat pass may
            // drop B before the service's goodbye arrives: the list is checked as it is, not as it changes.
            QVERIFY(b.quit());
        }
        QVERIFY(a.waitForLog(QStringLiteral("[mDNS] Lost "), slowMs));
        QVERIFY(a.waitForNearby({}, slowMs));
    }

    // A service whose TXT record carries no "ip4" entry is verified at its host's addresses. B's service is
    // published by hand on B's own avahi-daemon, under a host name of its own, beside B's node.
    void mdnsVerifiesAtTheHostAddress() {
        DeviceNode a(node(nsA_, QStringLiteral("ha"), QStringLiteral("Desk"), vethA_));
        DeviceNode b(node(nsB_, QStringLiteral("hb"), QStringLiteral("Phone")));
        QVERIFY(a.waitFor("ready", slowMs).contains("event"));
        QVERIFY(b.waitFor("ready", slowMs).contains("event"));
        const QString fpB = b.fingerprint();
        const QString publish = QStringLiteral("avahi-publish -a -R lumivex-bare.local 10.231.7.2 & "
                                               "exec avahi-publish -s -H lumivex-bare.local Bare %1 41291 "
                                               "v=W10 fp=%2")
                                    .arg(mdnsServiceType, fpB);
        QProcess publisher;
        publisher.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), nsB_,
                                               QStringLiteral(LUMIVEX_AVAHI_NODE), vethB_,
                                               QStringLiteral("sh"), QStringLiteral("-c"), publish});
        const auto stop = qScopeGuard([&] {
            publisher.terminate();
            publisher.waitForFinished(10000);
        });
        QVERIFY(a.waitForLog(QStringLiteral(" Bare at 10.231.7.2:41291"), slowMs));
        QCOMPARE(jsonField(a.state()["nearby"], "fingerprint"), QStringList{fpB});
    }

    void declinedPairingStoresNothing() {
        DeviceNode a(node(nsA_, QStringLiteral("c"), QStringLiteral("Desk")));
        DeviceNode b(node(nsB_, QStringLiteral("d"), QStringLiteral("Phone")));
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));
        QVERIFY(b.command("hello 10.231.7.1 41291", "hello").value("found", false));
        b.send("pair 10.231.7.1");
        QVERIFY(a.waitFor("pairRequest").contains("event"));
        QVERIFY(a.command("decline", "decline").value("answered", false));
        QCOMPARE(QString::fromStdString(b.waitFor("error").value("text", std::string())),
                 QStringLiteral("\u2068Desk\u2069: Pairing request declined"));
        QCOMPARE(int(a.command("state", "state")["favorites"].size()), 0);
        QCOMPARE(int(b.command("state", "state")["favorites"].size()), 0);
    }

    // B's announcement alone brings it into A's list (A's hello verifies it); its exit datagram takes it
    // out again.
    void multicastAnnouncementAndExit() {
        DeviceNode a(node(nsA_, QStringLiteral("e"), QStringLiteral("Desk")));
        DeviceNode b(node(nsB_, QStringLiteral("f"), QStringLiteral("Phone")));
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));
        QVERIFY(a.command("listen", "listen").value("running", false));
        const QString fpB = jsonText(b.command("state", "state")["fingerprint"]);
        QCOMPARE(int(a.command("state", "state")["nearby"].size()), 0);

        b.command("announce", "announce");
        QTRY_COMPARE_WITH_TIMEOUT(jsonField(a.command("state", "state")["nearby"], "fingerprint"),
                                  QStringList{fpB}, 20000);
        QCOMPARE(jsonField(a.command("state", "state")["nearby"], "ip"), QStringList{"10.231.7.2"});

        b.command("exit", "exit");
        QTRY_COMPARE_WITH_TIMEOUT(int(a.command("state", "state")["nearby"].size()), 0, 20000);
    }

    // An announcement stays on the link: it reaches the other namespace with IP TTL 1.
    void announcementLeavesWithTtlOne() {
        const SettingsState defaults;
        const quint16 port = quint16(defaults.multicastPort.value_or(defaults.port));
        const int fd = groupReceiverIn(nsB_, vethB_, defaults.multicastGroup, port);
        QVERIFY(fd >= 0);
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });

        DeviceNode a(node(nsA_, QStringLiteral("t"), QStringLiteral("Desk")));
        QVERIFY(a.waitFor("ready").contains("event"));
        const QString fpA = jsonText(a.command("state", "state")["fingerprint"]);
        a.command("announce", "announce");
        const auto datagram = receiveWithTtl(fd, 20000);
        QVERIFY(datagram);
        QCOMPARE(QString::fromUtf8(datagram->payload),
                 QStringLiteral("W10|") + fpA + QStringLiteral("|41291"));
        QCOMPARE(datagram->ttl, 1);
    }

    // A scan of a configured range alone finds B; A's own address in the range adds nothing.
    void rangeScanFindsPeer() {
        DeviceNode a(node(nsA_, QStringLiteral("g"), QStringLiteral("Desk")));
        DeviceNode b(node(nsB_, QStringLiteral("h"), QStringLiteral("Phone")));
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));
        const QString fpB = jsonText(b.command("state", "state")["fingerprint"]);
        QCOMPARE(int(a.command("state", "state")["nearby"].size()), 0);

        QVERIFY(a.command("scan 10.231.7.1-3", "scan").contains("event"));
        const Json nearby = a.command("state", "state")["nearby"];
        QCOMPARE(jsonField(nearby, "fingerprint"), QStringList{fpB});
        QCOMPARE(jsonField(nearby, "ip"), QStringList{"10.231.7.2"});
    }
};

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_two_devices.moc"
