#include "core/model_mapping.h"
#include "core/settings_state.h"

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

// Runs a command and fails the test when it fails.
bool run(const QStringList &command) {
    QProcess p;
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        qWarning() << command << p.readAllStandardError();
        return false;
    }
    return true;
}

// One device in its own network namespace, driven by line commands.
class Node {
public:
    // With an interface, the node gets its own avahi-daemon there and uses mDNS.
    Node(const QString &netns, const QString &dir, const QString &alias, bool approve,
         const QString &mdnsInterface = {}) {
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), netns};
        if (!mdnsInterface.isEmpty())
            args << QStringLiteral(LUMIVEX_AVAHI_NODE) << mdnsInterface;
        args << QStringLiteral(LUMIVEX_TEST_NODE) << dir << alias;
        if (approve)
            args << QStringLiteral("--approve");
        if (!mdnsInterface.isEmpty())
            args << QStringLiteral("--mdns");
        process_.start(QStringLiteral("ip"), args);
    }
    ~Node() {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }
    // Asks the node to exit and waits until it has.
    bool quit() {
        process_.write("quit\n");
        return process_.waitForFinished(30000);
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    void send(const QByteArray &command) {
        process_.write(command + '\n');
        process_.waitForBytesWritten(3000); // nothing else runs this process's event handling
    }
    // The next line whose "event" is the given one; other events are skipped.
    Json waitFor(const std::string &event, int timeoutMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                try {
                    Json json = Json::parse(line.toStdString());
                    if (json.value("event", "") == event)
                        return json;
                } catch (const Json::exception &) {
                    log_ << QString::fromUtf8(line); // the node's log lines, shown when a wait fails
                }
            }
            process_.waitForReadyRead(100);
        }
        qWarning().noquote() << "waiting for" << QString::fromStdString(event) << "in vain; log:\n"
                             << log_.join(QLatin1Char('\n'))
                             << "\nstderr:" << process_.readAllStandardError();
        return Json::object();
    }
    // Waits until the node has logged a line containing the text.
    bool waitForLog(const QString &text, int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine().trimmed());
                log_ << line;
                if (line.contains(text))
                    return true;
            }
            process_.waitForReadyRead(100);
        }
        qWarning().noquote() << "waiting for" << text << "in vain; log:\n" << log_.join(QLatin1Char('\n'));
        return false;
    }
    // The next "nearby" line whose list of ips is the given one.
    bool waitForNearby(const QStringList &ips, int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const Json line = waitFor("nearby", int(timeoutMs - timer.elapsed()));
            if (!line.contains("ips"))
                return false;
            QStringList got;
            for (const auto &ip : line["ips"])
                got << QString::fromStdString(ip.get<std::string>());
            if (got == ips)
                return true;
        }
        return false;
    }
    Json command(const QByteArray &command, const std::string &event) {
        send(command);
        return waitFor(event);
    }

private:
    QProcess process_;
    QStringList log_;
};

QString text(const Json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

QStringList fieldOf(const Json &list, const char *field) {
    QStringList out;
    for (const auto &item : list)
        out << QString::fromStdString(item.value(field, std::string()));
    return out;
}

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

    QString nsA_, nsB_, vethA_, vethB_;
    QTemporaryDir dir_;

private Q_SLOTS:
    void initTestCase() {
        const QString id = QString::number(QCoreApplication::applicationPid());
        nsA_ = QStringLiteral("lvx-a-") + id;
        nsB_ = QStringLiteral("lvx-b-") + id;
        const QString va = QStringLiteral("lvxa") + id, vb = QStringLiteral("lvxb") + id;
        vethA_ = va;
        vethB_ = vb;
        QVERIFY(run({"ip", "netns", "add", nsA_}));
        QVERIFY(run({"ip", "netns", "add", nsB_}));
        QVERIFY(run({"ip", "link", "add", va, "type", "veth", "peer", "name", vb}));
        QVERIFY(run({"ip", "link", "set", va, "netns", nsA_}));
        QVERIFY(run({"ip", "link", "set", vb, "netns", nsB_}));
        QVERIFY(run({"ip", "-n", nsA_, "addr", "add", "10.231.7.1/24", "dev", va}));
        QVERIFY(run({"ip", "-n", nsB_, "addr", "add", "10.231.7.2/24", "dev", vb}));
        for (const auto &[ns, dev] : {std::pair{nsA_, va}, std::pair{nsB_, vb}}) {
            QVERIFY(run({"ip", "-n", ns, "link", "set", dev, "up"}));
            QVERIFY(run({"ip", "-n", ns, "link", "set", "lo", "up"}));
        }
    }
    void cleanupTestCase() {
        run({"ip", "netns", "del", nsA_});
        run({"ip", "netns", "del", nsB_});
    }

    void findPairAndHeartbeat() {
        Node a(nsA_, dir_.filePath(QStringLiteral("a")), QStringLiteral("Desk"), true);
        Node b(nsB_, dir_.filePath(QStringLiteral("b")), QStringLiteral("Phone"), false);
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));

        // A hello makes each side know the other, with verified fingerprints.
        QVERIFY(b.command("hello 10.231.7.1 41291", "hello").value("found", false));
        Json stateA = a.command("state", "state");
        Json stateB = b.command("state", "state");
        const QString fpA = text(stateA["fingerprint"]), fpB = text(stateB["fingerprint"]);
        QCOMPARE(fieldOf(stateB["nearby"], "fingerprint"), QStringList{fpA});
        QCOMPARE(fieldOf(stateA["nearby"], "ip"), QStringList{"10.231.7.2"});
        QCOMPARE(fieldOf(stateA["nearby"], "alias"), QStringList{"Phone"});

        // B asks, A's user approves: both keep each other with the other's id for them.
        b.send("pair 10.231.7.1");
        QCOMPARE(QString::fromStdString(a.waitFor("pairRequest").value("alias", std::string())),
                 QStringLiteral("Phone"));
        QVERIFY(b.waitFor("pair").contains("event"));
        stateA = a.command("state", "state");
        stateB = b.command("state", "state");
        QCOMPARE(int(stateA["favorites"].size()), 1);
        QCOMPARE(int(stateB["favorites"].size()), 1);
        const Json favA = stateA["favorites"][0], favB = stateB["favorites"][0];
        QCOMPARE(text(favA["fingerprint"]), fpB);
        QCOMPARE(text(favB["fingerprint"]), fpA);
        QCOMPARE(text(favB["pairId"]),
                 text(favA["id"])); // B sends A's id for it back on every paired request
        QCOMPARE(text(favA["pairId"]), text(favB["id"]));

        // A refresh of known devices keeps a live peer and drops one that stops answering.
        b.command("refresh", "refresh");
        QCOMPARE(int(b.command("state", "state")["nearby"].size()), 1);
        a.kill();
        b.command("refresh", "refresh");
        QCOMPARE(int(b.command("state", "state")["nearby"].size()), 0);
    }

    // Each device has its own avahi-daemon; nothing but mDNS makes A know B.
    void mdnsFindsAndLosesPeer() {
        Node a(nsA_, dir_.filePath(QStringLiteral("ma")), QStringLiteral("Desk"), false, vethA_);
        QVERIFY(a.waitFor("ready").contains("event"));
        {
            Node b(nsB_, dir_.filePath(QStringLiteral("mb")), QStringLiteral("Phone"), false, vethB_);
            QVERIFY(b.waitFor("ready").contains("event"));
            // A's browser resolves B's service and verifies it (B's own hello to A may come first).
            QVERIFY(a.waitForLog(QStringLiteral(" at 10.231.7.2:41291")));
            const QString fpB = text(b.command("state", "state")["fingerprint"]);
            const Json stateA = a.command("state", "state");
            QCOMPARE(fieldOf(stateA["nearby"], "fingerprint"), QStringList{fpB});
            QCOMPARE(fieldOf(stateA["nearby"], "alias"), QStringList{"Phone"});
            // B quits: its service goes, and A's check of the lost peer finds nobody.
            QVERIFY(b.quit());
        }
        QVERIFY(a.waitForLog(QStringLiteral("[mDNS] Lost ")));
        QVERIFY(a.waitForNearby({}));
    }

    void declinedPairingStoresNothing() {
        Node a(nsA_, dir_.filePath(QStringLiteral("c")), QStringLiteral("Desk"), false);
        Node b(nsB_, dir_.filePath(QStringLiteral("d")), QStringLiteral("Phone"), false);
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));
        QVERIFY(b.command("hello 10.231.7.1 41291", "hello").value("found", false));
        b.send("pair 10.231.7.1");
        QVERIFY(a.waitFor("pairRequest").contains("event"));
        QCOMPARE(QString::fromStdString(b.waitFor("error").value("text", std::string())),
                 QStringLiteral("Desk: Pairing request declined"));
        QCOMPARE(int(a.command("state", "state")["favorites"].size()), 0);
        QCOMPARE(int(b.command("state", "state")["favorites"].size()), 0);
    }

    // B's announcement alone brings it into A's list (A's hello verifies it); its exit datagram takes it
    // out again.
    void multicastAnnouncementAndExit() {
        Node a(nsA_, dir_.filePath(QStringLiteral("e")), QStringLiteral("Desk"), false);
        Node b(nsB_, dir_.filePath(QStringLiteral("f")), QStringLiteral("Phone"), false);
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));
        QVERIFY(a.command("listen", "listen").value("running", false));
        const QString fpB = text(b.command("state", "state")["fingerprint"]);
        QCOMPARE(int(a.command("state", "state")["nearby"].size()), 0);

        b.command("announce", "announce");
        QTRY_COMPARE_WITH_TIMEOUT(fieldOf(a.command("state", "state")["nearby"], "fingerprint"),
                                  QStringList{fpB}, 20000);
        QCOMPARE(fieldOf(a.command("state", "state")["nearby"], "ip"), QStringList{"10.231.7.2"});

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

        Node a(nsA_, dir_.filePath(QStringLiteral("t")), QStringLiteral("Desk"), false);
        QVERIFY(a.waitFor("ready").contains("event"));
        const QString fpA = text(a.command("state", "state")["fingerprint"]);
        a.command("announce", "announce");
        const auto datagram = receiveWithTtl(fd, 20000);
        QVERIFY(datagram);
        QCOMPARE(QString::fromUtf8(datagram->payload),
                 QStringLiteral("W10|") + fpA + QStringLiteral("|41291"));
        QCOMPARE(datagram->ttl, 1);
    }

    // A scan of a configured range alone finds B; A's own address in the range adds nothing.
    void rangeScanFindsPeer() {
        Node a(nsA_, dir_.filePath(QStringLiteral("g")), QStringLiteral("Desk"), false);
        Node b(nsB_, dir_.filePath(QStringLiteral("h")), QStringLiteral("Phone"), false);
        QVERIFY(a.waitFor("ready").contains("event"));
        QVERIFY(b.waitFor("ready").contains("event"));
        const QString fpB = text(b.command("state", "state")["fingerprint"]);
        QCOMPARE(int(a.command("state", "state")["nearby"].size()), 0);

        QVERIFY(a.command("scan 10.231.7.1-3", "scan").contains("event"));
        const Json nearby = a.command("state", "state")["nearby"];
        QCOMPARE(fieldOf(nearby, "fingerprint"), QStringList{fpB});
        QCOMPARE(fieldOf(nearby, "ip"), QStringList{"10.231.7.2"});
    }
};

QTEST_GUILESS_MAIN(TestTwoDevices)
#include "tst_two_devices.moc"
