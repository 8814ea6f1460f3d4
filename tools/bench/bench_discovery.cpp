// Discovery time per path: from the start of device B's process to B's address in device A's nearby list,
// with one discovery path at a time: multicast (B announces once it is up, A listens), mDNS (each device
// with its own avahi-daemon and dbus, started with it, or with B's already running before B's node starts),
// and a scan of a configured range by A once B is up.
// Both devices run as test nodes in two network namespaces made here, joined by a veth pair created
// directly inside them on a private subnet; nothing is sent on any other interface. The last column is the
// time from B's node reporting ready (server up) to A listing it.
//
// Run as root, preferably inside scripts/netns:  bench_discovery [--runs N]

#include "core/model_mapping.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

const QString ipA = QStringLiteral("10.231.9.1");
const QString ipB = QStringLiteral("10.231.9.2");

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

// A test node in a namespace, read line by line; with an interface it runs under its own avahi-daemon.
class Device {
public:
    // A held device has its avahi-daemon up but starts the node only on release().
    Device(const QString &netns, const QString &dir, const QString &mdnsInterface = {}, bool held = false) {
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), netns};
        if (!mdnsInterface.isEmpty())
            args << QStringLiteral(LUMIVEX_AVAHI_NODE) << mdnsInterface;
        if (held)
            args << QStringLiteral("sh") << QStringLiteral("-c")
                 << QStringLiteral("read go && exec \"$0\" \"$@\"");
        args << QStringLiteral(LUMIVEX_TEST_NODE) << dir << QStringLiteral("Bench");
        if (!mdnsInterface.isEmpty())
            args << QStringLiteral("--mdns");
        process_.start(QStringLiteral("ip"), args);
    }
    ~Device() {
        process_.write("quit\n");
        if (!process_.waitForFinished(10000))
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
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (process_.canReadLine()) {
                const Json json = Json::parse(process_.readLine().trimmed().toStdString(), nullptr, false);
                if (!json.is_object() || json.value("event", "") != event)
                    continue;
                if (ip.isEmpty())
                    return true;
                for (const auto &item : json.value("ips", Json::array()))
                    if (item.is_string() && QString::fromStdString(item.get<std::string>()) == ip)
                        return true;
            }
            process_.waitForReadyRead(50);
        }
        std::fprintf(stderr, "no %s in time\n", event.c_str());
        return false;
    }

private:
    QProcess process_;
};

enum class Path { multicast, mdns, mdnsDaemonUp, scan };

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
        const bool mdns = path == Path::mdns || path == Path::mdnsDaemonUp;
        const bool held = path == Path::mdnsDaemonUp;
        // B's daemon starts first and has A's start-up to finish its own.
        std::optional<Device> heldB;
        if (held)
            heldB.emplace(nsB, home("b", name), vethB, true);
        Device a(nsA, home("a", name), mdns ? vethA : QString());
        if (!a.waitFor("ready"))
            return std::nullopt;
        if (path == Path::multicast) {
            a.send("listen");
            if (!a.waitFor("listen"))
                return std::nullopt;
        }
        QElapsedTimer clock;
        clock.start();
        std::optional<Device> startedB;
        if (held)
            heldB->release();
        else
            startedB.emplace(nsB, home("b", name), mdns ? vethB : QString());
        Device &b = held ? *heldB : *startedB;
        if (!b.waitFor("ready"))
            return std::nullopt;
        Sample sample;
        const qint64 ready = clock.elapsed();
        if (path == Path::multicast)
            b.send("announce");
        else if (path == Path::scan)
            a.send("scan 10.231.9.1-3");
        if (!a.waitFor("nearby", ipB))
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

    const std::pair<Path, const char *> paths[] = {{Path::multicast, "multicast"},
                                                   {Path::mdns, "mDNS"},
                                                   {Path::mdnsDaemonUp, "mDNS, B's daemon already up"},
                                                   {Path::scan, "scan"}};
    std::printf("%-30s %5s %12s %12s %18s\n", "path", "runs", "median ms", "max ms", "median after ready");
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
        if (fromStart.empty())
            std::printf("%-30s %5d %12s %12s %18s\n", name, 0, "-", "-", "-");
        else
            std::printf("%-30s %5d %12lld %12lld %18lld\n", name, int(fromStart.size()), median(fromStart),
                        *std::max_element(fromStart.begin(), fromStart.end()), median(fromReady));
        std::fflush(stdout);
    }

    run({"ip", "netns", "del", lab.nsA});
    run({"ip", "netns", "del", lab.nsB});
    return ok ? 0 : 1;
}
