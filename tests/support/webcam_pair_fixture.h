#pragma once

#include "support/device_node.h"
#include "support/netns_pair.h"

#include <QTemporaryDir>
#include <memory>

// The webcam sessions' end-to-end set-up: a controller (side A) and a capture device with two synthetic
// cameras (side B), each a test node in its own network namespace, paired through the real flow.
class WebcamPairFixture {
public:
    // tag: part of the namespace names, so that two fixtures of one process never meet.
    explicit WebcamPairFixture(const QString &tag);
    ~WebcamPairFixture();

    // Both nodes ready and paired; false (with a warning saying where) when a step failed.
    bool start();
    // Opens a session from the controller and waits until its renderer has shown frames. The session id,
    // or empty (with a warning) when the open or the frames failed.
    QString openWithFrames(int frames = 5, int timeoutMs = 30000);

    NetnsPair &net() { return *net_; }
    DeviceNode &controller() { return *nodes_.controller; }
    DeviceNode &capture() { return *nodes_.capture; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<NetnsPair> net_;
    PairedNodes nodes_;
};
