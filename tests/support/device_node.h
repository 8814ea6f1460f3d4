#pragma once

#include "core/model_mapping.h"

#include <QProcess>
#include <QStringList>
#include <memory>
#include <optional>

class NetnsPair;

// One device of a multi-device test: the headless test node (tests/node/test_node.cpp) running in a named
// network namespace, driven by line commands on its stdin and answering with JSON lines ({"event": ...})
// on its stdout; its log lines come in between.
class DeviceNode {
public:
    struct Options {
        QString netns;
        QString dir;   // its preference store and Records
        QString alias; // its device name
        // With an interface, the node gets its own avahi-daemon there and uses mDNS.
        QString mdnsInterface{};
        // Synthetic cameras (LUMIVEX_SYNTHETIC_CAMERAS: a count or names); none when empty.
        QString syntheticCameras{};
        // Further arguments for the node (benchmarks: "--frame-timing", "--preview-codec vp8"; the app's
        // screens, driven as a person would: "--screens", see tests/node/node_screens.h).
        QStringList arguments{};
        // Waits for the node run this process's event loop, so that a device living in the test process
        // itself answers the node meanwhile.
        bool serveEvents = false;
    };

    explicit DeviceNode(const Options &options);
    ~DeviceNode();
    DeviceNode(const DeviceNode &) = delete;
    DeviceNode &operator=(const DeviceNode &) = delete;

    // Waits for the node's "ready" line: its server runs.
    bool waitReady();
    // Asks the node to exit and waits until it has.
    bool quit();
    void kill();
    // Starts the node again on the same directory, after it was killed or quit (wait with waitReady).
    void restart();
    void send(const QByteArray &command);
    // The next line whose "event" is the given one; other events are skipped. An empty object when none
    // came in time (the node's log is printed then).
    Json waitFor(const std::string &event, int timeoutMs = 20000);
    // Waits until the node has logged a line containing the text.
    bool waitForLog(const QString &text, int timeoutMs = 30000);
    // Waits until the node's latest "nearby" list is the given one; a line already read while waiting for
    // something else counts.
    bool waitForNearby(const QStringList &ips, int timeoutMs = 30000);
    // Sends the command and waits for its answer line.
    Json command(const QByteArray &command, const std::string &event, int timeoutMs = 20000);
    // The node's "state" answer: fingerprint, nearby, favorites and sessions.
    Json state() { return command("state", "state"); }
    QString fingerprint();

    const QStringList &log() const { return log_; }
    // The process id: the node itself without an mDNS interface ("ip netns exec" execs it in place).
    qint64 pid() const { return process_.processId(); }

private:
    // Remembers the ips of a "nearby" line, whichever wait read it.
    void noteNearby(const Json &line);
    // Waits a little for more output of the node.
    void waitForOutput();

    QProcess process_;
    QStringList log_;
    std::optional<QStringList> lastNearby_;
    bool serveEvents_ = false;
};

// A value of a JSON line as text (strings as they are, anything else as JSON).
QString jsonText(const Json &value);
// The values of one field of a list of objects.
QStringList jsonField(const Json &list, const char *field);

// Pairs two running nodes through the real flow: the requester says hello to the approver at approverIp
// (port 41291), asks to pair, the approver's user (this test) approves, and both store each other.
// Returns false (with a warning saying where) when a step fails.
bool pairDevices(DeviceNode &requester, DeviceNode &approver, const QString &approverIp);

// Benchmarks' long waits: asks both nodes for their session every 100 ms for ms, so that their output (they
// log at every level) keeps being read.
void idleNodes(DeviceNode &a, DeviceNode &b, int ms);
// Writes each node's log lines into dir as "<name><suffix>.log".
void saveNodeLogs(const QString &dir, const QString &suffix,
                  std::initializer_list<std::pair<QString, const DeviceNode *>> nodes);

// A controller ("Phone", side A) and a capture device with synthetic cameras ("Desk", side B) of the pair
// of namespaces, each on its own folder below dir, running and paired with each other.
struct PairedNodes {
    std::unique_ptr<DeviceNode> controller;
    std::unique_ptr<DeviceNode> capture;
};
// False (with a warning saying where) when a step fails.
bool startPairedNodes(PairedNodes &nodes, const NetnsPair &net, const QString &dir, const QString &cameras);
