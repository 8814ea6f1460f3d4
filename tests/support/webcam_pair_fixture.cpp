#include "support/webcam_pair_fixture.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

WebcamPairFixture::WebcamPairFixture(const QString &tag) : net_(std::make_unique<NetnsPair>(tag)) {
    if (!net_->ok())
        return;
    controller_ = std::make_unique<DeviceNode>(DeviceNode::Options{
        net_->nsA(), dir_.filePath(QStringLiteral("controller")), QStringLiteral("Phone")});
    capture_ = std::make_unique<DeviceNode>(DeviceNode::Options{net_->nsB(),
                                                                dir_.filePath(QStringLiteral("capture")),
                                                                QStringLiteral("Desk"),
                                                                {},
                                                                QStringLiteral("2")});
}

WebcamPairFixture::~WebcamPairFixture() {
    // The nodes end before their namespaces go.
    controller_.reset();
    capture_.reset();
    net_.reset();
}

bool WebcamPairFixture::start() {
    if (!net_->ok() || !controller_ || !capture_) {
        qWarning() << "the network namespaces could not be set up";
        return false;
    }
    if (!controller_->waitReady() || !capture_->waitReady()) {
        qWarning() << "a node did not start";
        return false;
    }
    return pairDevices(*controller_, *capture_, NetnsPair::ipB());
}

QString WebcamPairFixture::openWithFrames(int frames, int timeoutMs) {
    const Json opened = controller_->command("open " + capture_->fingerprint().toUtf8(), "open", 40000);
    if (!opened.contains("sessionId")) {
        qWarning() << "the session did not open:" << jsonText(opened);
        return {};
    }
    const QString id = jsonText(opened["sessionId"]);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const Json outgoing = controller_->command("session", "session")["outgoing"];
        if (outgoing.is_object() && outgoing.value("frames", 0) >= frames)
            return id;
        QThread::msleep(200);
    }
    qWarning() << "no frames at the controller within" << timeoutMs << "ms";
    return {};
}
