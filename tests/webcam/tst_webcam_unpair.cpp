// Unpairing during a webcam session, end to end: a controller and a capture device, two app processes in
// their own network namespaces, with frames flowing when one of them removes the other from its paired list.
// Neither tells the other: each side learns of the end through its own reconnect limit.
#include "support/webcam_pair_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

class TestWebcamUnpair : public QObject {
    Q_OBJECT

    // Opens a session with frames flowing, then `by` removes `peer`, its only paired device. The session
    // id, or empty (with a warning) when a step failed.
    static QString openThenUnpair(WebcamPairFixture &devices, DeviceNode &by, DeviceNode &peer) {
        const QString id = devices.openWithFrames();
        if (id.isEmpty())
            return {};
        const Json unpaired = by.command("unpair " + peer.fingerprint().toUtf8(), "unpair");
        if (!unpaired.value("found", false) || unpaired.value("favorites", -1) != 0) {
            qWarning() << "unpairing failed:" << jsonText(unpaired);
            return {};
        }
        return id;
    }

private Q_SLOTS:
    // The controller unpairs the capture device: its session ends at once as "unpaired" without a DELETE
    // (the capture device still holds its session right after); the capture device finds the controller
    // gone when its connection fails, and ends at its reconnect limit.
    void controllerUnpairs() {
        WebcamPairFixture devices(QStringLiteral("uc"));
        QVERIFY(devices.start());
        DeviceNode &controller = devices.controller(), &capture = devices.capture();
        const QString id = openThenUnpair(devices, controller, capture);
        QVERIFY(!id.isEmpty());
        const Json ended = controller.command("session", "session");
        QVERIFY(ended["outgoing"].is_null());
        QCOMPARE(jsonText(ended["lastEnded"]["reason"]), QStringLiteral("unpaired"));
        QCOMPARE(jsonText(ended["lastEnded"]["sessionId"]), id);
        // A DELETE is answered only once the capture device's session has ended.
        QCOMPARE(jsonText(capture.command("session", "session")["incoming"]["sessionId"]), id);

        QVERIFY(capture.waitForLog(QStringLiteral("Preview shared with Phone failed — connection timed out"),
                                   150000));
        // Its final push to the unpaired controller fails; then the slot empties.
        QTRY_VERIFY_WITH_TIMEOUT(capture.command("session", "session")["incoming"].is_null(), 30000);
    }

    // The capture device unpairs the controller: its session ends at once as "unpaired" and nothing final is
    // pushed; the controller, whose requests now fail, ends at its reconnect limit without ever having
    // seen the session end.
    void captureUnpairs() {
        WebcamPairFixture devices(QStringLiteral("up"));
        QVERIFY(devices.start());
        DeviceNode &controller = devices.controller(), &capture = devices.capture();
        const QString id = openThenUnpair(devices, capture, controller);
        QVERIFY(!id.isEmpty());
        QVERIFY(capture.command("session", "session")["incoming"].is_null());
        QVERIFY(
            !capture.log().filter(QStringLiteral("Stopped sharing with Phone — device unpaired")).isEmpty());

        QElapsedTimer timer;
        timer.start();
        Json session;
        while ((session = controller.command("session", "session"))["outgoing"].is_object() &&
               timer.elapsed() < 120000) {
            QVERIFY2(session["outgoing"]["remoteState"].value("phase", "") != std::string("ended"),
                     "the capture device pushed a final state");
            QThread::msleep(1000);
        }
        QVERIFY2(session["outgoing"].is_null(), session.dump().c_str());
        QCOMPARE(jsonText(session["lastEnded"]["reason"]), QStringLiteral("reconnect-timeout"));
        QCOMPARE(jsonText(session["lastEnded"]["sessionId"]), id);
    }
};

QTEST_GUILESS_MAIN(TestWebcamUnpair)
#include "tst_webcam_unpair.moc"
