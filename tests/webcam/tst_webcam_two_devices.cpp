// Webcam sessions end to end: two app processes, each in its own network namespace, a controller (A) and a
// capture device with synthetic cameras (B), paired through the real pairing flow.
#include "support/webcam_pair_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace {

// An artifact of the controller's copy of the session state, by kind; null when there is none.
Json artifactOf(const Json &outgoing, const std::string &kind) {
    if (!outgoing.is_object())
        return nullptr;
    for (const Json &artifact : outgoing["remoteState"]["artifacts"])
        if (artifact.value("kind", std::string()) == kind)
            return artifact;
    return nullptr;
}

// The capture device has finished the artifact and handed it to the transfer.
bool handedOver(const Json &artifact) {
    const std::string status = artifact.is_object() ? artifact.value("status", std::string()) : std::string();
    return status == "awaitingTransfer" || status == "transferring" || status == "complete";
}

} // namespace

class TestWebcamTwoDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<WebcamPairFixture> devices_;
    DeviceNode *controller_ = nullptr;
    DeviceNode *capture_ = nullptr;

    // The controller's outgoing session as its "session" answer shows it (null without one).
    Json outgoing() { return controller_->command("session", "session")["outgoing"]; }

    // Asks the controller until its outgoing session fits (or the deadline passes); the last answer.
    Json waitOutgoing(const std::function<bool(const Json &)> &fits, int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        Json last = outgoing();
        while (!fits(last) && timer.elapsed() < timeoutMs) {
            QTest::qWait(100);
            last = outgoing();
        }
        return last;
    }

    // A command of the controller, sent again while the capture device refuses it as stale: the photo's
    // transfer (which no receiver takes yet) moves the state between the building and the arrival of a
    // command, as it may for a user, whose page then sends it again.
    Json sessionCommand(const QByteArray &command) {
        Json answer;
        for (int attempt = 0; attempt < 5; ++attempt) {
            answer = controller_->command(command, "command", 60000);
            if (answer.value("code", std::string()) != "stale-revision")
                break;
        }
        return answer;
    }

    // Opens a session on the capture device and waits until the controller previews it with frames at
    // 1280x720; its id, or an empty text (with the reason logged) when that did not happen.
    std::string openPreviewing() {
        const QString id = devices_->openWithFrames();
        if (id.isEmpty())
            return {};
        const Json session =
            waitOutgoing([](const Json &o) { return o.is_object() && o.value("phase", "") == "previewing"; });
        if (session.value("phase", "") != "previewing" || session.value("width", 0) != 1280 ||
            session.value("height", 0) != 720) {
            qWarning() << "no preview:" << session.dump().c_str();
            return {};
        }
        return id.toStdString();
    }

private Q_SLOTS:
    void initTestCase() {
        devices_ = std::make_unique<WebcamPairFixture>(QStringLiteral("w"));
        QVERIFY(devices_->start());
        controller_ = &devices_->controller();
        capture_ = &devices_->capture();
    }
    // Every scenario leaves the link up, the limits as they were and no session on either side.
    void cleanup() {
        QVERIFY(devices_->net().setLinkB(true));
        controller_->command("limit720 on", "limit720");
        controller_->command("reconnect 30000", "reconnect");
        capture_->command("reconnect 30000", "reconnect");
        if (!outgoing().is_null())
            controller_->command("stop", "stop", 30000);
        QTRY_VERIFY_WITH_TIMEOUT(outgoing().is_null(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(capture_->command("session", "session")["incoming"].is_null(), 40000);
    }
    void cleanupTestCase() { devices_.reset(); }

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
        const std::string id = devices_->openWithFrames().toStdString();
        QVERIFY(!id.empty());

        const Json outgoing = controller_->command("session", "session")["outgoing"];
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

    // Switching to the other camera: the controller's state names it and frames keep coming.
    void cameraSwitchKeepsFramesComing() {
        const std::string id = openPreviewing();
        QVERIFY(!id.empty());
        const Json before = outgoing();
        QCOMPARE(int(before["cameras"].size()), 2);
        const std::string selected = before["remoteState"].value("selectedCameraId", std::string());
        const std::string other =
            before["cameras"][0].get<std::string>() == selected ? before["cameras"][1] : before["cameras"][0];
        QVERIFY(other != selected);

        const Json switched =
            controller_->command("camera " + QByteArray::fromStdString(other), "command", 30000);
        QVERIFY2(switched.contains("revision"), switched.dump().c_str());
        const qint64 framesAtSwitch = outgoing().value("frames", qint64(0));
        const Json after = waitOutgoing([&](const Json &o) {
            return o["remoteState"].value("selectedCameraId", std::string()) == other &&
                   o.value("frames", qint64(0)) >= framesAtSwitch + 10;
        });
        QCOMPARE(after["remoteState"].value("selectedCameraId", std::string()), other);
        QCOMPARE(after["remoteState"].value("selectedCameraName", std::string()),
                 std::string("Synthetic Camera 2"));
        QVERIFY2(after.value("frames", qint64(0)) >= framesAtSwitch + 10, after.dump().c_str());
        QCOMPARE(after.value("sessionId", std::string()), id);
        QCOMPARE(after.value("phase", std::string()), std::string("previewing"));
        const Json incoming = capture_->command("session", "session")["incoming"];
        QCOMPARE(incoming["state"].value("selectedCameraId", std::string()), other);
    }

    // High quality (with the 720p cap off) asks for 1920x1080 and the sink gets frames of that size; low
    // quality goes back to 1280x720.
    void qualityChangesFrameSize() {
        QCOMPARE(controller_->command("limit720 off", "limit720").value("on", true), false);
        QVERIFY(!openPreviewing().empty());
        for (const auto &[quality, width, height] :
             {std::tuple{"high", 1920, 1080}, std::tuple{"low", 1280, 720}}) {
            const Json changed = controller_->command(QByteArray("quality ") + quality, "command", 30000);
            QVERIFY2(changed.contains("revision"), changed.dump().c_str());
            const Json state = outgoing()["remoteState"];
            QCOMPARE(state.value("previewWidth", 0), width);
            QCOMPARE(state.value("previewHeight", 0), height);
            qint64 framesAtSize = -1;
            const Json after = waitOutgoing([&](const Json &o) {
                if (o.value("width", 0) != width || o.value("height", 0) != height)
                    return false;
                if (framesAtSize < 0)
                    framesAtSize = o.value("frames", qint64(0));
                return o.value("frames", qint64(0)) >= framesAtSize + 10;
            });
            QVERIFY2(after.value("width", 0) == width && after.value("height", 0) == height,
                     after.dump().c_str());
            QVERIFY2(after.value("frames", qint64(0)) >= framesAtSize + 10, after.dump().c_str());
        }
    }

    // A photo, and a video of about 2 s: the capture device's artifact states reach the controller's state
    // (capturing, recording, then handed to the transfer), and the controller lists both as pending.
    void photoAndVideoStatesReachTheController() {
        QVERIFY(!openPreviewing().empty());
        const Json photo = sessionCommand("photo");
        QVERIFY2(photo.contains("revision"), photo.dump().c_str());
        Json session = waitOutgoing([](const Json &o) { return handedOver(artifactOf(o, "photo")); });
        const Json photoArtifact = artifactOf(session, "photo");
        QVERIFY2(handedOver(photoArtifact), session.dump().c_str());
        QVERIFY(photoArtifact.value("width", 0) > 0 && photoArtifact.value("height", 0) > 0);
        QVERIFY(photoArtifact.value("sizeBytes", 0) > 0);

        const Json started = sessionCommand("video start");
        QVERIFY2(started.contains("revision"), started.dump().c_str());
        session = outgoing();
        QCOMPARE(session["remoteState"].value("recordingState", std::string()), std::string("recording"));
        const std::string videoId = artifactOf(session, "video").value("artifactId", std::string());
        QCOMPARE(session["remoteState"].value("recordingArtifactId", std::string()), videoId);
        QCOMPARE(artifactOf(session, "video").value("status", std::string()), std::string("recording"));
        // The elapsed time comes with the polls while the recording runs.
        session = waitOutgoing(
            [](const Json &o) { return o["remoteState"].value("recordingElapsedMs", 0) >= 2000; });
        QVERIFY2(session["remoteState"].value("recordingElapsedMs", 0) >= 2000, session.dump().c_str());

        const Json stopped = sessionCommand("video stop");
        QVERIFY2(stopped.contains("revision"), stopped.dump().c_str());
        session = waitOutgoing([](const Json &o) {
            return o["remoteState"].value("recordingState", "") == "idle" &&
                   handedOver(artifactOf(o, "video"));
        });
        const Json video = artifactOf(session, "video");
        QVERIFY2(handedOver(video), session.dump().c_str());
        QCOMPARE(video.value("artifactId", std::string()), videoId);
        QVERIFY(!session["remoteState"].contains("recordingArtifactId"));
        QVERIFY2(video.value("durationMs", 0) >= 1500, video.dump().c_str());
        QVERIFY(video.value("sizeBytes", 0) > 0);
        QVERIFY2(session["pendingArtifactIds"] ==
                     Json::array({photoArtifact["artifactId"], video["artifactId"]}),
                 session.dump().c_str());
    }

    // The capture device's link down for 3 s: the controller notices, goes reconnecting and comes back to
    // the same session with frames again.
    void shortCutReconnects() {
        const std::string id = openPreviewing();
        QVERIFY(!id.empty());
        QVERIFY(devices_->net().setLinkB(false));
        QElapsedTimer cut;
        cut.start();
        bool sawReconnecting = false;
        while (cut.elapsed() < 3000) {
            sawReconnecting = sawReconnecting || outgoing().value("phase", "") == "reconnecting";
            QTest::qWait(100);
        }
        QVERIFY(devices_->net().setLinkB(true));
        const qint64 framesAtLinkUp = outgoing().value("frames", qint64(0));
        const Json back = waitOutgoing(
            [&](const Json &o) {
                sawReconnecting = sawReconnecting || o.value("phase", "") == "reconnecting";
                return o.value("phase", "") == "previewing" && o.value("connected", false) &&
                       o.value("frames", qint64(0)) >= framesAtLinkUp + 10;
            },
            40000);
        QVERIFY(sawReconnecting);
        QCOMPARE(back.value("phase", std::string()), std::string("previewing"));
        QVERIFY2(back.value("frames", qint64(0)) >= framesAtLinkUp + 10, back.dump().c_str());
        QCOMPARE(back.value("sessionId", std::string()), id);
        // The capture device, which lost its peer too, is back in the same session.
        Json incoming;
        QTRY_COMPARE_WITH_TIMEOUT((incoming = capture_->command("session", "session")["incoming"],
                                   QString::fromStdString(incoming["state"].value("phase", ""))),
                                  QStringLiteral("previewing"), 20000);
        QCOMPARE(incoming.value("sessionId", std::string()), id);
    }

    // A cut longer than the reconnect window (shortened to 5 s on both sides): each side ends the session
    // with "reconnect-timeout" on its own, nothing stays open, and the next session opens normally.
    void longCutEndsBothSides() {
        QCOMPARE(controller_->command("reconnect 5000", "reconnect").value("ms", 0), 5000);
        QCOMPARE(capture_->command("reconnect 5000", "reconnect").value("ms", 0), 5000);
        const std::string id = openPreviewing();
        QVERIFY(!id.empty());
        const qsizetype logSeen = capture_->log().size();
        QVERIFY(devices_->net().setLinkB(false));
        Json onController;
        QTRY_VERIFY_WITH_TIMEOUT(
            (onController = controller_->command("session", "session"), onController["outgoing"].is_null()),
            60000);
        QCOMPARE(onController["lastEnded"].value("reason", std::string()), std::string("reconnect-timeout"));
        QCOMPARE(onController["lastEnded"].value("sessionId", std::string()), id);
        // The capture device's log since the cut says why, should it keep the session. Its end takes the
        // silence limit, the reconnect limit and at most the final push's limit (10 s); the bound is
        // generous for a loaded machine.
        Json onCapture;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (onCapture = capture_->command("session", "session"), onCapture["incoming"].is_null()),
            qPrintable(capture_->log().mid(logSeen).join(QLatin1Char('\n'))), 60000);
        // Ended by its own reconnect timer: phase ended without a code, and the trace says why.
        const QString ended = QStringLiteral("Preview shared with Phone failed — connection timed out");
        QTRY_VERIFY_WITH_TIMEOUT(
            (capture_->command("session", "session"), capture_->log().mid(logSeen).filter(ended).size() == 1),
            10000);
        QCOMPARE(onCapture["lastIncoming"].value("sessionId", std::string()), id);
        QCOMPARE(onCapture["lastIncoming"].value("phase", std::string()), std::string("ended"));
        QVERIFY(!onCapture["lastIncoming"].contains("stableErrorCode"));
        QVERIFY(onCapture["outgoing"].is_null());
        QVERIFY(onController["incoming"].is_null());
        QVERIFY(devices_->net().setLinkB(true));

        // Nothing was left behind: the link back up, the next session opens and shows frames.
        controller_->command("reconnect 30000", "reconnect");
        capture_->command("reconnect 30000", "reconnect");
        const std::string next = openPreviewing();
        QVERIFY(!next.empty());
        QVERIFY(next != id);
    }
};

QTEST_GUILESS_MAIN(TestWebcamTwoDevices)
#include "tst_webcam_two_devices.moc"
