/*
 * Starts a node through "ip netns exec", writes commands to its stdin and reads its stdout line by
 * line. waitFor and waitForLog consume the same stream, so a line one of them passes over is gone
 * for the next wait. Nearby lists are the exception: both hand their JSON lines to noteNearby, and
 * waitForNearby looks at that memory before it reads on. Timeouts surface as an empty object or
 * false, which the pairing helpers at the end turn into a warning and a failed step.
 */
#include "support/device_node.h"

#include "support/netns_pair.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

DeviceNode::DeviceNode(const Options &options) : serveEvents_(options.serveEvents) {
    QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), options.netns};
    if (!options.mdnsInterface.isEmpty())
        args << QStringLiteral(LUMIVEX_AVAHI_NODE) << options.mdnsInterface;
    args << QStringLiteral(LUMIVEX_TEST_NODE) << options.dir << options.alias;
    if (!options.mdnsInterface.isEmpty())
        args << QStringLiteral("--mdns");
    args << options.arguments;
    // The variable is removed, not just left unset, because the node inherits the test's own
    // environment and would otherwise pick up cameras from there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (options.syntheticCameras.isEmpty())
        env.remove(QStringLiteral("LUMIVEX_SYNTHETIC_CAMERAS"));
    else
        env.insert(QStringLiteral("LUMIVEX_SYNTHETIC_CAMERAS"), options.syntheticCameras);
    process_.setProcessEnvironment(env);
    // start() returns before the node is up, so a launch that fails shows only when waitReady runs
    // out of time.
    process_.start(QStringLiteral("ip"), args);
}

DeviceNode::~DeviceNode() {
    if (process_.state() != QProcess::NotRunning) {
        process_.write("quit\n");
        if (!process_.waitForFinished(5000))
            process_.kill();
        // Reaps the process after a kill; after a clean exit it returns at once. A node that
        // ignores "quit" thus costs 5 s plus at most 3 s.
        process_.waitForFinished(3000);
    }
}

bool DeviceNode::waitReady() {
    // A timeout yields an empty object, so the presence of "event" tells a real line from none.
    return waitFor("ready").contains("event");
}

bool DeviceNode::quit() {
    process_.write("quit\n");
    // Also false when the process had already ended before the call, as waitForFinished then has
    // nothing to wait for.
    return process_.waitForFinished(30000);
}

void DeviceNode::kill() {
    process_.kill();
    process_.waitForFinished(3000);
}

// log_ and lastNearby_ carry over from the earlier run.
void DeviceNode::restart() {
    // The program, arguments and environment of the first start are kept by the process object.
    process_.start();
}

void DeviceNode::send(const QByteArray &command) {
    process_.write(command + '\n');
    process_.waitForBytesWritten(3000); // nothing else runs this process's event handling
}

// A match returns at once and leaves later lines buffered for the next wait. The deadline is
// checked only after the buffered lines are used up, so output that has already arrived is still
// examined.
Json DeviceNode::waitFor(const std::string &event, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            try {
                Json json = Json::parse(line.toStdString());
                noteNearby(json);
                // A type error from here or from noteNearby is caught below just like a parse
                // error, and the line goes to the log. JSON that is no object, such as a bare 42,
                // is skipped without being logged.
                if (json.is_object() && json.value("event", "") == event)
                    return json;
            } catch (const Json::exception &) {
                log_ << QString::fromUtf8(line); // the node's log lines, shown when a wait fails
            }
        }
        waitForOutput();
    }
    // Reading stderr here empties it, so a later failed wait prints only what came since.
    qWarning().noquote() << "waiting for" << QString::fromStdString(event) << "in vain; log:\n"
                         << log_.join(QLatin1Char('\n')) << "\nstderr:" << process_.readAllStandardError();
    return Json::object();
}

bool DeviceNode::waitForLog(const QString &text, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (process_.canReadLine()) {
            const QByteArray raw = process_.readLine().trimmed();
            // Parsing without exceptions gives a discarded value for broken JSON, which noteNearby
            // ignores because it is no object. Unlike waitFor, this wait puts event lines into
            // log_ too.
            if (raw.startsWith('{'))
                noteNearby(Json::parse(raw.toStdString(), nullptr, false));
            const QString line = QString::fromUtf8(raw);
            log_ << line;
            if (line.contains(text))
                return true;
        }
        waitForOutput();
    }
    qWarning().noquote() << "waiting for" << text << "in vain; log:\n" << log_.join(QLatin1Char('\n'));
    return false;
}

// Returns on new output or after 100 ms, whichever is first, so callers get to recheck their
// deadline even when the node is quiet.
void DeviceNode::waitForOutput() {
    if (!serveEvents_) {
        process_.waitForReadyRead(100);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    // Output is noticed only while events run, so none can slip in between the caller's
    // canReadLine check and this connection.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    loop.exec();
}

void DeviceNode::noteNearby(const Json &line) {
    if (!line.is_object() || line.value("event", "") != "nearby" || !line.contains("ips"))
        return;
    QStringList ips;
    for (const auto &ip : line["ips"])
        ips << QString::fromStdString(ip.get<std::string>());
    // Replaces the whole list and keeps the node's order, which waitForNearby compares exactly.
    lastNearby_ = ips;
}

bool DeviceNode::waitForNearby(const QStringList &ips, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Before the first "nearby" line the optional is empty and differs from every list, so waiting
    // for an empty list still needs the node to report one.
    while (lastNearby_ != ips) {
        // Each pass gets only what remains: with 30000 ms allowed and 12000 gone, waitFor gets
        // 18000. It updates lastNearby_ before it returns, which the loop condition then tests.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !waitFor("nearby", int(left)).contains("ips"))
            return false;
    }
    return true;
}

// The answer is matched by event name alone, so an unread earlier line with the same name would be
// taken for it.
Json DeviceNode::command(const QByteArray &command, const std::string &event, int timeoutMs) {
    send(command);
    return waitFor(event, timeoutMs);
}

QString DeviceNode::fingerprint() {
    // When no state arrives, the missing field reads as JSON null and the result is the text
    // "null", not an empty string.
    return jsonText(state()["fingerprint"]);
}

QString jsonText(const Json &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

QStringList jsonField(const Json &list, const char *field) {
    QStringList out;
    // An object without the field adds an empty string, so positions in the result match those in
    // the list.
    for (const auto &item : list)
        out << QString::fromStdString(item.value(field, std::string()));
    return out;
}

bool pairDevices(DeviceNode &requester, DeviceNode &approver, const QString &approverIp) {
    // The false default makes a timeout's empty object count as a failed step.
    if (!requester.command("hello " + approverIp.toUtf8() + " 41291", "hello").value("found", false)) {
        qWarning() << "the requester's hello did not find" << approverIp;
        return false;
    }
    // Sent without waiting, since the "pair" answer is collected only after this same thread has
    // approved on the other node. The approval in turn waits for "pairRequest", as it needs a
    // request to answer.
    requester.send("pair " + approverIp.toUtf8());
    if (!approver.waitFor("pairRequest").contains("event")) {
        qWarning() << "the pair request did not reach the approver";
        return false;
    }
    if (!approver.command("approve", "approve").value("answered", false)) {
        qWarning() << "the approval found no waiting request";
        return false;
    }
    const Json paired = requester.waitFor("pair");
    if (!paired.value("done", false)) {
        qWarning() << "pairing failed:" << jsonText(paired);
        return false;
    }
    return true;
}

bool startPairedNodes(PairedNodes &nodes, const NetnsPair &net, const QString &dir, const QString &cameras) {
    nodes.controller = std::make_unique<DeviceNode>(
        DeviceNode::Options{net.nsA(), dir + QStringLiteral("/controller"), QStringLiteral("Phone")});
    // The empty braces leave mdnsInterface unset so that cameras lands in syntheticCameras. Both
    // nodes are launched before either is waited for, so they start up side by side.
    nodes.capture = std::make_unique<DeviceNode>(DeviceNode::Options{
        net.nsB(), dir + QStringLiteral("/capture"), QStringLiteral("Desk"), {}, cameras});
    if (!nodes.controller->waitReady() || !nodes.capture->waitReady()) {
        qWarning() << "a node did not start";
        return false;
    }
    return pairDevices(*nodes.controller, *nodes.capture, NetnsPair::ipB());
}

void idleNodes(DeviceNode &a, DeviceNode &b, int ms) {
    QElapsedTimer waited;
    waited.start();
    // The time is checked only between rounds, so the wait can overrun ms by a round, and by much
    // more if a node stops answering.
    while (waited.elapsed() < ms) {
        a.command("session", "session");
        b.command("session", "session");
        QThread::msleep(100);
    }
}

void saveNodeLogs(const QString &dir, const QString &suffix,
                  std::initializer_list<std::pair<QString, const DeviceNode *>> nodes) {
    for (const auto &[name, node] : nodes) {
        QFile file(dir + QLatin1Char('/') + name + suffix + QStringLiteral(".log"));
        // Holds only lines that some wait has read and logged. An existing file is overwritten,
        // and one that cannot be opened is skipped.
        if (file.open(QIODevice::WriteOnly))
            file.write(node->log().join(QLatin1Char('\n')).toUtf8());
    }
}
