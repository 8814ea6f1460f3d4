/*
 * Drives a webcam session from the controller's end against a real capture server. A session
 * begins with makeRequest, which builds a connection and its offer, goes on with create, which
 * posts the offer, and is completed by applyAnswer, which sets the answer and exchanges ICE
 * candidates. The capture device's pushes arrive on the routes of registerRoutes, are checked
 * against the pair id and the current token, and are kept in lists for the tests to read.
 * CaptureHarness pairs and starts the two sides, and NativeCallHold stops one native capture call
 * midway so that a test can act while it is pending.
 */
#pragma once

// A capture device and a test controller in one process, inside the media tests' private network: the
// capture device is the app's own container with its HTTPS server and webcam routes; the controller is a
// second identity with the project's peer client, a small server for the capture device's pushes, and a
// receive-only peer connection that renders the preview.
#include "media_test_support.h"
#include "support/await_task.h"
#include "support/test_container.h"

#include "core/app_container.h"
#include "core/completer.h"
#include "core/model/favorite_device.h"
#include "core/model/record_entry.h"
#include "core/secure_random.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/json_reply.h"
#include "net/http/router.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "webcam/media/codec_negotiation.h"
#include "webcam/media/media_engine.h"
#include "webcam/media/peer_connection.h"
#include "webcam/media/video_renderer.h"
#include "webcam/protocol/ice_records.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/protocol/session_setup_records.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QTemporaryDir>
#include <QVideoSink>

namespace capture_test {

inline constexpr quint16 capturePort = 41291;
inline constexpr quint16 controllerPort = 41292;
// Both sides are reached at this one loopback address and told apart by port: the controller sends
// to capturePort, and the stored pairing directs the pushes to controllerPort.
inline const QString captureHost = QStringLiteral("127.0.0.2");

// The hash of the container's own certificate, by which the other side recognises it: it goes into
// the pairing record and is the fingerprint the controller expects when it connects.
inline QString fingerprintOf(AppContainer &container) {
    return container.get<SecurityContextNotifier>().state().certificateHash;
}

// A slow camera: the first native capture call of one method (an opening's attach, a detach) waits until
// the test releases it.
class NativeCallHold {
public:
    // The gate captures this object, and the engine is held by reference, so the engine must
    // outlive the hold.
    NativeCallHold(MediaEngine &engine, QString method) : engine_(engine), method_(std::move(method)) {
        engine_.setNativeCallGate([this](QString called) {
            // held_ stays true after the release, so only the first matching call ever waits. With
            // two detach calls, the first stops here and the second passes straight through.
            if (held_ || called != method_)
                return passThrough();
            held_ = true;
            return waitFor(released_);
        });
    }
    // A call still waiting is let go first, so that it does not hang for good; then the gate is
    // removed, since it points to this object.
    ~NativeCallHold() {
        release();
        engine_.setNativeCallGate({});
    }
    // A copy would leave the engine's gate pointing at the first object while the second one's
    // destructor removes it.
    NativeCallHold(const NativeCallHold &) = delete;
    NativeCallHold &operator=(const NativeCallHold &) = delete;

    bool held() const { return held_; }
    void release() { released_.complete(); }

private:
    static QCoro::Task<> passThrough() { co_return; }
    // Takes the completer by value: the copy lives in the coroutine's frame and is completed
    // through released_, so the waiting call does not need the hold once it resumes.
    static QCoro::Task<> waitFor(Completer<> released) { co_await released; }

    MediaEngine &engine_;
    QString method_;
    Completer<> released_;
    bool held_ = false;
};

// One side's container over its own temporary directory.
struct Side {
    // Declared before the container, so the directory exists when the container is made and is
    // deleted only after the container is gone.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container = makeTestContainer(dir);
};

// body stays at its default value when the response is not JSON; raw holds the bytes as received
// in either case.
struct Reply {
    int status = 0;
    Json body;
    QByteArray raw;
};

// The test controller: talks to the capture device as a paired controller does.
class TestController : public QObject {
public:
    TestController(AppContainer &own, QString captureFingerprint, QString pairIdAtCapture, QString pairIdHere)
        : own_(own), captureFingerprint_(std::move(captureFingerprint)),
          pairIdAtCapture_(std::move(pairIdAtCapture)), pairIdHere_(std::move(pairIdHere)) {
        renderer.setVideoSink(&sink);
    }

    // The pushes the capture device sent, as read by the strict reader.
    QList<WebcamSessionStateDto> pushes;
    QList<IceCandidateDto> captureCandidates;
    // The certificate the capture device presented on its pushes.
    QStringList pushFingerprints;
    std::shared_ptr<PeerConnection> connection;
    VideoRenderer renderer;
    QVideoSink sink;
    // Decides what happens to a candidate in both directions: while false, candidates are only
    // collected; once true, the capture device's go straight to the connection and our own are
    // posted one by one.
    bool answerApplied = false;
    QList<IceCandidateDto> ownCandidates;
    QString sessionId;
    QString token;

    // The handlers do not look at the session id in the path. What ties a push to the current
    // session is the bearer token that checkHeaders compares.
    void registerRoutes(Router &router) {
        const QString base = QStringLiteral("/orvane/remote/webcam/controller-sessions/<sessionId>");
        router.add("PUT", base + QStringLiteral("/state"),
                   [this](HttpRequest &request) -> QCoro::Task<HttpResponse> {
                       const auto body = co_await readBodyLimited(request);
                       // Recorded before the headers are checked, so this list can be longer than
                       // pushes when a push carried a wrong pair id or token.
                       pushFingerprints << request.clientCertificateFingerprint;
                       if (body && checkHeaders(request))
                           pushes << parseSessionState(decodeProtocolJson(*body));
                       // A push with wrong headers or without a readable body also gets 200; a
                       // test notices it by its absence from pushes.
                       co_return jsonReply(200, std::nullopt, std::nullopt, Json::object(), true);
                   });
        router.post(base + QStringLiteral("/candidates"),
                    [this](HttpRequest &request) -> QCoro::Task<HttpResponse> {
                        const auto body = co_await readBodyLimited(request);
                        if (body && checkHeaders(request)) {
                            const QList<IceCandidateDto> batch =
                                parseIceCandidateBatch(decodeProtocolJson(*body)).candidates;
                            for (const IceCandidateDto &c : batch) {
                                // Stored before answerApplied is tested, with no suspension in
                                // between, so a candidate that comes too early for the connection
                                // is left for applyAnswer to add.
                                captureCandidates << c;
                                const IceCandidate engine = toEngine(c);
                                if (answerApplied)
                                    co_await connection->addCandidate(engine);
                            }
                        }
                        co_return jsonReply(200, std::nullopt, std::nullopt, Json::object(), true);
                    });
    }

    // The pair id must be the one this controller gave the capture device, not the one it sends
    // itself, and the token must be that of the latest create call.
    bool checkHeaders(const HttpRequest &request) const {
        return QString::fromUtf8(request.header("x-webcam-pair-id")) == pairIdHere_ &&
               QString::fromUtf8(request.header("authorization")) == QStringLiteral("Bearer ") + token;
    }

    static IceCandidate toEngine(const IceCandidateDto &c) {
        return IceCandidate{c.candidate, c.sdpMid,
                            c.sdpMLineIndex ? std::optional<int>(int(*c.sdpMLineIndex)) : std::nullopt};
    }

    // Creating a session passes no bearer, because its token travels in the request body; later
    // requests for that session pass the token.
    PeerHeaders pairedHeaders(const std::optional<QString> &bearer = std::nullopt) const {
        return peerRequestHeaders(pairIdAtCapture_, bearer, fingerprintOf(own_));
    }

    // The arguments are taken by value because the coroutine suspends during the request and the
    // caller's temporaries may be gone by then. A given client must stay alive until the reply;
    // null selects the controller's own long client.
    QCoro::Task<Reply> send(QByteArray method, QString path, QByteArray body, PeerHeaders headers,
                            PeerHttpClient *client = nullptr) {
        PeerRequest request;
        request.method = method;
        request.url = peerUrl(path, captureHost, capturePort);
        request.headers = headers;
        // A request without a body, such as the DELETE of a session, carries no content type.
        if (!body.isEmpty())
            request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        request.body = body;
        request.expectedFingerprint = captureFingerprint_;
        PeerHttpClient &through = client ? *client : own_.get<PeerHttpClients>().longClient();
        const PeerResponse response = co_await through.send(request);
        Reply reply{response.status, Json(), response.body};
        // Error replies need not be JSON, so a parse failure is swallowed and the caller still
        // gets the status and the raw bytes.
        try {
            reply.body = Json::parse(response.body.toStdString());
        } catch (...) {
        }
        co_return reply;
    }

    // A receive-only peer connection and its offer for a new session; the capture device's candidates are
    // added once its answer is applied.
    QCoro::Task<CreateSessionRequestDto> makeRequest(WebcamPreviewCodec offered, WebcamPreviewCodec asked) {
        // offered sets the codec preferences of the SDP offer, asked the codec named in the
        // request. Passing different values lets a test ask for a codec other than the one its
        // offer prefers.
        connection = createWebcamPeerConnection();
        // Cleared before the offer is made, so that candidates of an earlier session are not mixed
        // with those of this one.
        answerApplied = false;
        captureCandidates.clear();
        ownCandidates.clear();
        QObject::connect(connection.get(), &PeerConnection::track, &renderer,
                         [this](const std::shared_ptr<VideoTrack> &remote) { renderer.setSource(remote); });
        QObject::connect(
            connection.get(), &PeerConnection::iceCandidate, this, [this](const IceCandidate &c) {
                // Only host candidates are used, which suffice inside the private network; one
                // with " typ srflx", for example, is dropped.
                if (!c.candidate.contains(QStringLiteral(" typ host")))
                    return;
                const IceCandidateDto dto{c.candidate, c.sdpMid,
                                          c.sdpMLineIndex ? std::optional<qint64>(*c.sdpMLineIndex)
                                                          : std::nullopt};
                ownCandidates << dto;
                // Before the answer is applied the candidate just waits in ownCandidates for the
                // batch that sendOwnCandidates posts.
                if (answerApplied)
                    detachTask(postOne(dto), Logger(QStringLiteral("Test")), QStringLiteral("candidate"));
            });
        // The transceiver and its codec preferences have to be in place before createOffer, which
        // writes the video section from them.
        auto transceiver = connection->addTransceiver(TransceiverDirection::recvonly);
        setReceiveCodecPreferences(*transceiver,
                                   PreviewRequestDto{1280, 720, offered, WebcamFrameRate::auto_}, false);
        const QVariantMap options{{QStringLiteral("offerToReceiveAudio"), false},
                                  {QStringLiteral("offerToReceiveVideo"), true}};
        const SessionDescription offer = co_await connection->createOffer(options);
        // Setting the local description starts the gathering of candidates, so the signal handlers
        // above are connected first. The request does not wait for the gathering: the candidates
        // follow in posts of their own.
        co_await connection->setLocalDescription(offer);
        CreateSessionRequestDto request;
        request.sessionId = newArtifactId();
        request.sessionToken = newToken();
        request.transferLeaseToken = newToken();
        // Tells the capture device which port to send its pushes to.
        request.controllerPort = controllerPort;
        request.offerSdp = offer.sdp;
        request.preferredPreview = PreviewRequestDto{1280, 720, asked, WebcamFrameRate::auto_};
        co_return request;
    }

    QCoro::Task<Reply> create(CreateSessionRequestDto request) {
        // Id and token are set before the request leaves, because a push can arrive ahead of the
        // reply. They change even if the request is refused, and pushes of an earlier session then
        // no longer pass checkHeaders.
        sessionId = request.sessionId;
        token = request.sessionToken;
        const QByteArray body = encodeProtocolJson(encodeCreateSessionRequest(request));
        const QByteArray method = "POST";
        const QString path = QStringLiteral("/orvane/remote/webcam/sessions");
        const PeerHeaders headers = pairedHeaders();
        co_return co_await send(method, path, body, headers);
    }

    // Applies the answer, adds the capture device's candidates and trickles our own.
    QCoro::Task<> applyAnswer(QString answerSdp) {
        const SessionDescription answer{QStringLiteral("answer"), answerSdp};
        co_await connection->setRemoteDescription(answer);
        // The remote description must be set before candidates can be added. No suspension lies
        // between this line and the copy below, so each candidate is either in the copy or finds
        // the flag set, and none is lost or added twice. With three arrived so far, the loop adds
        // those three, and a fourth coming in meanwhile is added by the route handler.
        answerApplied = true;
        // Candidates keep arriving while these are added.
        const QList<IceCandidateDto> arrived = captureCandidates;
        for (const IceCandidateDto &c : arrived) {
            const IceCandidate engine = toEngine(c);
            co_await connection->addCandidate(engine);
        }
        co_await sendOwnCandidates();
    }

    QCoro::Task<> sendOwnCandidates() {
        // mid stops at the end of a shorter list, so the batch holds what was gathered, up to
        // maxIceBatch, and nothing is posted when the list is empty.
        const QList<IceCandidateDto> own = ownCandidates.mid(0, maxIceBatch);
        if (!own.isEmpty())
            co_await postCandidates(own);
    }

    // Takes the candidate by value, since the detached task goes on after the signal handler that
    // started it has returned.
    QCoro::Task<> postOne(IceCandidateDto candidate) {
        QList<IceCandidateDto> single{candidate};
        co_await postCandidates(single);
    }

    // Uses the id and token that create stored, so it needs a create call first. The reply is
    // returned for tests that check how a batch is answered.
    QCoro::Task<Reply> postCandidates(QList<IceCandidateDto> candidates) {
        const QString path = sessionPath(sessionId) + QStringLiteral("/candidates");
        const QByteArray body = encodeProtocolJson(encodeIceCandidateBatch(IceCandidateBatchDto{candidates}));
        const PeerHeaders headers = pairedHeaders(token);
        const QByteArray method = "POST";
        co_return co_await send(method, path, body, headers);
    }

private:
    AppContainer &own_;
    QString captureFingerprint_;
    QString pairIdAtCapture_;
    QString pairIdHere_;
};

// The paired pair of devices, started: the capture device on capturePort, the controller's push server on
// controllerPort, and a third identity that is paired with nobody.
struct CaptureHarness {
    std::unique_ptr<Side> capture = std::make_unique<Side>();
    std::unique_ptr<Side> controllerSide = std::make_unique<Side>();
    std::unique_ptr<Side> stranger = std::make_unique<Side>();
    std::unique_ptr<TestController> controller;
    // Both fingerprints are read from the containers during initialisation, so these members must
    // stay below the sides they come from.
    QString captureFp = fingerprintOf(*capture->container);
    QString controllerFp = fingerprintOf(*controllerSide->container);
    QString idAtCapture = newArtifactId(); // the capture device's id for the controller: its x-webcam-pair-id
    // Counts the quick scans the session code asks for; start puts this counter in place of the
    // real scan.
    int scans = 0;

    WebcamSessionCoordinator &sessions() { return capture->container->get<WebcamSessionCoordinator>(); }
    WebcamRoutes &routes() { return capture->container->get<WebcamRoutes>(); }

    // False when a server did not start.
    bool start() {
        AppContainer &device = *capture->container;
        AppContainer &phone = *controllerSide->container;
        const QString idAtController = newArtifactId();
        FavoriteDevice paired;
        paired.id = idAtCapture;
        paired.fingerprint = controllerFp;
        paired.ip = captureHost;
        paired.port = controllerPort;
        paired.alias = QStringLiteral("Phone");
        paired.deviceType = DeviceType::android;
        paired.pairId = idAtController;
        // Only the capture device gets a pairing record. The controller's container has none, as
        // TestController compares the pair id itself.
        awaitTask(device.get<FavoriteDevicesNotifier>().addOrReplaceFavorite(paired));
        controller = std::make_unique<TestController>(phone, captureFp, idAtCapture, idAtController);
        for (AppContainer *c : {&device, &phone})
            awaitTask(c->get<SettingsNotifier>().setMdnsScan(false));
        installWebcamRoutes(device);
        sessions().setQuickScan([this] { ++scans; });
        // Called with the router of the controller's server; the controller must already exist, as
        // its handlers are bound to it.
        phone.get<ServerNotifier>().extensions().registerControllerSessionRoutes = [this](Router &router) {
            controller->registerRoutes(router);
        };
        return awaitTask(device.get<ServerNotifier>().startServer(QStringLiteral("Desk"), capturePort)) &&
               awaitTask(phone.get<ServerNotifier>().startServer(QStringLiteral("Phone"), controllerPort));
    }

    // The struct has no destructor that does this, so a test calls it before dropping a started
    // harness. The controller goes after the servers because their push handlers use it.
    void stop() {
        if (sessions().incoming())
            awaitTask(
                sessions().endIncomingSession(false, QStringLiteral("app-termination"), std::nullopt, false));
        awaitTask(capture->container->get<ServerNotifier>().stopServer());
        awaitTask(controllerSide->container->get<ServerNotifier>().stopServer());
        controller.reset();
    }

    // Fresh buckets of the app's own limits.
    void resetLimits() {
        // Each limiter is replaced by a new one of the same capacity, so requests of earlier tests
        // no longer count while the limits themselves stay as the app set them.
        for (RateLimiter *limiter :
             {&routes().preflightLimiter, &routes().createSessionLimiter, &routes().candidatesLimiter,
              &routes().sessionStateLimiter, &routes().commandsLimiter})
            *limiter = RateLimiter(limiter->capacity());
    }

    // The id and token are parameters rather than the controller's current ones, so a test can
    // also try a foreign session or a wrong token.
    Reply deleteSession(const QString &id, const QString &token) {
        return awaitTask(controller->send("DELETE", sessionPath(id), {}, controller->pairedHeaders(token)));
    }
};

// Brings up the private network's ICE interface and starts a harness over the given synthetic cameras
// (comma-separated). Empty on success; else why the tests cannot run, with harness left empty when a server
// did not start.
inline QString startCaptureHarness(std::unique_ptr<CaptureHarness> &harness, const char *cameras) {
    // The reason is passed on before harness is touched, so whatever it held stays as it was.
    const QString skip = media_test::setUpIceInterface();
    if (!skip.isEmpty())
        return skip;
    // Set before the harness creates its containers, so that the camera list is in the environment
    // when their media code looks for it.
    qputenv("LUMIVEX_SYNTHETIC_CAMERAS", cameras);
    harness = std::make_unique<CaptureHarness>();
    // A failed start also returns an empty string, so the caller has to check harness as well:
    // text means skip, while no text and no harness means the servers failed.
    if (!harness->start())
        harness.reset();
    return QString();
}

} // namespace capture_test
