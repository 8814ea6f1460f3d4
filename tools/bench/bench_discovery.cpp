// Discovery time per path: from the start of device B's process to B's address in device A's nearby list,
// with one discovery path at a time: multicast (B announces once it is up, A listens), mDNS (each device
// with its own avahi-daemon and dbus, started with it, or with B's already running before B's node starts),
// and a scan of a configured range by A once B is up.
// Both devices run as test nodes in two network namespaces made here, joined by a veth pair created
// directly inside them on a private subnet; nothing is sent on any other interface. The last column is the
// time from B's node reporting ready (server up) to A listing it.
// Anchor of the same run for the mDNS rows: the same two daemons with avahi's own tools and no app, one
// device publishing a service (avahi-publish) and the other browsing and resolving it (avahi-browse -r),
// timed as the rows above from B's start (or its release) to the resolved line. The app's rows end at
// whichever comes first of A resolving B's new service and B resolving A's (B then says hello to A), so
// there are both: B publishes and A resolves, and A publishes (established before B starts) and B
// resolves. There "ready" is B's daemon up.
// A helper that is missing (the test node, scripts/avahi-node, avahi's tools) or a row that found nothing
// makes the run fail.
//
// Run as root, preferably inside scripts/netns:  bench_discovery [--runs N]

#include "core/model_mapping.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

const QString ipA = QStringLiteral("10.231.9.1");
const QString ipB = QStringLiteral("10.231.9.2");

const QString serviceType = QStringLiteral("_orvane-lumvx._tcp");

bool run(const QStringList &command) {
    QProcess p;
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(command.join(QLatin1Char(' '))),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A process in a namespace, read line by line: a test node (with an interface it runs under its own
// avahi-daemon), or one of avahi's tools under its own daemon for the anchor.
class Device {
public:
    // A held device has its avahi-daemon up but starts the node only on release().
    // Its name is the one it advertises: two devices of the same name would meet in a name conflict.
    Device(const QString &netns, const QString &dir, const QString &name, const QString &mdnsInterface = {},
           bool held = false) {
        QStringList command;
        if (held)
            command << QStringLiteral("sh") << QStringLiteral("-c")
                    << QStringLiteral("read go && exec \"$0\" \"$@\"");
        command << QStringLiteral(LUMIVEX_TEST_NODE) << dir << name;
        if (!mdnsInterface.isEmpty())
            command << QStringLiteral("--mdns");
        start(netns, mdnsInterface, command);
    }
    // A bare command under its own avahi-daemon on the interface; it says "ready" as a node does once the
    // daemon is up.
    struct Bare {};
    // A command that says so itself passes readyAtStart false.
    Device(Bare, const QString &netns, const QString &mdnsInterface, const QString &shellCommand,
           bool readyAtStart = true)
        : bare_(true) {
        const QString ready = readyAtStart ? QStringLiteral("echo '{\"event\": \"ready\"}'; ") : QString();
        start(netns, mdnsInterface, {QStringLiteral("sh"), QStringLiteral("-c"), ready + shellCommand});
    }
    ~Device() {
        // avahi's tools do not read stdin: they end with their namespace.
        if (!bare_)
            process_.write("quit\n");
        if (bare_ || !process_.waitForFinished(10000))
            process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(3000);
    }
    void release() { send("go"); }
    void send(const QByteArray &command) {
        process_.write(command + '\n');
        process_.waitForBytesWritten(3000);
    }
    // Waits for a line with the event whose "ips" (when asked for) contain the address.
    bool waitFor(const std::string &event, const QString &ip = {}, int timeoutMs = 30000) {
        return waitForLine(QString::fromStdString(event), timeoutMs, [&](const QByteArray &line) {
            const Json json = Json::parse(line.toStdString(), nullptr, false);
            if (!json.is_object() || json.value("event", "") != event)
                return false;
            if (ip.isEmpty())
                return true;
            for (const auto &item : json.value("ips", Json::array()))
                if (item.is_string() && QString::fromStdString(item.get<std::string>()) == ip)
                    return true;
            return false;
        });
    }
    // Waits for avahi-browse's line of a resolved service at the address.
    bool waitForResolved(const QString &ip, int timeoutMs = 30000) {
        return waitForLine(QStringLiteral("resolved service"), timeoutMs, [&](const QByteArray &line) {
            return line.startsWith('=') && line.contains(";" + ip.toLatin1() + ";");
        });
    }

private:
    void start(const QString &netns, const QString &mdnsInterface, const QStringList &command) {
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), netns};
        if (!mdnsInterface.isEmpty())
            args << QStringLiteral(LUMIVEX_AVAHI_NODE) << mdnsInterface;
        process_.start(QStringLiteral("ip"), args + command);
    }
    template <typename Match> bool waitForLine(const QString &what, int timeoutMs, Match match) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_.canReadLine())
                if (match(process_.readLine().trimmed()))
                    return true;
            process_.waitForReadyRead(50);
        }
        std::fprintf(stderr, "no %s in time\n", qPrintable(what));
        return false;
    }

    QProcess process_;
    bool bare_ = false;
};

enum class Path { multicast, mdns, mdnsDaemonUp, scan, bareToA, bareToADaemonUp, bareToB, bareToBDaemonUp };

struct Sample {
    qint64 fromStartMs = -1;
    qint64 fromReadyMs = -1;
};

struct Lab {
    QString nsA, nsB, vethA, vethB;
    QTemporaryDir dir;

    // Each path has its own devices' directories: the nodes store their discovery settings.
    QString home(const char *device, const char *path) const {
        return dir.filePath(QString::fromLatin1(device) + QLatin1Char('-') + QString::fromLatin1(path));
    }

    std::optional<Sample> measure(Path path, const char *name) const {
        // The anchor: one side publishes with avahi-publish, the other browses and resolves with
        // avahi-browse.
        const bool toB = path == Path::bareToB || path == Path::bareToBDaemonUp;
        const bool bare = toB || path == Path::bareToA || path == Path::bareToADaemonUp;
        const bool mdns = bare || path == Path::mdns || path == Path::mdnsDaemonUp;
        const bool held =
            path == Path::mdnsDaemonUp || path == Path::bareToADaemonUp || path == Path::bareToBDaemonUp;
        const QString publish = QStringLiteral("avahi-publish -s Bare %1 41291 v=W10").arg(serviceType);
        const QString browse = QStringLiteral("exec avahi-browse -r -p %1").arg(serviceType);
        // A's service is up before B starts: A is ready once it is established.
        const QString publishThenReady =
            publish + QStringLiteral(" 2>&1 | while read -r line; do case $line in Established*) "
                                     "echo '{\"event\": \"ready\"}';; esac; done");
        std::optional<Device> b;
        const auto startB = [&] {
            if (bare)
                b.emplace(Device::Bare{}, nsB, vethB,
                          (held ? QStringLiteral("read go && ") : QString()) +
                              (toB ? browse : QStringLiteral("exec ") + publish));
            else
                b.emplace(nsB, home("b", name), QStringLiteral("Bench B"), mdns ? vethB : QString(), held);
        };
        // B's daemon starts first and has A's start-up to finish its own.
        if (held)
            startB();
        std::optional<Device> a;
        if (bare)
            a.emplace(Device::Bare{}, nsA, vethA, toB ? publishThenReady : browse, !toB);
        else
            a.emplace(nsA, home("a", name), QStringLiteral("Bench A"), mdns ? vethA : QString());
        if (!a->waitFor("ready"))
            return std::nullopt;
        if (path == Path::multicast) {
            a->send("listen");
            if (!a->waitFor("listen"))
                return std::nullopt;
        }
        QElapsedTimer clock;
        clock.start();
        if (held)
            b->release();
        else
            startB();
        if (!b->waitFor("ready"))
            return std::nullopt;
        Sample sample;
        const qint64 ready = clock.elapsed();
        if (path == Path::multicast)
            b->send("announce");
        else if (path == Path::scan)
            a->send("scan 10.231.9.1-3");
        if (toB ? !b->waitForResolved(ipA) : bare ? !a->waitForResolved(ipB) : !a->waitFor("nearby", ipB))
            return std::nullopt;
        sample.fromStartMs = clock.elapsed();
        sample.fromReadyMs = sample.fromStartMs - ready;
        return sample;
    }
};

qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[]) {
    // The nodes need no display and must never reach the machine's system bus.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("Runs per path."), QStringLiteral("N"), QStringLiteral("5")});
    parser.process(app);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    // Without its helpers a path cannot start: that is a failed run, not a row of dashes.
    bool helpers = true;
    for (const QString &helper : {QStringLiteral(LUMIVEX_TEST_NODE), QStringLiteral(LUMIVEX_AVAHI_NODE)}) {
        if (!QFileInfo(helper).isExecutable()) {
            std::fprintf(stderr, "missing helper: %s\n", qPrintable(helper));
            helpers = false;
        }
    }
    for (const char *tool : {"ip", "avahi-daemon", "dbus-daemon", "avahi-publish", "avahi-browse"}) {
        const QString name = QString::fromLatin1(tool);
        if (QStandardPaths::findExecutable(name).isEmpty() &&
            QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty()) {
            std::fprintf(stderr, "missing helper: %s\n", tool);
            helpers = false;
        }
    }
    if (!helpers)
        return 2;

    Lab lab;
    const QString id = QString::number(QCoreApplication::applicationPid());
    lab.nsA = QStringLiteral("lvxbench-a-") + id;
    lab.nsB = QStringLiteral("lvxbench-b-") + id;
    lab.vethA = QStringLiteral("lvxba") + id;
    lab.vethB = QStringLiteral("lvxbb") + id;
    // The veth pair is made inside the two namespaces, so no interface ever exists outside them.
    bool ok = run({"ip", "netns", "add", lab.nsA}) && run({"ip", "netns", "add", lab.nsB}) &&
              run({"ip", "link", "add", lab.vethA, "netns", lab.nsA, "type", "veth", "peer", "name",
                   lab.vethB, "netns", lab.nsB}) &&
              run({"ip", "-n", lab.nsA, "addr", "add", ipA + "/24", "dev", lab.vethA}) &&
              run({"ip", "-n", lab.nsB, "addr", "add", ipB + "/24", "dev", lab.vethB});
    for (const auto &[ns, dev] : {std::pair{lab.nsA, lab.vethA}, std::pair{lab.nsB, lab.vethB}})
        ok = ok && run({"ip", "-n", ns, "link", "set", dev, "up"}) &&
             run({"ip", "-n", ns, "link", "set", "lo", "up"});

    const std::pair<Path, const char *> paths[] = {
        {Path::multicast, "multicast"},
        {Path::mdns, "mDNS"},
        {Path::mdnsDaemonUp, "mDNS, B's daemon already up"},
        {Path::scan, "scan"},
        {Path::bareToA, "anchor: A resolves B"},
        {Path::bareToADaemonUp, "anchor: A resolves B, daemon up"},
        {Path::bareToB, "anchor: B resolves A"},
        {Path::bareToBDaemonUp, "anchor: B resolves A, daemon up"}};
    std::printf("%-30s %5s %12s %12s %18s\n", "path", "runs", "median ms", "max ms", "median after ready");
    bool measured = true;
    for (const auto &[path, name] : paths) {
        std::vector<qint64> fromStart, fromReady;
        // Run 0 makes the identities and settings of this path's devices and is not counted.
        for (int i = 0; ok && i <= runs; ++i) {
            const auto sample = lab.measure(path, name);
            if (!sample) {
                std::fprintf(stderr, "%s: run %d found nothing\n", name, i);
                continue;
            }
            if (i == 0)
                continue;
            fromStart.push_back(sample->fromStartMs);
            fromReady.push_back(sample->fromReadyMs);
        }
        if (fromStart.empty()) {
            std::printf("%-30s %5d %12s %12s %18s\n", name, 0, "-", "-", "-");
            measured = false;
        } else
            std::printf("%-30s %5d %12lld %12lld %18lld\n", name, int(fromStart.size()), median(fromStart),
                        *std::max_element(fromStart.begin(), fromStart.end()), median(fromReady));
        std::fflush(stdout);
    }

    run({"ip", "netns", "del", lab.nsA});
    run({"ip", "netns", "del", lab.nsB});
    return ok && measured ? 0 : 1;
}
