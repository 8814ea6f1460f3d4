/*
 * Runs a webcam preview end to end in one process: a video track goes into a sending peer
 * connection, across ICE to a receive-only one, and from there through a renderer into a video
 * sink. PreviewPair carries out the negotiation and keeps both ends, so that the tests can poll
 * rendered frames, candidates and statistics. One test feeds a connection an oversized set of SDP
 * sections and counts descriptors and threads; another starts this same executable again as a
 * child with a changed environment. The setup slot has to run first, since it sets the camera
 * variable, creates the engine and stores the reason the network tests may skip.
 */
#include "media_test_support.h"
#include "support/await_task.h"

#include "core/task_util.h"

#include "webcam/media/codec_negotiation.h"
#include "webcam/media/media_engine.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/rtc_statistics.h"
#include "webcam/media/sdp_rules.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/format_error.h"

#include <gst/app/gstappsink.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

using namespace std::chrono_literals;

// QFETCH and addColumn pass values through QVariant, which needs the enum registered as a
// metatype.
Q_DECLARE_METATYPE(WebcamPreviewCodec)

namespace {

// A capture-side connection that sends a camera and a receive-only controller that renders it,
// negotiated the way the session code does it, with candidates trickled both ways.
struct PreviewPair {
    std::shared_ptr<PeerConnection> capture;
    std::shared_ptr<PeerConnection> controller;
    std::shared_ptr<RtpSender> sender;
    VideoRenderer renderer;
    QVideoSink sink;
    // Each list keeps its side's candidates from the start, including those already handed over,
    // because the test inspects them after the connection is up.
    QList<IceCandidate> captureCandidates;
    QList<IceCandidate> controllerCandidates;
    // A flag turns true once that side has its remote description. Until then the other side's
    // candidates are just stored, since a peer connection can't place a candidate before it knows
    // the remote sections.
    bool captureReady = false;
    bool controllerReady = false;

    // Both ends live in this object, so descriptions are handed over directly. A failed SDP or
    // codec check throws out of the coroutine. On return both descriptions are set, but ICE and
    // DTLS may still be running, so callers wait for frames. The object must stay in place
    // throughout, as the handlers hold its address.
    QCoro::Task<> connect(std::shared_ptr<VideoTrack> track, WebcamPreviewCodec codec) {
        capture = createWebcamPeerConnection();
        controller = createWebcamPeerConnection();
        const PreviewRequestDto request{1280, 720, codec, WebcamFrameRate::auto_};
        renderer.setVideoSink(&sink);
        // Connected before any description is set, so the remote track can't be announced unheard.
        QObject::connect(controller.get(), &PeerConnection::track, &renderer,
                         [this](const std::shared_ptr<VideoTrack> &remote) { renderer.setSource(remote); });
        // No context object is given, so this handler lasts as long as the connection that emits.
        // It uses the lists and flags of this object, which therefore must outlive the last
        // candidate.
        QObject::connect(capture.get(), &PeerConnection::iceCandidate, [this](const IceCandidate &candidate) {
            captureCandidates << candidate;
            if (controllerReady)
                detachTask(controller->addCandidate(candidate), Logger(QStringLiteral("Test")),
                           QStringLiteral("add"));
        });
        QObject::connect(controller.get(), &PeerConnection::iceCandidate,
                         [this](const IceCandidate &candidate) {
                             controllerCandidates << candidate;
                             if (captureReady)
                                 detachTask(capture->addCandidate(candidate), Logger(QStringLiteral("Test")),
                                            QStringLiteral("add"));
                         });

        // Controller: receive-only, codecs for the request, offer.
        auto transceiver = controller->addTransceiver(TransceiverDirection::recvonly);
        // Has to precede createOffer, which writes the transceiver's codec list into the offer;
        // otherwise the codec check below could meet other codecs.
        setReceiveCodecPreferences(*transceiver, request, false);
        QVariantMap offerOptions{{QStringLiteral("offerToReceiveAudio"), false},
                                 {QStringLiteral("offerToReceiveVideo"), true}};
        const SessionDescription offer = co_await controller->createOffer(offerOptions);
        // The flag says that this is an offer, where a=setup must leave the DTLS role open
        // (actpass). The answer is checked with false and may settle on active.
        validateSdp(offer.sdp, true);
        verifySdpCodec(offer.sdp, codec, QStringLiteral("controller offer"), false);
        co_await controller->setLocalDescription(offer);

        // Capture side: the offer, the camera track, codecs, answer.
        verifySdpCodec(offer.sdp, codec, QStringLiteral("capture received offer"), false);
        co_await capture->setRemoteDescription(offer);
        // Set after the remote description and before the stored candidates are added, so a
        // candidate gathered from now on goes straight through the handler.
        captureReady = true;
        for (const IceCandidate &candidate : std::as_const(controllerCandidates))
            co_await capture->addCandidate(candidate);
        sender = capture->addTrack(track, {QStringLiteral("camera")});
        // Like the controller's preferences, these have to be in place before the description is
        // created.
        setSendCodecPreferences(*capture, sender, request, false);
        QVariantMap answerOptions{{QStringLiteral("offerToReceiveAudio"), false},
                                  {QStringLiteral("offerToReceiveVideo"), false}};
        const SessionDescription answer = co_await capture->createAnswer(answerOptions);
        validateSdp(answer.sdp, false);
        verifySdpCodec(answer.sdp, codec, QStringLiteral("capture answer"), false);
        co_await capture->setLocalDescription(answer);

        verifySdpCodec(answer.sdp, codec, QStringLiteral("controller received answer"), false);
        co_await controller->setRemoteDescription(answer);
        controllerReady = true;
        for (const IceCandidate &candidate : std::as_const(captureCandidates))
            co_await controller->addCandidate(candidate);
    }

    // Needs a finished connect(), as the pointers are used unchecked. They stay set afterwards, so
    // a test can still read the closed state.
    void close() {
        awaitTask(capture->close());
        awaitTask(controller->close());
    }
};

// The ICE credentials and DTLS attributes of an SDP, each line once, to copy into another section.
QString sdpCredentialLines(const QString &sdp) {
    QString lines;
    for (const QString &line : sdp.split(QStringLiteral("\r\n")))
        if ((line.startsWith(QLatin1String("a=ice-")) || line.startsWith(QLatin1String("a=fingerprint:")) ||
             line.startsWith(QLatin1String("a=setup:"))) &&
            !lines.contains(line))
            lines += line + QStringLiteral("\r\n");
    return lines;
}

// Open descriptors (/proc/self/fd) or threads (/proc/self/task) of this process.
qsizetype entryCount(const QString &directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

} // namespace

class TestMediaPreview : public QObject {
    Q_OBJECT
    MediaEngine *engine = nullptr;
    QString skipReason;

private Q_SLOTS:
    // QTest calls this before the first test. The variable is set before the engine exists, so it
    // is in place whenever the engine looks for cameras.
    void initTestCase() {
        qputenv(syntheticCamerasVariable, "1");
        skipReason = media_test::setUpIceInterface();
        engine = new MediaEngine(this);
    }

    void previewReachesReceiver_data() {
        QTest::addColumn<WebcamPreviewCodec>("codec");
        QTest::newRow("vp8") << WebcamPreviewCodec::vp8;
        QTest::newRow("h264") << WebcamPreviewCodec::h264;
    }

    // The receiver renders frames of the sent size; candidates are host candidates with their m-line
    // and mid; both sides report connected; the statistics count encoded and decoded frames.
    void previewReachesReceiver() {
        SKIP_WITHOUT_VETH_PAIR(skipReason);
        QFETCH(WebcamPreviewCodec, codec);
        // The synthetic camera delivers the same 1280 x 720 that connect() requests, so the first
        // size checks expect an unscaled picture.
        QVariantMap video{{QStringLiteral("deviceId"), QStringLiteral("synthetic:1")},
                          {QStringLiteral("width"), 1280},
                          {QStringLiteral("height"), 720},
                          {QStringLiteral("frameRate"), 30}};
        auto stream = awaitTask(engine->getUserMedia({{QStringLiteral("video"), video}}));
        PreviewPair pair;
        awaitTask(pair.connect(stream->videoTracks().first(), codec));

        // Twenty frames show a running stream and not just a first key frame. The minute is an
        // upper bound; the wait ends as soon as the count is reached.
        QVERIFY(QTest::qWaitFor([&] { return pair.renderer.framesRendered() >= 20; }, 60000));
        QCOMPARE(pair.renderer.videoWidth(), 1280);
        QCOMPARE(pair.renderer.videoHeight(), 720);
        QVERIFY(pair.sink.videoFrame().isValid());
        QCOMPARE(pair.capture->connectionState(), PeerConnectionState::connected);
        QCOMPARE(pair.controller->connectionState(), PeerConnectionState::connected);
        // ICE may move on from connected to completed at any moment, so either state is right.
        QVERIFY(pair.controller->iceConnectionState() == IceConnectionState::connected ||
                pair.controller->iceConnectionState() == IceConnectionState::completed);

        QVERIFY(!pair.captureCandidates.isEmpty());
        for (const IceCandidate &candidate : pair.captureCandidates + pair.controllerCandidates) {
            QVERIFY2(isHostCandidate(candidate.candidate), qPrintable(candidate.candidate));
            QCOMPARE(candidate.sdpMLineIndex, std::optional<int>(0));
            QCOMPARE(candidate.sdpMid, std::optional<QString>(QStringLiteral("video0")));
        }

        // Gives -1 when there is no inbound video report, so a missing report fails the "> 0"
        // check below.
        const auto decoded = [](const QList<RtcStatsReport> &reports) {
            for (const RtcStatsReport &report : reports)
                if (report.type == QLatin1String("inbound-rtp") && isVideoRtpReport(report.values, false))
                    return readStatCount(report.values.value(QStringLiteral("framesDecoded")));
            return qint64(-1);
        };
        const auto sent = awaitTask(pair.capture->getStats());
        const auto received = awaitTask(pair.controller->getStats());
        const auto progress = readEncoderProgress(sent);
        QVERIFY(progress);
        QVERIFY(progress->framesEncoded > 0 && progress->packetsSent > 0);
        QVERIFY(decoded(received) > 0);
        // Both counts keep growing; polled up to a deadline, as a busy machine may stall a moment.
        QList<RtcStatsReport> sentLater;
        // Declared outside the lambda because the digests below are made from the reports of the
        // last poll.
        QList<RtcStatsReport> receivedLater;
        QVERIFY(QTest::qWaitFor(
            [&] {
                sentLater = awaitTask(pair.capture->getStats());
                receivedLater = awaitTask(pair.controller->getStats());
                const auto progressLater = readEncoderProgress(sentLater);
                return progressLater && progressLater->framesEncoded > progress->framesEncoded &&
                       decoded(receivedLater) > decoded(received);
            },
            60000));

        StatsMemory memory;
        const StatsDigest tx = summarizeRtcStats(sentLater, true, memory);
        QCOMPARE(tx.summary.value(QStringLiteral("size")).toString(), QStringLiteral("1280x720"));
        // mid(6) cuts off "video/", so "video/vp8" becomes "vp8". Just the left side is lowered
        // here, so codecMimeType must return lower case.
        QCOMPARE(tx.summary.value(QStringLiteral("codec")).toString().toLower(), codecMimeType(codec).mid(6));
        QVERIFY2(tx.details.contains(QStringLiteral("pairState=succeeded")), qPrintable(tx.details));
        const StatsDigest rx = summarizeRtcStats(receivedLater, false, memory);
        QCOMPARE(rx.summary.value(QStringLiteral("size")).toString(), QStringLiteral("1280x720"));
        QCOMPARE(rx.summary.value(QStringLiteral("codec")).toString().toLower(), codecMimeType(codec).mid(6));

        // The preview's sender parameters reach the scaler: a 640 x 360 preview of the 1280 x 720 camera.
        NativeCameraProfile profile;
        profile.width = 1280;
        profile.height = 720;
        applySenderParameters(*pair.sender, profile, 15, 640, 360);
        // 1280 / 640 and 720 / 360 both give 2.0, so one factor fits both dimensions.
        QCOMPARE(pair.sender->parameters().encodings[0].scaleResolutionDownBy, std::optional<double>(2.0));
        QCOMPARE(pair.sender->parameters().encodings[0].maxBitrate, std::optional<int>(3000000));
        // Frames already under way still have the old size, so the new width is waited for.
        QVERIFY(QTest::qWaitFor([&] { return pair.renderer.videoWidth() == 640; }, 60000));
        QCOMPARE(pair.renderer.videoHeight(), 360);

        pair.close();
        QCOMPARE(pair.capture->connectionState(), PeerConnectionState::closed);
        // The stream goes last, after the connections that used its track are closed.
        awaitTask(stream->dispose());
    }

    // A camera's frames carry the running times of the camera's own pipeline, which may lie far ahead of
    // the peer connection's (the camera ran long before the session): the sender still sends them as they
    // come instead of holding each until its time there.
    void framesTimedByAnotherPipelineFlow() {
        SKIP_WITHOUT_VETH_PAIR(skipReason);
        auto track = std::make_shared<VideoTrack>(QStringLiteral("ahead"));
        // With sync=false the sink hands frames on at once; with drop=true it discards old ones
        // when the callback lags, so the live source is not held up.
        GstElement *source = gst_parse_launch("videotestsrc is-live=true ! "
                                              "video/x-raw,format=I420,width=640,height=360,framerate=30/1 ! "
                                              "appsink name=out sync=false max-buffers=2 drop=true",
                                              nullptr);
        QVERIFY(source);
        GstRef<GstElement> out(gst_bin_get_by_name(GST_BIN(source), "out"));
        GstAppSinkCallbacks callbacks{};
        // Runs on the pipeline's streaming thread, not on the test's thread.
        callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
            SampleRef sample(gst_app_sink_pull_sample(appsink));
            // The pulled buffer may be shared, so the timestamp is changed on a copy. A frame at 1
            // s becomes one at 3601 s; a sender that waited for that time would hold it for an
            // hour.
            GstBuffer *ahead = gst_buffer_copy(gst_sample_get_buffer(sample.get()));
            GST_BUFFER_PTS(ahead) += 3600 * GST_SECOND;
            SampleRef shifted(gst_sample_new(ahead, gst_sample_get_caps(sample.get()), nullptr, nullptr));
            // The new sample has its own reference to the buffer, so the one from the copy is
            // given back here.
            gst_buffer_unref(ahead);
            static_cast<VideoTrack *>(data)->pushFrame(shifted.get());
            return GST_FLOW_OK;
        };
        // The sink copies the callback struct but gets a bare pointer to the track, so the track
        // must outlive the running pipeline.
        gst_app_sink_set_callbacks(GST_APP_SINK(out.get()), &callbacks, track.get(), nullptr);
        gst_element_set_state(source, GST_STATE_PLAYING);
        PreviewPair pair;
        awaitTask(pair.connect(track, WebcamPreviewCodec::h264));
        // Kept in a variable because a failing QVERIFY returns at once, which would leave the
        // pipeline pushing into a destroyed track. The check comes after the teardown.
        const bool rendered = QTest::qWaitFor([&] { return pair.renderer.framesRendered() >= 10; }, 60000);
        gst_element_set_state(source, GST_STATE_NULL);
        gst_object_unref(source);
        pair.close();
        QVERIFY(rendered);
    }

    // A remote offer with hundreds of unbundled text sections, under the body limit, made the engine open
    // a transport with its sockets and threads for each (400 sections: 800 descriptors, 1,200 threads).
    // The reader's offer check refuses it, and so does the engine before webrtcbin reads it; the
    // connection still takes the real offer.
    void offerWithExtraSectionsIsRefused() {
        SKIP_WITHOUT_VETH_PAIR(skipReason);
        auto controller = createWebcamPeerConnection();
        auto transceiver = controller->addTransceiver(TransceiverDirection::recvonly);
        setReceiveCodecPreferences(*transceiver, {1280, 720, WebcamPreviewCodec::vp8, WebcamFrameRate::auto_},
                                   false);
        const SessionDescription offer = awaitTask(controller->createOffer());
        SessionDescription attack = offer;
        // Without the BUNDLE line the sections no longer share one transport. The pattern stops at
        // the carriage return, so exactly that line goes.
        attack.sdp.remove(QRegularExpression(QStringLiteral("a=group:BUNDLE[^\\r]*\\r\\n")));
        const QString credentials = sdpCredentialLines(offer.sdp);
        // Gives sections with the mids t0 to t399. arg() applies to the last literal alone, so a
        // percent sign in the credentials is never taken for a placeholder.
        for (int i = 0; i < 400; ++i)
            attack.sdp += QStringLiteral("m=text 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n") +
                          credentials +
                          QStringLiteral("a=mid:t%1\r\na=sendrecv\r\na=rtpmap:96 t140/1000\r\n").arg(i);
        // Text over the limit is refused with the same message, so this makes sure that the
        // sections are the cause.
        QVERIFY(attack.sdp.toUtf8().size() < maxSdpBytes);

        // Returns the message of a FormatError, or an empty string when the step succeeds. Any
        // other exception passes through and fails the test.
        const auto refusal = [](const auto &step) {
            try {
                step();
            } catch (const FormatError &error) {
                return error.message();
            }
            return QString();
        };
        QCOMPARE(refusal([&] { validateSdp(attack.sdp, true); }), QStringLiteral("Invalid SDP"));

        auto capture = createWebcamPeerConnection();
        // Counted after the connection is created, so its own descriptors and threads are part of
        // the baseline. The margin of 10 allows for unrelated changes and is far below one
        // transport per section.
        const qsizetype descriptors = entryCount(QStringLiteral("/proc/self/fd"));
        const qsizetype threads = entryCount(QStringLiteral("/proc/self/task"));
        QCOMPARE(refusal([&] { awaitTask(capture->setRemoteDescription(attack)); }),
                 QStringLiteral("Invalid SDP"));
        // A refused offer must leave no trace, or the real offer below would meet a connection in
        // the wrong state.
        QVERIFY(!capture->remoteDescription());
        QVERIFY(entryCount(QStringLiteral("/proc/self/fd")) < descriptors + 10);
        QVERIFY(entryCount(QStringLiteral("/proc/self/task")) < threads + 10);

        awaitTask(capture->setRemoteDescription(offer));
        QCOMPARE(capture->remoteDescription()->sdp, offer.sdp);
        awaitTask(capture->close());
        awaitTask(controller->close());
    }

    // Where no veth pair can be made (here: no "ip" to run), a test that needs one skips; when the test
    // command requires veth pairs it fails instead, since CTest would count the skip as a pass.
    void missingVethPair_data() {
        QTest::addColumn<bool>("required");
        QTest::newRow("required") << true;
        QTest::newRow("not required") << false;
    }
    // Runs this executable again with PATH set to an empty directory, so that no tool is found
    // there, and judges the child by exit code and output.
    void missingVethPair() {
        QFETCH(bool, required);
        const QTemporaryDir noTools;
        // Starts from the parent's environment so that the rest of the child's setup is unchanged.
        // The variable is removed explicitly in the other case, as the parent may have been
        // started with it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), noTools.path());
        if (required)
            environment.insert(QString::fromLatin1(vethRequiredVariable), QStringLiteral("1"));
        else
            environment.remove(QString::fromLatin1(vethRequiredVariable));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Naming one test function keeps the child from running this test again and starting
        // children of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("offerWithExtraSectionsIsRefused")});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // The exit code means something only after a normal exit, so this is checked first. QTest
        // returns the number of failures: a skip gives 0, a failure something else.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2((child.exitCode() != 0) == required, qPrintable(output));
        QVERIFY2(output.contains(
                     required ? QStringLiteral("FAIL!  : TestMediaPreview::offerWithExtraSectionsIsRefused")
                              : QStringLiteral("SKIP   : TestMediaPreview::offerWithExtraSectionsIsRefused")),
                 qPrintable(output));
    }
};

MEDIA_TEST_MAIN(TestMediaPreview)
#include "tst_media_preview.moc"
