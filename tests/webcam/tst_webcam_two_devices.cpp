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
        PairedNodes nodes;
        const bool paired = startPairedNodes(nodes, *net_, dir_.path(), QStringLiteral("2"));
        controller_ = std::move(nodes.controller);
        capture_ = std::move(nodes.capture);
        QVERIFY(paired);
    }
    void cleanupTestCase() {
        controller_.reset();
        capture_.reset();
        net_.reset();
    }

    // The controller asks, the capture device's user approves: each keeps the other with the other's id
    // for it and the fingerprint it verified.
    void pairThroughTheRealFlow() {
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

    // The controller opens a session on the paired capture device, its renderer shows the camera at
    // 1280x720, and the controller's stop ends the session on both sides.
    void openRenderAndEnd() {
        const Json opened = controller_->command("open " + capture_->fingerprint().toUtf8(), "open", 40000);
        QVERIFY2(opened.contains("sessionId"), opened.dump().c_str());
        const std::string id = opened["sessionId"].get<std::string>();

        Json outgoing;
        QTRY_VERIFY_WITH_TIMEOUT((outgoing = controller_->command("session", "session")["outgoing"],
                                  outgoing.is_object() && outgoing.value("frames", 0) >= 5),
                                 30000);
        QCOMPARE(outgoing.value("width", 0), 1280);
        QCOMPARE(outgoing.value("height", 0), 720);
        QCOMPARE(outgoing.value("sessionId", std::string()), id);
        QVERIFY(outgoing.value("connected", false));
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromStdString(controller_->command("session", "session")["outgoing"].value("phase", "")),
            QStringLiteral("previewing"), 20000);
        const Json incoming = capture_->command("session", "session")["incoming"];
        QVERIFY(incoming.is_object());
        QCOMPARE(incoming.value("sessionId", std::string()), id);
        QCOMPARE(incoming["state"].value("previewWidth", 0), 1280);

        QVERIFY(controller_->command("stop", "stop").value("ok", false));
        const Json after = controller_->command("session", "session");
        QVERIFY(after["outgoing"].is_null());
        QCOMPARE(after["lastEnded"].value("reason", std::string()), std::string("session-ended"));
        QCOMPARE(after["lastEnded"].value("sessionId", std::string()), id);
        QTRY_VERIFY_WITH_TIMEOUT(capture_->command("session", "session")["incoming"].is_null(), 20000);
    }
};

QTEST_GUILESS_MAIN(TestWebcamTwoDevices)
#include "tst_webcam_two_devices.moc"
