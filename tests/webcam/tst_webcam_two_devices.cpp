// Webcam sessions end to end: two app processes, each in its own network namespace, a controller (A) and a
// capture device with synthetic cameras (B), paired through the real pairing flow.
#include "support/device_node.h"
#include "support/netns_pair.h"

#include <QTemporaryDir>
#include <QTest>

class TestWebcamTwoDevices : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<DeviceNode> controller_;
    std::unique_ptr<DeviceNode> capture_;

private Q_SLOTS:
    void initTestCase() {
        net_ = std::make_unique<NetnsPair>(QStringLiteral("w"));
        QVERIFY(net_->ok());
        controller_ = std::make_unique<DeviceNode>(DeviceNode::Options{
            net_->nsA(), dir_.filePath(QStringLiteral("controller")), QStringLiteral("Phone")});
        capture_ = std::make_unique<DeviceNode>(DeviceNode::Options{net_->nsB(),
                                                                    dir_.filePath(QStringLiteral("capture")),
                                                                    QStringLiteral("Desk"),
                                                                    {},
                                                                    QStringLiteral("2")});
        QVERIFY(controller_->waitReady());
        QVERIFY(capture_->waitReady());
    }
    void cleanupTestCase() {
        controller_.reset();
        capture_.reset();
        net_.reset();
    }

    // The controller asks, the capture device's user approves: each keeps the other with the other's id
    // for it and the fingerprint it verified.
    void pairThroughTheRealFlow() {
        QVERIFY(pairDevices(*controller_, *capture_, NetnsPair::ipB()));
        const Json onController = controller_->state(), onCapture = capture_->state();
        QCOMPARE(int(onController["favorites"].size()), 1);
        QCOMPARE(int(onCapture["favorites"].size()), 1);
        const Json captureSeen = onController["favorites"][0], controllerSeen = onCapture["favorites"][0];
        QCOMPARE(jsonText(captureSeen["fingerprint"]), jsonText(onCapture["fingerprint"]));
        QCOMPARE(jsonText(controllerSeen["fingerprint"]), jsonText(onController["fingerprint"]));
        QCOMPARE(jsonText(captureSeen["ip"]), NetnsPair::ipB());
        QCOMPARE(jsonText(captureSeen["pairId"]), jsonText(controllerSeen["id"]));
        QCOMPARE(jsonText(controllerSeen["pairId"]), jsonText(captureSeen["id"]));
    }
};

QTEST_GUILESS_MAIN(TestWebcamTwoDevices)
#include "tst_webcam_two_devices.moc"
