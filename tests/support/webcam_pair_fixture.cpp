/*
 * Runs two paired nodes in joined network namespaces and opens webcam sessions between them. Call
 * openWithFrames only after start has succeeded, as it uses the nodes set up there.
 */
#include "support/webcam_pair_fixture.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

WebcamPairFixture::WebcamPairFixture(const QString &tag) : net_(std::make_unique<NetnsPair>(tag)) {}

WebcamPairFixture::~WebcamPairFixture() {
    // The nodes end before their namespaces go.
    nodes_.controller.reset();
    nodes_.capture.reset();
    net_.reset();
}

bool WebcamPairFixture::start() {
    if (!net_->ok()) {
        qWarning() << "the network namespaces could not be set up";
        return false;
    }
    return startPairedNodes(nodes_, *net_, dir_.path(), QStringLiteral("2"));
}

QString WebcamPairFixture::openWithFrames(int frames, int timeoutMs) {
    const Json opened =
        nodes_.controller->command("open " + nodes_.capture->fingerprint().toUtf8(), "open", 40000);
    if (!opened.contains("sessionId")) {
        qWarning() << "the session did not open:" << jsonText(opened);
        return {};
    }
    const QString id = jsonText(opened["sessionId"]);
    QElapsedTimer timer;
    timer.start();
    // The timer starts after the open, so timeoutMs covers only the wait for frames. A missing
    // outgoing object or frame count means another poll: with frames at 5, a count of 4 waits 200
    // ms more and 5 returns the id.
    while (timer.elapsed() < timeoutMs) {
        const Json outgoing = nodes_.controller->command("session", "session")["outgoing"];
        if (outgoing.is_object() && outgoing.value("frames", 0) >= frames)
            return id;
        QThread::msleep(200);
    }
    qWarning() << "no frames at the controller within" << timeoutMs << "ms";
    return {};
}
