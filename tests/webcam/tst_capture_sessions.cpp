// The capture side of webcam sessions against a running device: routes, the coordinator's rules, opening
// and ending, with a test controller over real HTTPS and WebRTC in a private network.
#include "capture_session_fixture.h"

#include "core/keep_awake.h"
#include "core/settings_notifier.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/security_context.h"
#include "records/artifact_transfer_service.h"
#include "support/fake_peer_server.h"
#include "webcam/protocol/webcam_protocol_error.h"
#include "webcam/session/session_phase_rules.h"

#include <QGuiApplication>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

using namespace capture_test;
using namespace std::chrono_literals;

// QTest::addColumn and QFETCH look a column's type up in Qt's meta type system. Both enums serve
// as column types in the data functions below, so they are declared to it here.
Q_DECLARE_METATYPE(WebcamSessionPhase)
Q_DECLARE_METATYPE(WebcamRecordingState)

namespace {

// Looks the name up by the enum's numeric value, so it relies on EnumNames listing the names in
// declaration order, starting at zero and without gaps. phaseMoves compares the result with the
// names spelled out in its rows.
QString phaseName(WebcamSessionPhase phase) {
    return QString::fromLatin1(EnumNames<WebcamSessionPhase>::names[size_t(phase)]);
}

// The keys come back in the order the object iterates them. The list that sessionFromCreateToEnd
// expects is not alphabetical, so its comparison checks the order of the reply's keys as well as
// their presence.
QStringList keysOf(const Json &object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// A body without "code" gives an empty string. That is why the success rows in
// sessionRoutesAuthenticateEachPart can carry an empty code and use the same comparison as the
// refusals.
QString codeOf(const Reply &reply) {
    return QString::fromStdString(reply.body.value("code", std::string()));
}

// Host candidates at addresses nobody answers, numbered from first.
QByteArray candidateBatch(int count, int first) {
    IceCandidateBatchDto batch;
    for (int i = first; i < first + count; ++i)
        batch.candidates.append(
            IceCandidateDto{QStringLiteral("candidate:%1 1 udp 2130706431 10.9.%2.%3 5000 typ host")
                                .arg(i)
                                .arg(i / 250)
                                .arg(i % 250 + 1),
                            QStringLiteral("video0"), 0});
    return encodeProtocolJson(encodeIceCandidateBatch(batch));
}

// A request body handed over whole, once the test opens its gate (at once without one).
class GatedBody : public HttpBody {
public:
    // The gate is taken by value. candidatesForReplacedSession completes its own copy later and
    // expects this body to wake, so the two copies have to stand for one and the same completion.
    GatedBody(QByteArray bytes, std::optional<Completer<>> gate) : bytes_(std::move(bytes)), gate_(gate) {}
    QCoro::Task<std::optional<QByteArray>> read(qint64) override {
        // The wait comes before done_ is looked at or set, so a held body reports 0 bytes read
        // until the gate opens. The local copy lives in the coroutine's frame for as long as the
        // wait lasts.
        if (gate_) {
            const Completer<> gate = *gate_;
            co_await gate;
        }
        // The first read returns the whole body, whatever size the caller asked for, and later
        // reads return nullopt as the end of the body. A test can therefore not use this class to
        // deliver a body in pieces.
        if (done_)
            co_return std::nullopt;
        done_ = true;
        // bytes_ is copied out and not moved, because bytesRead still needs its size afterwards.
        co_return bytes_;
    }
    qint64 bytesRead() const override { return done_ ? bytes_.size() : 0; }

private:
    QByteArray bytes_;
    std::optional<Completer<>> gate_;
    bool done_ = false;
};

// A candidates request as the server hands it to the route: from the paired controller's connection.
std::unique_ptr<HttpRequest> candidatesRequest(const TestController &controller, const QString &controllerFp,
                                               const QString &sessionId, const QString &token,
                                               QByteArray body, std::optional<Completer<>> gate = {}) {
    auto request = std::make_unique<HttpRequest>();
    request->method = "POST";
    request->path = sessionPath(sessionId) + QStringLiteral("/candidates");
    // HTTP header names are case-insensitive. This request is built by hand, without a server
    // having parsed it, so the names are brought to one spelling here.
    for (const auto &[name, value] : controller.pairedHeaders(token))
        request->headers.insert(name.toLower(), value);
    // The length has to be taken before the body is moved into GatedBody below; afterwards it
    // would no longer describe the payload.
    request->contentLength = body.size();
    request->clientAddress = QStringLiteral("127.0.0.1");
    // There is no TLS handshake on this path. The fingerprint that would come from the client's
    // certificate is filled in directly, and passing another one would make the caller a different
    // device.
    request->clientCertificateFingerprint = controllerFp;
    request->body = std::make_shared<GatedBody>(std::move(body), gate);
    return request;
}

// A controller with the paired certificate that takes every request and never answers.
struct SilentController {
    // The server takes its identity from the controller's own container, so the capture device
    // meets the certificate it is paired with and does send its requests. Listening on any address
    // lets it be reached at the controller's address, with just the port changed.
    explicit SilentController(AppContainer &controller)
        : server(controller.get<SecurityContextNotifier>().state(), silence, QHostAddress::Any) {
        // The lambda writes to this object, and server is a member of it, so the connection ends
        // together with the counter. Tests compare closed with server.connections to see that all
        // connections taken so far have gone.
        QObject::connect(&server, &FakePeerServer::connectionClosed, [this] { ++closed; });
    }
    static FakePeerServer::Answer silence(const FakePeerServer::Request &) {
        return FakePeerServer::Answer{FakePeerServer::Action::Silent, {}};
    }
    FakePeerServer server;
    int closed = 0;
};

// For replies taken straight from a route handler, where the body is still text. It must be valid
// JSON, since parsing comes before the lookup.
QString codeOf(const HttpResponse &response) {
    return QString::fromStdString(Json::parse(response.body.toStdString()).value("code", std::string()));
}

} // namespace

// One capture device runs for all tests of this class, so each test depends on the previous one
// having left no session; init checks that and cleanup enforces it. Tests act mostly as the
// controller over HTTPS, through controller_, and then look directly into the coordinator and the
// other services of the device, which live in this process. Where timing matters they call the
// coordinator or a route handler themselves, and they fire the session's timers early.
class TestCaptureSessions : public QObject {
    Q_OBJECT

    QString skip_;
    // Owns both sides of the test. controller_ points into it and is valid only while it lives.
    std::unique_ptr<CaptureHarness> harness_;
    // Shorthands into the harness.
    TestController *controller_ = nullptr;
    // The fingerprints and the pair id are copied from the harness once it has started, and the
    // tests build request headers from them.
    QString captureFp_;
    QString controllerFp_;
    // The id under which the capture device knows the controller. It travels in the
    // x-webcam-pair-id header and finds the controller among the device's favourites. It counts as
    // a secret for the network log, as sessionFromCreateToEnd checks.
    QString idAtCapture_;

    // The coordinator of the running device itself, not a copy: changes made through it act on the
    // live session.
    WebcamSessionCoordinator &sessions() { return harness_->sessions(); }
    AppContainer &device() { return *harness_->capture->container; }
    ArtifactTransferService &transfers() { return device().get<ArtifactTransferService>(); }
    QStringList networkLog() {
        QStringList lines;
        for (const LogEntry &entry : device().get<NetworkLogNotifier>().state())
            lines << entry.log;
        return lines;
    }
    // The device holds this reason while a session exists: it is there after a successful create
    // and gone after the end or a refused create. Tests use it to see that a refusal did not leave
    // the device kept awake.
    bool liveReasonHeld() {
        return device().get<KeepAwake>().reasons().contains(QStringLiteral("webcam-live"));
    }

    // A created session with the answer applied and video arriving at the controller.
    CreateSessionResponseDto openPreviewingSession() {
        // This returns once the answer is applied and does not itself wait for the previewing
        // phase, so both callers poll for that phase before they rely on it.
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        const Reply reply = awaitTask(controller_->create(request));
        // QCOMPARE leaves the function with a bare return, which does not fit one that returns a
        // value. A failed create is printed instead, and the caller's own checks then fail with
        // this line as the explanation.
        if (reply.status != 201)
            qWarning() << "create answered" << reply.status << reply.raw;
        const CreateSessionResponseDto response = parseCreateSessionResponse(reply.body);
        awaitTask(controller_->applyAnswer(response.answerSdp));
        return response;
    }

    Reply deleteSession(const QString &id, const QString &token) {
        return harness_->deleteSession(id, token);
    }

    // A create like this one under a new id is refused 409 "webcam-busy", and the preflight says busy.
    void expectBusy(const CreateSessionRequestDto &like) {
        // The new id matters: the refusal must come from the device being busy and not from a
        // repeated session id.
        CreateSessionRequestDto second = like;
        second.sessionId = newArtifactId();
        const Reply busy = awaitTask(controller_->send(
            "POST", QStringLiteral("/orvane/remote/webcam/sessions"),
            encodeProtocolJson(encodeCreateSessionRequest(second)), controller_->pairedHeaders()));
        // A failed QCOMPARE leaves just this helper, not the test that called it. Callers have to
        // look at QTest::currentTestFailed() afterwards, or they would carry on with a broken
        // state.
        QCOMPARE(busy.status, 409);
        QCOMPARE(codeOf(busy), QStringLiteral("webcam-busy"));
        const Reply preflight = awaitTask(controller_->send(
            "GET", QStringLiteral("/orvane/remote/webcam/preflight"), {}, controller_->pairedHeaders()));
        QCOMPARE(preflight.status, 200);
        // The default is the opposite of the expected value, so a reply without the field fails as
        // well.
        QCOMPARE(preflight.body.value("busy", false), true);
    }

    // A created session whose controller address leads to server.
    CreateSessionRequestDto createPushingTo(const FakePeerServer &server) {
        auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        // The port alone is replaced, and it has to be done before the create, which is when the
        // device learns where to send its pushes. The address stays the controller's, so the
        // server must listen there too; both kinds used here listen on any address.
        request.controllerPort = server.port();
        const Reply created = awaitTask(controller_->create(request));
        if (created.status != 201)
            qWarning() << "create answered" << created.status << created.raw;
        return request;
    }

private Q_SLOTS:
    void initTestCase() {
        skip_ = media_test::setUpIceInterface();
        SKIP_WITHOUT_VETH_PAIR(skip_);
        // This is set before the harness exists, so the device finds both cameras whenever it
        // first lists them. The order counts: sessionFromCreateToEnd expects the first name to be
        // the first camera and the selected one.
        qputenv("LUMIVEX_SYNTHETIC_CAMERAS", "Front Camera,Back Camera");
        harness_ = std::make_unique<CaptureHarness>();
        QVERIFY(harness_->start());
        // A borrowed pointer: harness_ keeps the ownership, and the pointer is taken after start()
        // has succeeded.
        controller_ = harness_->controller.get();
        captureFp_ = harness_->captureFp;
        controllerFp_ = harness_->controllerFp;
        idAtCapture_ = harness_->idAtCapture;
    }

    void cleanupTestCase() {
        // The harness is missing when initTestCase was skipped for want of the network interface,
        // and this slot still runs then.
        if (harness_)
            harness_->stop();
    }

    // Every test starts with fresh buckets of the app's own limits and no session.
    void init() {
        // The buckets are shared by all tests, and rateLimits empties some of them on purpose.
        // Without a refill the tests after it would get 429 where they expect other answers.
        harness_->resetLimits();
        // Assigning an empty value brings back the defaults. controllerRequestDeadline shortens
        // one limit to a second, and without this line that would carry over to later tests.
        sessions().limits() = {};
        QVERIFY(!sessions().incoming());
        // Tests read pushes.last() and count final phases, so pushes from an earlier session must
        // not remain in the list.
        controller_->pushes.clear();
    }

    // This runs after a failed test too, where an early return skipped the test's own delete. It
    // ends the session through the coordinator directly, so it needs no token and no working
    // controller.
    void cleanup() {
        if (sessions().incoming())
            awaitTask(
                sessions().endIncomingSession(false, QStringLiteral("test-cleanup"), std::nullopt, false));
    }

    // Each row lists the phases that may follow "from". Before the preview flows a session may go
    // straight to failed; from previewing or reconnecting it has to pass through windingDown. The
    // two final phases have empty lists, so nothing may follow them.
    void phaseMoves_data() {
        QTest::addColumn<WebcamSessionPhase>("from");
        QTest::addColumn<QString>("allowed");
        using P = WebcamSessionPhase;
        QTest::newRow("connecting") << P::connecting << "negotiating windingDown failed";
        QTest::newRow("negotiating") << P::negotiating << "previewing windingDown failed";
        QTest::newRow("previewing") << P::previewing << "reconnecting windingDown";
        QTest::newRow("reconnecting") << P::reconnecting << "previewing windingDown";
        QTest::newRow("windingDown") << P::windingDown << "ended failed";
        QTest::newRow("ended") << P::ended << "";
        QTest::newRow("failed") << P::failed << "";
    }
    void phaseMoves() {
        QFETCH(WebcamSessionPhase, from);
        QFETCH(QString, allowed);
        // An empty row becomes an empty list, so for ended and failed all moves have to throw.
        const QStringList expected = allowed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The loop covers all phases, including "from" itself. No row lists its own name, so a
        // move to the same phase must be refused too. For connecting, three targets pass and the
        // remaining ones throw.
        for (size_t i = 0; i < EnumNames<WebcamSessionPhase>::names.size(); ++i) {
            const auto to = WebcamSessionPhase(i);
            bool passed = true;
            try {
                checkPhaseTransition(from, to);
            } catch (const WebcamProtocolError &error) {
                // The kind of refusal is checked along with the fact of it: a forbidden move is a
                // conflict with the state, which routes can pass on as 409.
                QCOMPARE(error.httpStatus(), 409);
                QCOMPARE(error.code(), QStringLiteral("invalid-session-state"));
                passed = false;
            }
            QCOMPARE(passed, expected.contains(phaseName(to)));
        }
    }

    // The states form a ring: idle, starting, recording, stopping, encoderFinalizing and idle
    // again. The one shortcut is from starting back to idle, for a recording that does not get
    // going. A running recording cannot skip stopping or encoderFinalizing.
    void recordingMoves_data() {
        QTest::addColumn<WebcamRecordingState>("from");
        QTest::addColumn<QString>("allowed");
        using R = WebcamRecordingState;
        QTest::newRow("idle") << R::idle << "starting";
        QTest::newRow("starting") << R::starting << "recording idle";
        QTest::newRow("recording") << R::recording << "stopping";
        QTest::newRow("stopping") << R::stopping << "encoderFinalizing";
        QTest::newRow("encoderFinalizing") << R::encoderFinalizing << "idle";
    }
    void recordingMoves() {
        QFETCH(WebcamRecordingState, from);
        QFETCH(QString, allowed);
        for (size_t i = 0; i < EnumNames<WebcamRecordingState>::names.size(); ++i) {
            const auto to = WebcamRecordingState(i);
            bool passed = true;
            try {
                // As with the phases, staying in the same state counts as a move and must throw,
                // since no row names its own state.
                checkRecordingTransition(from, to);
            } catch (const WebcamProtocolError &) {
                passed = false;
            }
            QCOMPARE(passed, allowed.split(QLatin1Char(' '))
                                 .contains(QString::fromLatin1(EnumNames<WebcamRecordingState>::names[i])));
        }
    }

    // The start is given in microseconds before now, and the result is in milliseconds. 2'500'999
    // µs gives 2500, cut off and not rounded. 31 minutes would be 1'860'000 ms and is held at
    // maxRecordingDurationMs. A start five seconds ahead gives 0, not a negative time. While idle
    // the start is ignored and the stored value 7 stays.
    void recordingElapsed_data() {
        QTest::addColumn<qint64>("startedAgoUs");
        QTest::addColumn<WebcamRecordingState>("recording");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("running") << qint64(2'500'999) << WebcamRecordingState::recording << qint64(2500);
        QTest::newRow("31 minutes") << qint64(31) * 60'000'000 << WebcamRecordingState::recording
                                    << maxRecordingDurationMs;
        QTest::newRow("in the future") << qint64(-5'000'000) << WebcamRecordingState::stopping << qint64(0);
        QTest::newRow("idle keeps its value") << qint64(9'000'000) << WebcamRecordingState::idle << qint64(7);
    }
    void recordingElapsed() {
        QFETCH(qint64, startedAgoUs);
        QFETCH(WebcamRecordingState, recording);
        QFETCH(qint64, expected);
        // A fixed time instead of the clock makes the expected milliseconds exact.
        const UtcTime now = UtcTime::fromMicros(1'800'000'000'000'000);
        WebcamSessionStateDto state;
        state.revision = 4;
        state.recordingState = recording;
        // The sign is turned round: a positive column value puts the start into the past, and the
        // row with -5'000'000 puts it five seconds after now.
        state.recordingStartedAt = now.addMicros(-startedAgoUs);
        state.recordingElapsedMs = 7;
        const WebcamSessionStateDto out = withRecordingElapsed(state, now);
        QCOMPARE(*out.recordingElapsedMs, expected);
        // Working out the elapsed time is not a change of state, so the revision must stay as it
        // was. A controller would otherwise see its expected revision go stale while nothing
        // happened.
        QCOMPARE(out.revision, 4);
    }

    // The state rules of the coordinator on a fresh device: nothing to change, busy only with a session.
    void coordinatorWithoutSession() {
        QVERIFY(!sessions().isBusy());
        QVERIFY(!liveReasonHeld());
        try {
            // Updating and publishing differ without a session: an update throws 404, because the
            // caller's change would be lost, while a publish further down is quietly ignored.
            // QFAIL is reached only when nothing was thrown.
            sessions().updateIncomingState([](WebcamSessionStateDto s) { return s; });
            QFAIL("an update without a session must fail");
        } catch (const WebcamProtocolError &error) {
            QCOMPARE(error.httpStatus(), 404);
            QCOMPARE(error.code(), QStringLiteral("session-not-found"));
        }
        sessions().publishIncomingState(WebcamSessionStateDto{}); // nothing happens
        QVERIFY(!sessions().incoming());
    }

    // Preflight and create need just the pairing, so a wrong caller gets "unpaired-devices". The
    // other routes belong to a session: with none present, even the paired controller gets 401 for
    // its token, and DELETE gets 404. The "limit" and "beyond" rows lie one byte apart: the first
    // body is read and refused for its content, the second is refused for its size.
    void routeErrors_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("route");  // preflight, sessions, candidates, session, commands
        QTest::addColumn<QString>("caller"); // unpaired, stranger, paired, badToken
        QTest::addColumn<QString>("body");   // kind of body
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("preflight unpaired") << QByteArray("GET") << "preflight"
                                            << "unpaired"
                                            << "" << 401 << "unpaired-devices";
        QTest::newRow("preflight with another certificate") << QByteArray("GET") << "preflight"
                                                            << "stranger"
                                                            << "" << 401 << "unpaired-devices";
        QTest::newRow("create unpaired") << QByteArray("POST") << "sessions"
                                         << "unpaired"
                                         << "offer" << 401 << "unpaired-devices";
        QTest::newRow("create with another certificate") << QByteArray("POST") << "sessions"
                                                         << "stranger"
                                                         << "offer" << 401 << "unpaired-devices";
        QTest::newRow("create body at its limit is read") << QByteArray("POST") << "sessions"
                                                          << "paired"
                                                          << "limit" << 400 << "invalid-session-state";
        QTest::newRow("create body beyond its limit") << QByteArray("POST") << "sessions"
                                                      << "paired"
                                                      << "beyond" << 413 << "invalid-session-state";
        QTest::newRow("create body not JSON") << QByteArray("POST") << "sessions"
                                              << "paired"
                                              << "junk" << 400 << "invalid-session-state";
        QTest::newRow("offer with an audio section") << QByteArray("POST") << "sessions"
                                                     << "paired"
                                                     << "audio" << 400 << "invalid-session-state";
        QTest::newRow("codec the offer does not carry") << QByteArray("POST") << "sessions"
                                                        << "paired"
                                                        << "mismatch" << 422 << "preview-codec-mismatch";
        QTest::newRow("candidates, no session") << QByteArray("POST") << "candidates"
                                                << "paired"
                                                << "batch" << 401 << "invalid-session-token";
        QTest::newRow("state, no session") << QByteArray("GET") << "session"
                                           << "paired"
                                           << "" << 401 << "invalid-session-token";
        QTest::newRow("commands, no session") << QByteArray("POST") << "commands"
                                              << "paired"
                                              << "command" << 401 << "invalid-session-token";
        QTest::newRow("delete, no session") << QByteArray("DELETE") << "session"
                                            << "paired"
                                            << "" << 404 << "session-not-found";
    }
    void routeErrors() {
        QFETCH(QByteArray, method);
        QFETCH(QString, route);
        QFETCH(QString, caller);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // A fresh id belongs to no session. The session routes get it in their path, so what they
        // answer is the case of a missing session.
        const QString someId = newArtifactId();
        // This form fits preflight and sessions as it stands. The branches below replace it for
        // the routes that carry a session id.
        QString path = QStringLiteral("/orvane/remote/webcam/") + route;
        if (route == QLatin1String("candidates") || route == QLatin1String("commands"))
            path = sessionPath(someId) + QLatin1Char('/') + route;
        else if (route == QLatin1String("session"))
            path = sessionPath(someId);

        QByteArray payload;
        if (body == QLatin1String("offer") || body == QLatin1String("audio") ||
            body == QLatin1String("mismatch")) {
            // For the mismatch row the two codecs differ, which gives a request that is well
            // formed but names a codec its offer lacks. That is why it is answered 422 and not
            // 400.
            auto request = awaitTask(controller_->makeRequest(
                WebcamPreviewCodec::h264,
                body == QLatin1String("mismatch") ? WebcamPreviewCodec::vp8 : WebcamPreviewCodec::h264));
            // The audio section is added to an otherwise valid offer, so the section alone can be
            // the reason for the refusal.
            if (body == QLatin1String("audio"))
                request.offerSdp += QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n");
            payload = encodeProtocolJson(encodeCreateSessionRequest(request));
        } else if (body == QLatin1String("limit") || body == QLatin1String("beyond")) {
            const qsizetype size = WebcamRoutes::createBodyLimit + (body == QLatin1String("beyond") ? 1 : 0);
            // The text around the padding is 10 bytes long: 8 before it and 2 after it. The
            // payload therefore has exactly the wanted size, and the check below guards this sum
            // if the wrapper text is changed. The body is valid JSON, so the "limit" row fails on
            // its content.
            payload = "{\"pad\":\"" + QByteArray(size - 10, 'a') + "\"}";
            QCOMPARE(payload.size(), size);
        } else if (body == QLatin1String("junk")) {
            payload = "{not json";
        } else if (body == QLatin1String("batch")) {
            payload = "{\"candidates\":[]}";
        } else if (body == QLatin1String("command")) {
            payload = encodeProtocolJson(
                encodeCommand(CommandRequestDto{newArtifactId(), 1, WebcamCommandName::end}));
        }

        // The token is new and matches no session. For the "paired" caller it is the one wrong
        // part, which the session routes notice and preflight and create do not need.
        PeerHeaders headers = controller_->pairedHeaders(newToken());
        std::unique_ptr<PeerHttpClient> strangerClient;
        // Only the pair id is unknown here. The fingerprint and the connection's certificate are
        // still the paired controller's, so the id has to be checked in its own right.
        if (caller == QLatin1String("unpaired"))
            headers = peerRequestHeaders(newArtifactId(), newToken(), controllerFp_);
        if (caller == QLatin1String("stranger")) {
            // The paired controller's headers, sent over a connection with another certificate.
            AppContainer &other = *harness_->stranger->container;
            // The client is built from the stranger's security context, so the TLS connection
            // presents that certificate. The headers remain correct, which shows that headers
            // alone do not identify a caller.
            strangerClient = createPeerHttpClient(5s, other.get<SecurityContextNotifier>().state(),
                                                  other.get<PeerHttpClients>().fingerprints());
        }
        const Reply reply =
            awaitTask(controller_->send(method, path, payload, headers, strangerClient.get()));
        QCOMPARE(reply.status, status);
        // The raw bytes are compared, so the order of the fields and the absence of further ones
        // are part of the check. The message repeats the code and gives no detail about the
        // reason.
        QCOMPARE(QString::fromUtf8(reply.raw),
                 QString::fromStdString(
                     Json{{"message", code.toStdString()}, {"code", code.toStdString()}}.dump()));
        // A refusal must leave the device free. A half-started create would otherwise show up as
        // "webcam-busy" in a later row.
        QVERIFY(!sessions().incoming());
        QVERIFY(!sessions().isBusy());
        QVERIFY(!liveReasonHeld());
    }

    // The session routes against a live session: each part of the authentication on its own; a DELETE that
    // fails it is answered as if there were no session. A fingerprint header in upper case passes.
    void sessionRoutesAuthenticateEachPart() {
        // The session exists but its answer is not applied, which is enough here: authentication
        // comes before the question whether the preview flows.
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        const QString id = request.sessionId;
        const QString token = request.sessionToken;
        AppContainer &other = *harness_->stranger->container;
        const std::unique_ptr<PeerHttpClient> strangerClient = createPeerHttpClient(
            5s, other.get<SecurityContextNotifier>().state(), other.get<PeerHttpClients>().fingerprints());

        // The cases are a plain list and not a data table, because they share one live session,
        // while init demands a device without one before each data row.
        struct Case {
            const char *name;
            QByteArray method;
            QString path;
            QByteArray body;
            PeerHeaders headers;
            bool otherCertificate;
            int status;
            QString code;
        };
        // Each of the wrong header sets differs from this one in a single part, so a refusal
        // points to exactly that part.
        const PeerHeaders paired = controller_->pairedHeaders(token);
        const PeerHeaders wrongToken = controller_->pairedHeaders(newToken());
        const PeerHeaders wrongPairId = peerRequestHeaders(newArtifactId(), token, controllerFp_);
        // The pair id is compared as it is written, so another letter case is another id and is
        // refused. The fingerprint on the next line is hexadecimal, where the case carries no
        // meaning, and it is accepted.
        const PeerHeaders upperPairId = peerRequestHeaders(idAtCapture_.toUpper(), token, controllerFp_);
        const PeerHeaders upperFingerprint = peerRequestHeaders(idAtCapture_, token, controllerFp_.toUpper());
        const QString state = sessionPath(id);
        const QString commands = state + QStringLiteral("/commands");
        const QString candidates = state + QStringLiteral("/candidates");
        const QByteArray noCandidates = "{\"candidates\":[]}";
        const QString tokenCode = QStringLiteral("invalid-session-token");
        const QString notFound = QStringLiteral("session-not-found");
        const QList<Case> cases{
            {"state, wrong token", "GET", state, {}, wrongToken, false, 401, tokenCode},
            {"state, wrong pair id", "GET", state, {}, wrongPairId, false, 401, tokenCode},
            {"state, pair id in upper case", "GET", state, {}, upperPairId, false, 401, tokenCode},
            {"state, another certificate", "GET", state, {}, paired, true, 401, tokenCode},
            {"state, fingerprint in upper case", "GET", state, {}, upperFingerprint, false, 200, {}},
            {"commands, wrong token", "POST", commands, "{}", wrongToken, false, 401, tokenCode},
            {"commands, wrong pair id", "POST", commands, "{}", wrongPairId, false, 401, tokenCode},
            {"commands, another certificate", "POST", commands, "{}", paired, true, 401, tokenCode},
            // Past the authentication: the empty command is unreadable.
            {"commands, fingerprint in upper case", "POST", commands, "{}", upperFingerprint, false, 400,
             QStringLiteral("invalid-command")},
            {"candidates, wrong token", "POST", candidates, noCandidates, wrongToken, false, 401, tokenCode},
            {"candidates, wrong pair id", "POST", candidates, noCandidates, wrongPairId, false, 401,
             tokenCode},
            {"candidates, another certificate", "POST", candidates, noCandidates, paired, true, 401,
             tokenCode},
            {"candidates, fingerprint in upper case",
             "POST",
             candidates,
             noCandidates,
             upperFingerprint,
             false,
             200,
             {}},
            {"delete, wrong token", "DELETE", state, {}, wrongToken, false, 404, notFound},
            {"delete, wrong pair id", "DELETE", state, {}, wrongPairId, false, 404, notFound},
            {"delete, another certificate", "DELETE", state, {}, paired, true, 404, notFound},
            {"another session's id", "GET", sessionPath(newArtifactId()), {}, paired, false, 401, tokenCode},
        };
        for (const Case &c : cases) {
            // A null client makes the controller use its own connection. The cases for another
            // certificate send correct headers over the stranger's connection instead.
            const Reply reply = awaitTask(controller_->send(
                c.method, c.path, c.body, c.headers, c.otherCertificate ? strangerClient.get() : nullptr));
            // The case's name is the message, as the line of a failure would be the same for all
            // cases.
            QVERIFY2(reply.status == c.status, c.name);
            QVERIFY2(codeOf(reply) == c.code, c.name);
            // The session must survive each case, above all the refused DELETEs. The cases after
            // an unwanted end would fail for the wrong reason.
            QVERIFY2(sessions().incoming() && sessions().incoming()->sessionId == id, c.name);
        }
        // The one DELETE that succeeds comes last, because it ends the session the cases above
        // depend on.
        const Reply ended = awaitTask(controller_->send("DELETE", state, {}, upperFingerprint));
        QCOMPARE(ended.status, 200);
        QVERIFY(!sessions().incoming());
    }

    // The command cache at its cap: 255 cached ids take one more, 256 refuse a new id with 429 while a
    // cached id is still answered.
    void commandCacheCap() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        const QString commands = sessionPath(request.sessionId) + QStringLiteral("/commands");
        const PeerHeaders headers = controller_->pairedHeaders(request.sessionToken);
        // A photo before the preview flows is refused, and the refusal is cached like any reply.
        const auto photo = [] {
            // Each call gives a new command id and a new capture id, so two photos never look like
            // a repeat of the same command.
            return CommandRequestDto{newArtifactId(), 1, WebcamCommandName::takePhoto, newArtifactId(),
                                     CaptureQuality::standard};
        };
        // Fills the cache in place, so the test does not have to send hundreds of commands through
        // the route and its rate limiter. Entries already present are kept, and copyWith changes
        // just the results of the stored session.
        const auto fill = [&](int count) {
            QMap<QString, CachedCommandResult> results = sessions().incoming()->commandResults;
            while (results.size() < count)
                results.insert(newArtifactId(),
                               CachedCommandResult{QStringLiteral("{}"), 409, Json::object()});
            sessions().storeIncomingSession(sessions().incoming()->copyWith({.commandResults = results}));
        };
        // This leaves one free place. The next command takes it and brings the cache to
        // maxCachedCommands, and the one after that finds it full.
        fill(maxCachedCommands - 1);
        const CommandRequestDto last = photo();
        const Reply taken =
            awaitTask(controller_->send("POST", commands, encodeProtocolJson(encodeCommand(last)), headers));
        QCOMPARE(taken.status, 409);
        QCOMPARE(codeOf(taken), QStringLiteral("session-not-ready"));
        QCOMPARE(sessions().incoming()->commandResults.size(), maxCachedCommands);
        const Reply refused = awaitTask(
            controller_->send("POST", commands, encodeProtocolJson(encodeCommand(photo())), headers));
        // The cap is checked before the command's own merits: this photo would otherwise get the
        // same 409 as the one before.
        QCOMPARE(refused.status, 429);
        QCOMPARE(codeOf(refused), QStringLiteral("rate-limited"));
        const Reply repeated =
            awaitTask(controller_->send("POST", commands, encodeProtocolJson(encodeCommand(last)), headers));
        // Equal bytes show that the reply came from the cache. Had the repeat been treated as a
        // new command, the full cache would have answered 429.
        QCOMPARE(repeated.raw, taken.raw);
        QCOMPARE(deleteSession(request.sessionId, request.sessionToken).status, 200);
    }

    // A create that declares a body over its limit is refused from its head alone: no body byte is sent.
    void createBodyDeclaredOverLimitRefusedUnread() {
        // The paired controller's own identity is used, so that the refusal can be about the
        // length. An unpaired caller would be turned away with 401 instead.
        const StoredSecurityContext identity =
            harness_->controllerSide->container->get<SecurityContextNotifier>().state();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certificatePem(identity).toLatin1(), QSsl::Pem));
        tls.setPrivateKey(QSslKey(privateKeyPem(identity).toLatin1(), QSsl::Rsa, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        // A bare socket is needed because an HTTP client would go on to send the body it declared.
        QSslSocket socket;
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(captureHost, capturePort);
        // Waiting through qWaitFor keeps the event loop running. The capture device lives in this
        // process and needs that loop to answer the handshake.
        QVERIFY(QTest::qWaitFor([&] { return socket.isEncrypted(); }, 20000));
        // The head is complete, with its closing blank line, and declares more than
        // createBodyLimit. The server has everything it needs to decide, and nothing follows.
        const QByteArray head = "POST /orvane/remote/webcam/sessions HTTP/1.1\r\nHost: capture\r\n"
                                "x-webcam-pair-id: " +
                                idAtCapture_.toLatin1() +
                                "\r\nx-webcam-fingerprint: " + controllerFp_.toLatin1() +
                                "\r\ncontent-type: application/json\r\ncontent-length: " +
                                QByteArray::number(WebcamRoutes::createBodyLimit + 37'856) + "\r\n\r\n";
        socket.write(head);
        const QByteArray expected =
            "{\"message\":\"invalid-session-state\",\"code\":\"invalid-session-state\"}";
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The reply may arrive in several pieces, so they are gathered until the expected
                // body closes it. A server waiting for the declared bytes would let this run into
                // the timeout.
                received += socket.readAll();
                return received.endsWith(expected);
            },
            20000));
        QVERIFY2(received.startsWith("HTTP/1.1 413"), received.constData());
        QVERIFY(!sessions().isBusy());
    }

    void preflightDescribesDevice() {
        const Reply reply = awaitTask(controller_->send(
            "GET", QStringLiteral("/orvane/remote/webcam/preflight"), {}, controller_->pairedHeaders()));
        QCOMPARE(reply.status, 200);
        CapabilitiesDto expected;
        expected.captureAvailable = true;
        expected.busy = false;
        expected.hasCamera = true;
        expected.permissions = SessionPermissionsDto{true, true, true, true};
        // Comparing with the encoder's own output covers all fields and their order, including
        // those that a check of single fields would miss.
        QCOMPARE(QString::fromUtf8(reply.raw),
                 QString::fromUtf8(encodeProtocolJson(encodeCapabilities(expected))));
    }

    // A whole session: create, live video, pushed states, commands, candidates, busy, end.
    void sessionFromCreateToEnd() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        const Reply created = awaitTask(controller_->create(request));
        QCOMPARE(created.status, 201);
        QCOMPARE(keysOf(created.body),
                 (QStringList{"sessionId", "answerSdp", "state", "cameras", "selectedCameraId",
                              "canTakePhotos", "canRecordVideo", "canSelectWebcam"}));
        const CreateSessionResponseDto response = parseCreateSessionResponse(created.body);
        // The first state the controller sees has revision 1 and is already negotiating. The later
        // revisions in this test are counted from here.
        QCOMPARE(response.state.revision, 1);
        QCOMPARE(response.state.phase, WebcamSessionPhase::negotiating);
        QCOMPARE(response.state.permissions, (SessionPermissionsDto{true, true, true, true}));
        QCOMPARE(response.cameras.size(), 2);
        QCOMPARE(response.cameras[0].name, QStringLiteral("Front Camera"));
        QCOMPARE(response.selectedCameraId, response.cameras[0].id);
        // Only the camera the session opened reports a profile. The other one is listed by name
        // and id, with its profiles left empty until something opens it.
        QCOMPARE(response.cameras[0].profiles.size(), 1);
        QVERIFY(response.cameras[1].profiles.isEmpty());
        QVERIFY(liveReasonHeld());
        // The session's sending lease, without an expiry while the session runs.
        QVERIFY(transfers().leaseFor(request.sessionId));
        // Without an expiry the lease cannot run out under a long session. Ending the session sets
        // one, which is checked further down.
        QVERIFY(!transfers().leaseFor(request.sessionId)->expiresAt);

        // Another create while the session exists.
        expectBusy(request);
        // The failed check inside expectBusy returned from that helper alone, so the test has to
        // stop here by itself.
        if (QTest::currentTestFailed())
            return;

        // Video flows: the capture device moves to previewing and pushes it.
        awaitTask(controller_->applyAnswer(response.answerSdp));
        // Frames at the renderer show that media really crossed the connection; the phase alone
        // would show just what the capture side believes.
        QTRY_VERIFY_WITH_TIMEOUT(controller_->renderer.framesRendered() > 0, 20000);
        // The list is checked for being non-empty first, because last() must not be called on an
        // empty list.
        QTRY_VERIFY_WITH_TIMEOUT(!controller_->pushes.isEmpty() &&
                                     controller_->pushes.last().phase == WebcamSessionPhase::previewing,
                                 20000);
        // A single change lies between the create's revision 1 and previewing, so nothing else may
        // have altered the state meanwhile.
        QCOMPARE(controller_->pushes.last().revision, 2);
        for (const QString &presented : std::as_const(controller_->pushFingerprints))
            QCOMPARE(presented, captureFp_);
        const QString token = request.sessionToken;
        const Reply read = awaitTask(
            controller_->send("GET", sessionPath(request.sessionId), {}, controller_->pairedHeaders(token)));
        QCOMPARE(read.status, 200);
        QCOMPARE(parseSessionState(read.body).phase, WebcamSessionPhase::previewing);

        // Commands: a repeat answers from the cache, the same id with other content is refused.
        const CommandRequestDto command{
            newArtifactId(),
            2,
            WebcamCommandName::setPreview,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            PreviewRequestDto{640, 480, WebcamPreviewCodec::h264, WebcamFrameRate::auto_}};
        const QString commandsPath = sessionPath(request.sessionId) + QStringLiteral("/commands");
        const Reply first =
            awaitTask(controller_->send("POST", commandsPath, encodeProtocolJson(encodeCommand(command)),
                                        controller_->pairedHeaders(token)));
        const Reply repeat =
            awaitTask(controller_->send("POST", commandsPath, encodeProtocolJson(encodeCommand(command)),
                                        controller_->pairedHeaders(token)));
        // The test does not fix what the first reply is; it asks that the repeat matches it in
        // status and in bytes.
        QCOMPARE(repeat.status, first.status);
        QCOMPARE(repeat.raw, first.raw);
        CommandRequestDto changed = command;
        // The id stays and only the expected revision differs. A cache that looked at the id alone
        // would return the first reply here.
        changed.expectedRevision = 1;
        const Reply conflicting =
            awaitTask(controller_->send("POST", commandsPath, encodeProtocolJson(encodeCommand(changed)),
                                        controller_->pairedHeaders(token)));
        QCOMPARE(conflicting.status, 409);
        QCOMPARE(codeOf(conflicting), QStringLiteral("invalid-command"));

        // 65 candidates in one batch are more than a batch may hold.
        Json candidates = Json::array();
        // Batches of 64 are accepted in candidateBound, so 65 is the first size beyond the limit.
        // This limit on a single batch answers 400 "ice-failed", unlike the limit on the whole
        // session, which answers 413 "rate-limited".
        for (int i = 0; i < 65; ++i)
            candidates.push_back(
                {{"candidate", QStringLiteral("candidate:%1 1 udp 2130706431 10.9.9.%1 5000 typ host")
                                   .arg(i % 250 + 1)
                                   .toStdString()},
                 {"sdpMid", "video0"},
                 {"sdpMLineIndex", 0}});
        const Reply tooMany = awaitTask(controller_->send(
            "POST", sessionPath(request.sessionId) + QStringLiteral("/candidates"),
            encodeProtocolJson(Json{{"candidates", candidates}}), controller_->pairedHeaders(token)));
        QCOMPARE(tooMany.status, 400);
        QCOMPARE(codeOf(tooMany), QStringLiteral("ice-failed"));

        // The end: windingDown, then ended, pushed in this order; then nothing of the session is left.
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        // Ending the session clears these pointers in the runtime. The test keeps its own copies
        // so that it can look at the objects afterwards and see that they were closed, not merely
        // dropped.
        const std::shared_ptr<CaptureBinding> binding = runtime->binding;
        const std::shared_ptr<CameraRegistry> registry = runtime->registry;
        const std::shared_ptr<PeerConnection> connection = runtime->peerConnection;
        const qint64 revisionBefore = sessions().incoming()->state.revision;
        // Set to zero just before the end, so that the count checked below belongs to the end
        // alone.
        harness_->scans = 0;
        const Reply ended = deleteSession(request.sessionId, token);
        QCOMPARE(ended.status, 200);
        QCOMPARE(ended.raw, QByteArray("{}"));
        // The two pushes read next are the last two in the list, so there must be at least two.
        QVERIFY(controller_->pushes.size() >= 2);
        const WebcamSessionStateDto windingDown = controller_->pushes[controller_->pushes.size() - 2];
        const WebcamSessionStateDto last = controller_->pushes.last();
        QCOMPARE(windingDown.phase, WebcamSessionPhase::windingDown);
        // Each of the two phases takes one revision, counted from the state just before the
        // delete: with a revision of 2 there, windingDown has 3 and ended has 4.
        QCOMPARE(windingDown.revision, revisionBefore + 1);
        QCOMPARE(last.phase, WebcamSessionPhase::ended);
        QCOMPARE(last.revision, revisionBefore + 2);
        // An end asked for by the controller is no failure, so no error code goes with it.
        QVERIFY(!last.stableErrorCode);
        QVERIFY(!sessions().incoming());
        QVERIFY(!liveReasonHeld());
        QCOMPARE(harness_->scans, 1);
        // The lease outlives the session by its expiry, so waiting transfers can finish.
        QVERIFY(transfers().leaseFor(request.sessionId));
        QVERIFY(transfers().leaseFor(request.sessionId)->expiresAt);
        // The preview trace as network log lines, with nothing secret in them.
        const QStringList lines = networkLog();
        // This line is fixed and can be compared whole. The two after it carry further text behind
        // the name, so just their beginning is compared.
        QVERIFY(lines.contains(QStringLiteral("[Preview] Preparing preview for Phone")));
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("[Preview] Sharing preview with Phone"));
        }));
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("[Preview] Stopped sharing with Phone"));
        }));
        // All lines are searched, not just those of the preview, since a token in any of them
        // would be readable by whoever opens the log.
        for (const QString &line : lines)
            for (const QString &secret : {request.sessionToken, request.transferLeaseToken, idAtCapture_})
                QVERIFY2(!line.contains(secret), qPrintable(line));
        // Teardown: timers gone, peer connection closed, camera detached, registry released.
        QVERIFY(runtime->disposed);
        QVERIFY(!runtime->watchdogTimer && !runtime->startupTimer && !runtime->reconnectTimer &&
                !runtime->recordingTimer && !runtime->statsTimer);
        // Two things are checked for each part: the runtime has let go of it, and the object
        // itself, held by the test's copy, was properly closed.
        QVERIFY(!runtime->peerConnection && connection->isClosed());
        QVERIFY(!runtime->binding && binding->closed);
        QVERIFY(!runtime->registry && registry->isReleased());

        // The same id and token that worked a moment ago now find nothing: a repeated DELETE gets
        // 404, while reading the state gets the 401 that any token gets without a session.
        QCOMPARE(deleteSession(request.sessionId, token).status, 404);
        const Reply gone = awaitTask(
            controller_->send("GET", sessionPath(request.sessionId), {}, controller_->pairedHeaders(token)));
        QCOMPARE(gone.status, 401);
    }

    // A session whose answer the controller never applies stays negotiating: commands are not yet taken.
    void commandsWaitForPreview() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::vp8, WebcamPreviewCodec::vp8));
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        const CommandRequestDto command{newArtifactId(), 1, WebcamCommandName::takePhoto, newArtifactId(),
                                        CaptureQuality::standard};
        const Reply reply = awaitTask(controller_->send(
            "POST", sessionPath(request.sessionId) + QStringLiteral("/commands"),
            encodeProtocolJson(encodeCommand(command)), controller_->pairedHeaders(request.sessionToken)));
        QCOMPARE(reply.status, 409);
        QCOMPARE(codeOf(reply), QStringLiteral("session-not-ready"));
        // The refusal carries the current revision, so a controller can tell which state it was
        // judged against. The default of 0 makes a reply without the field fail.
        QCOMPARE(reply.body.value("revision", 0), 1);
        QCOMPARE(deleteSession(request.sessionId, request.sessionToken).status, 200);
    }

    // Two creates at once: one session, one 409, and the refused one leaves nothing behind.
    void overlappingCreates() {
        const auto first =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        CreateSessionRequestDto second = first;
        // Only the id changes, so both requests are equally valid and either may win.
        second.sessionId = newArtifactId();
        const QByteArray a = encodeProtocolJson(encodeCreateSessionRequest(first));
        const QByteArray b = encodeProtocolJson(encodeCreateSessionRequest(second));
        const QString path = QStringLiteral("/orvane/remote/webcam/sessions");
        // The lambda is a named variable because its coroutine uses the captures after being
        // suspended. A temporary would be gone by then.
        auto both = [&]() -> QCoro::Task<QList<int>> {
            // QCoro tasks start running when they are created, so both requests are on their way
            // before the first is awaited. Awaiting each one directly would send them one after
            // the other.
            auto one = controller_->send("POST", path, a, controller_->pairedHeaders());
            auto two = controller_->send("POST", path, b, controller_->pairedHeaders());
            const Reply r1 = co_await one;
            const Reply r2 = co_await two;
            co_return QList<int>{r1.status, r2.status};
        };
        QList<int> statuses = awaitTask(both());
        // Which of the two gets the session is not determined, so the statuses are compared in
        // sorted order and the winner's id is read from the coordinator.
        std::sort(statuses.begin(), statuses.end());
        QCOMPARE(statuses, (QList<int>{201, 409}));
        QVERIFY(sessions().incoming());
        const QString id = sessions().incoming()->sessionId;
        QCOMPARE(deleteSession(id, id == first.sessionId ? first.sessionToken : second.sessionToken).status,
                 200);
        QVERIFY(!sessions().isBusy());
    }

    // While a first create still opens the camera, the device is busy: a second create gets 409
    // "webcam-busy" and the preflight says busy.
    void busyWhileCreateOpensCamera() {
        // The hold stops the create inside the call that opens the camera, which stretches a short
        // moment for as long as the test needs it.
        NativeCallHold hold(device().get<MediaEngine>(), QStringLiteral("webcamCaptureAttach"));
        const auto first =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCoro::Task<Reply> creating = controller_->create(first);
        QVERIFY(QTest::qWaitFor([&] { return hold.held(); }, 20000));
        // There is no session in the slot yet, so the busy answers that follow must come from the
        // create in progress. A check of incoming() alone would let a second create through.
        QVERIFY(!sessions().incoming());

        expectBusy(first);
        // Released before the failure check, so that the held create can go on even when the test
        // is about to return early.
        hold.release();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(awaitTask(std::move(creating)).status, 201);
        QCOMPARE(sessions().incoming()->sessionId, first.sessionId);
        QCOMPARE(deleteSession(first.sessionId, first.sessionToken).status, 200);
        QVERIFY(!sessions().isBusy());
    }

    // The coordinator goes (the app closing) while a preflight lists the cameras, and while a failed
    // create clears its session: neither touches it afterwards.
    void coordinatorGoneDuringAwaits() {
        const FavoriteDevice paired = *device().get<FavoriteDevicesNotifier>().findById(idAtCapture_);
        // A second coordinator on the same device, so that it can be destroyed while the harness
        // keeps its own for the tests that follow.
        auto own = std::make_unique<WebcamSessionCoordinator>(device());
        // The task has already started and is waiting when the coordinator is destroyed on the
        // next line. On waking it must report a StateError and not go on with an object that no
        // longer exists.
        QCoro::Task<CapabilitiesDto> describing = own->describeCapabilities(paired);
        own.reset();
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(std::move(describing)));

        own = std::make_unique<WebcamSessionCoordinator>(device());
        WebcamSessionCoordinator *coordinator = own.get();
        bool stored = false;
        bool scheduled = false;
        QObject::connect(coordinator, &Notifier::changed, coordinator, [&] {
            // The first notification with a session marks it as stored. The first one after that
            // without a session is the failed create clearing its slot, and this is the moment the
            // test is after.
            if (coordinator->incoming()) {
                stored = true;
            } else if (stored && !scheduled) {
                scheduled = true;
                // The coordinator is the sender of the signal being handled, so it cannot be
                // destroyed here. The timer does it on the next turn of the event loop, while the
                // create is still awaiting the rest of its clearing up.
                QTimer::singleShot(0, [&] { own.reset(); });
            }
        });
        const auto bad =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::vp8));
        QCoro::Task<CreateSessionResponseDto> creating =
            coordinator->createIncomingSession(paired, bad, QStringLiteral("127.0.0.1"));
        // The caller still gets the reason the offer was refused, although the coordinator went
        // away before the create had finished.
        QVERIFY_THROWS_EXCEPTION(WebcamProtocolError, awaitTask(std::move(creating)));
        QVERIFY(scheduled && !own);
        // Removes whatever is left under this session id, since the transfer service belongs to
        // the shared device and outlives the coordinator destroyed above.
        awaitTask(transfers().cleanupSessionTransfers(bad.sessionId));
    }

    // A refused offer closes the camera again; the next create finds the device free.
    void failedCreateLeavesNothing() {
        const auto bad =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::vp8));
        const Reply refused = awaitTask(controller_->create(bad));
        QCOMPARE(refused.status, 422);
        QVERIFY(!sessions().incoming());
        QVERIFY(!sessions().isBusy());
        QVERIFY(!liveReasonHeld());
        const auto good =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(good)).status, 201);
        QCOMPARE(deleteSession(good.sessionId, good.sessionToken).status, 200);
    }

    // A lease that exists under the session id makes the create fail; it is not this create's to end.
    void existingLeaseIsKept() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        // The lease is opened by the test under the id the create is about to use, so the create
        // meets it before it can open its own.
        transfers().openSendingLease(idAtCapture_, newToken(), request.sessionId);
        const Reply refused = awaitTask(controller_->create(request));
        QCOMPARE(refused.status, 409);
        QCOMPARE(codeOf(refused), QStringLiteral("webcam-busy"));
        QVERIFY(!sessions().incoming());
        QVERIFY(!sessions().isBusy());
        // A create that cleared up by session id without asking who opened the lease would have
        // removed this one.
        QVERIFY(transfers().leaseFor(request.sessionId));
        awaitTask(transfers().cleanupSessionTransfers(request.sessionId));
        // And a failed create removes the lease it opened itself.
        const auto bad =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::vp8));
        QCOMPARE(awaitTask(controller_->create(bad)).status, 422);
        QVERIFY(!transfers().leaseFor(bad.sessionId));
    }

    // An end that arrives while another runs returns only when that one has finished; the session ends once.
    void secondEndWaitsForFirst() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        // Both tasks run as soon as they are created, so the first end is under way when the
        // second arrives. The second names another reason and an error code.
        auto first = sessions().endIncomingSession(true, QStringLiteral("remote-request"));
        auto second = sessions().endIncomingSession(true, QStringLiteral("sleep"),
                                                    QStringLiteral("camera-unavailable"));
        // The second is awaited first on purpose. If it returned early, the session would still be
        // in its slot at the next check.
        awaitTask(std::move(second));
        QVERIFY(!sessions().incoming());
        awaitTask(std::move(first));
        int finals = 0;
        for (const WebcamSessionStateDto &pushed : std::as_const(controller_->pushes))
            if (pushed.phase == WebcamSessionPhase::ended || pushed.phase == WebcamSessionPhase::failed)
                ++finals;
        QCOMPARE(finals, 1);
        // The final phase is the one the first end leads to; the error code brought by the second
        // does not turn it into failed.
        QCOMPARE(controller_->pushes.last().phase, WebcamSessionPhase::ended);
    }

    // Interruptions while previewing, the reconnect timer and its renewal.
    void interruptionAndReconnect() {
        const CreateSessionResponseDto response = openPreviewingSession();
        QTRY_COMPARE_WITH_TIMEOUT(sessions().incoming()->state.phase, WebcamSessionPhase::previewing, 20000);
        const QString id = response.sessionId;
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        // The watchdog would move the session back at its next tick; these steps are the coordinator's own.
        runtime->watchdogTimer->stop();

        // The revisions below are counted from this one: the interruption makes it one higher, a
        // repeated interruption changes nothing, and the return to previewing makes it two higher.
        const qint64 revision = sessions().incoming()->state.revision;
        sessions().onIncomingConnectionInterrupted(newArtifactId()); // another session: nothing
        QCOMPARE(sessions().incoming()->state.revision, revision);
        sessions().onIncomingConnectionInterrupted(id);
        QCOMPARE(sessions().incoming()->state.phase, WebcamSessionPhase::reconnecting);
        QCOMPARE(sessions().incoming()->state.revision, revision + 1);
        QVERIFY(sessions().incoming()->interruptedAt);
        QVERIFY(runtime->reconnectTimer && runtime->reconnectTimer->isActive());
        QCOMPARE(runtime->reconnectTimer->interval(), 30000);
        sessions().onIncomingConnectionInterrupted(id); // again: neither phase nor revision changes
        QCOMPARE(sessions().incoming()->state.revision, revision + 1);

        // Connected again: the timer goes; the controller's read brings the phase back.
        sessions().onIncomingPeerState(id, PeerConnectionState::connected);
        // A connected peer stops the countdown but does not by itself change the phase. The phase
        // moves back with the controller's read below, which shows that the controller is really
        // there again.
        QVERIFY(!runtime->reconnectTimer);
        QCOMPARE(awaitTask(controller_->send("GET", sessionPath(id), {},
                                             controller_->pairedHeaders(controller_->token)))
                     .status,
                 200);
        QCOMPARE(sessions().incoming()->state.phase, WebcamSessionPhase::previewing);
        QCOMPARE(sessions().incoming()->state.revision, revision + 2);
        QVERIFY(!sessions().incoming()->interruptedAt);

        // Interrupted once more: a fresh timer; once flowing again the watchdog cancels it.
        sessions().onIncomingConnectionInterrupted(id);
        QVERIFY(runtime->reconnectTimer);
        // With the watchdog running again and video still flowing, the session recovers without
        // any request from the controller.
        runtime->watchdogTimer->start();
        QTRY_COMPARE_WITH_TIMEOUT(sessions().incoming()->state.phase, WebcamSessionPhase::previewing, 20000);
        QVERIFY(!runtime->reconnectTimer);

        // Interrupted and never back: the reconnect timer ends the session (not failed in its phase).
        runtime->watchdogTimer->stop();
        sessions().onIncomingConnectionInterrupted(id);
        // Restarting the timer with 0 makes it fire on the next turn of the event loop, in place
        // of the 30 seconds checked above.
        runtime->reconnectTimer->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(!sessions().incoming(), 20000);
        QCOMPARE(controller_->pushes.last().phase, WebcamSessionPhase::ended);
        QVERIFY(!controller_->pushes.last().stableErrorCode);
    }

    // The encoder keeps sending while nobody receives: a health check that read rising packet counts
    // after the connection was lost meanwhile does not bring the session back, and the reconnect limit
    // still ends it.
    void packetsSentWithoutPeerDoNotResume() {
        const CreateSessionResponseDto response = openPreviewingSession();
        QTRY_COMPARE_WITH_TIMEOUT(sessions().incoming()->state.phase, WebcamSessionPhase::previewing, 20000);
        const QString id = response.sessionId;
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        // With the watchdog stopped, the move to reconnecting has to come from the connection's
        // own state, and nothing can interfere with the direct call below.
        runtime->watchdogTimer->stop();
        // The controller goes away without a word: the capture side hears nothing more.
        awaitTask(controller_->connection->close());
        QTRY_COMPARE_WITH_TIMEOUT(sessions().incoming()->state.phase, WebcamSessionPhase::reconnecting,
                                  20000);
        // This is the condition under which the next step must have no effect, so it is confirmed
        // first.
        QVERIFY(runtime->peerConnection->connectionState() != PeerConnectionState::connected);
        QVERIFY(runtime->reconnectTimer);

        // What the health check does when its stats read shows the encoder's packets still leaving.
        sessions().markPreviewFlowing(id);
        QCOMPARE(sessions().incoming()->state.phase, WebcamSessionPhase::reconnecting);
        QVERIFY(runtime->reconnectTimer && runtime->reconnectTimer->isActive());
        runtime->reconnectTimer->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(!sessions().incoming(), 20000);
    }

    // The start-up timer ends a session that never shows video.
    void startupTimeoutFailsSession() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        // The real length is checked here, and the timer is then made to fire at once, so the test
        // does not have to wait 20 seconds.
        QCOMPARE(runtime->startupTimer->interval(), 20000);
        runtime->startupTimer->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(!sessions().incoming(), 20000);
        // The session is still negotiating, and for that reason it ends as failed with an error
        // code. An expired reconnect timer, by contrast, leads to ended without one.
        QCOMPARE(controller_->pushes.last().phase, WebcamSessionPhase::failed);
        QCOMPARE(controller_->pushes.last().stableErrorCode, QStringLiteral("preview-negotiation-failed"));
    }

    // Before the offer is in place or after, one batch at a time or many at once: the session never holds
    // more than 128 remote candidates, and a batch that would pass them is refused whole.
    void candidateBound_data() {
        QTest::addColumn<bool>("beforeOffer");
        QTest::addColumn<int>("initial");
        QTest::addColumn<QList<int>>("batches");
        QTest::addColumn<int>("accepted");
        // With a bound of 128, two batches of 64 fill the session and the other eight are refused.
        // In the third row 64 + 63 + 1 makes exactly 128, so three pass and the last one does not.
        // With 64 from the create itself, one batch of 64 is enough. The round brackets matter:
        // QList<int>(10, 64) is ten times 64, while braces would give two numbers.
        QTest::newRow("ten batches of 64 before the offer") << true << 0 << QList<int>(10, 64) << 2;
        QTest::newRow("200 candidates before the offer") << true << 0 << QList<int>{64, 64, 64, 8} << 2;
        QTest::newRow("128 pass, one more does not") << true << 0 << QList<int>{64, 63, 1, 1} << 3;
        QTest::newRow("the create's own batch counts") << true << 64 << QList<int>{64, 1} << 1;
        QTest::newRow("ten batches of 64 after the offer") << false << 0 << QList<int>(10, 64) << 2;
    }
    void candidateBound() {
        QFETCH(bool, beforeOffer);
        QFETCH(int, initial);
        QFETCH(QList<int>, batches);
        QFETCH(int, accepted);
        auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        // Numbered from 1000, so that the create's candidates differ from the posted ones, whose
        // numbers start at 0 and stay below 640.
        request.initialCandidateBatch =
            parseIceCandidateBatch(decodeProtocolJson(QString::fromUtf8(candidateBatch(initial, 1000))))
                .candidates;
        // The handlers keep references to these requests while they run. Holding each request
        // through a pointer keeps its address when the vector grows, and being declared before
        // replies it is destroyed after them.
        std::vector<std::unique_ptr<HttpRequest>> posts;
        std::vector<QCoro::Task<HttpResponse>> replies;
        // Calls the handler directly and awaits none of the replies, so all batches are in
        // progress together. If each counted only what earlier ones had finished adding, several
        // could pass the bound at once.
        auto postAll = [&] {
            int first = 0;
            for (const int size : std::as_const(batches)) {
                posts.push_back(candidatesRequest(*controller_, controllerFp_, request.sessionId,
                                                  request.sessionToken, candidateBatch(size, first)));
                first += size;
                replies.push_back(harness_->routes().handlePostCandidates(*posts.back(), request.sessionId));
            }
        };
        // The batches arrive once the session is in its slot and before its offer is applied.
        QMetaObject::Connection watch;
        if (beforeOffer)
            watch = connect(&sessions(), &Notifier::changed, this, [&] {
                const auto &incoming = sessions().incoming();
                // The notification may come more than once during a create; the batches are sent
                // just once, and only while the offer is still outstanding.
                if (replies.empty() && incoming && !incoming->runtime->remoteDescriptionSet)
                    postAll();
            });
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        disconnect(watch);
        if (!beforeOffer)
            postAll();
        // If the right moment had not come up, no batch would have been sent and the counts below
        // would mean nothing.
        QCOMPARE(int(replies.size()), int(batches.size()));
        int taken = 0;
        for (QCoro::Task<HttpResponse> &reply : replies) {
            const HttpResponse response = awaitTask(std::move(reply));
            if (response.status == 200)
                ++taken;
            else {
                QCOMPARE(response.status, 413);
                QCOMPARE(codeOf(response), QStringLiteral("rate-limited"));
            }
        }
        QCOMPARE(taken, accepted);
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        // Candidates that arrived before the offer were queued. After the create the queue must be
        // empty and its contents applied, not lost.
        QVERIFY(runtime->queuedRemoteCandidates.isEmpty());
        // The accepted batches and the create's own candidates add up to 128 in each row, so the
        // session is exactly full here.
        QCOMPARE(runtime->remoteCandidatesApplied, WebcamSessionCoordinator::maxRemoteCandidates);
        // Full: a batch of one is refused through the route as well.
        const Reply more = awaitTask(
            controller_->send("POST", sessionPath(request.sessionId) + QStringLiteral("/candidates"),
                              candidateBatch(1, 2000), controller_->pairedHeaders(request.sessionToken)));
        QCOMPARE(more.status, 413);
        QCOMPARE(codeOf(more), QStringLiteral("rate-limited"));
        QCOMPARE(runtime->remoteCandidatesApplied, WebcamSessionCoordinator::maxRemoteCandidates);
        QCOMPARE(deleteSession(request.sessionId, request.sessionToken).status, 200);
    }

    // After the offer, a batch refused part-way (a candidate names no known m-line) still counts all its
    // candidates: repeating it cannot take the session past 128.
    void partlyRefusedBatchesCount() {
        const auto request =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(request)).status, 201);
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        QVERIFY(runtime->remoteDescriptionSet);
        auto post = [&](int first) {
            IceCandidateBatchDto batch =
                parseIceCandidateBatch(decodeProtocolJson(QString::fromUtf8(candidateBatch(64, first))));
            // The second candidate is given an unknown section name and no index, so it cannot be
            // placed. The first one of the batch has been applied by then, and the rest are not
            // reached.
            batch.candidates[1].sdpMid = QStringLiteral("nowhere");
            batch.candidates[1].sdpMLineIndex.reset();
            return awaitTask(controller_->send("POST",
                                               sessionPath(request.sessionId) + QStringLiteral("/candidates"),
                                               encodeProtocolJson(encodeIceCandidateBatch(batch)),
                                               controller_->pairedHeaders(request.sessionToken)));
        };
        for (const int first : {0, 64}) {
            const Reply refused = post(first);
            // The refusal must come from the bad candidate and not yet from the bound, so 413 is
            // ruled out along with 200.
            QVERIFY2(refused.status != 200 && refused.status != 413, refused.raw.constData());
        }
        // One candidate of each batch was applied, which makes 2. The bound nevertheless counts
        // both batches in full, 64 + 64 = 128, so the third batch gets 413. Counting only applied
        // candidates would let such batches be repeated many times over.
        QCOMPARE(runtime->remoteCandidatesApplied, 2);
        const Reply past = post(128);
        QCOMPARE(past.status, 413);
        QCOMPARE(codeOf(past), QStringLiteral("rate-limited"));
        QCOMPARE(runtime->remoteCandidatesApplied, 2);
        QCOMPARE(deleteSession(request.sessionId, request.sessionToken).status, 200);
    }

    // Candidates whose body was still being read when their session ended never reach the next session.
    void candidatesForReplacedSession() {
        const auto first =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(first)).status, 201);
        Completer<> bodyArrives;
        const auto post = candidatesRequest(*controller_, controllerFp_, first.sessionId, first.sessionToken,
                                            candidateBatch(2, 0), bodyArrives);
        // The handler starts at once and is let in for the first session, then stops at the closed
        // gate. The session is ended and replaced while it waits.
        auto reply = harness_->routes().handlePostCandidates(*post, first.sessionId);
        QCOMPARE(deleteSession(first.sessionId, first.sessionToken).status, 200);
        const auto second =
            awaitTask(controller_->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(controller_->create(second)).status, 201);
        bodyArrives.complete();
        const HttpResponse response = awaitTask(std::move(reply));
        // A post that found no session from the start would get 401. This one was already let in,
        // so the session has to be looked at again after the body has arrived, and the answer is
        // 404.
        QCOMPARE(response.status, 404);
        QCOMPARE(codeOf(response), QStringLiteral("session-not-found"));
        QCOMPARE(sessions().incoming()->sessionId, second.sessionId);
        // Zero shows that the late batch did not end up in the new session, although the same
        // controller owns both.
        QCOMPARE(sessions().incoming()->runtime->remoteCandidatesApplied, 0);
        QCOMPARE(deleteSession(second.sessionId, second.sessionToken).status, 200);
    }

    // A controller that takes connections and never answers: only a few requests reach it at once, and
    // every one of them is given up when the session ends.
    void silentControllerIsBounded() {
        SilentController silent(*harness_->controllerSide->container);
        const CreateSessionRequestDto request = createPushingTo(silent.server);
        QVERIFY(sessions().incoming());
        // Ten state changes, each pushed, on top of the candidates.
        for (int i = 0; i < 10; ++i)
            sessions().updateIncomingState([](WebcamSessionStateDto s) { return s; });
        // The wait ends when as many requests as are allowed at once have arrived. Since none is
        // answered, no place becomes free and the others stay in the queue.
        QTRY_COMPARE_WITH_TIMEOUT(silent.server.requests.size(), ControllerRequests::maxInFlight, 20000);
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        QCOMPARE(runtime->controllerRequests.inFlight(), ControllerRequests::maxInFlight);
        QVERIFY(runtime->controllerRequests.waiting() > 0);
        // The wait is longer than usual because the end has to deal with a controller that answers
        // nothing.
        const Reply ended = awaitTask(controller_->send("DELETE", sessionPath(request.sessionId), {},
                                                        controller_->pairedHeaders(request.sessionToken)),
                                      60s);
        QCOMPARE(ended.status, 200);
        QVERIFY(!sessions().incoming());
        QTRY_COMPARE_WITH_TIMEOUT(silent.closed, silent.server.connections, 20000);
        // The number of connections equals the number allowed at once, so the queued requests were
        // dropped without ever opening one.
        QCOMPARE(silent.server.connections, ControllerRequests::maxInFlight);
    }

    // A request to the controller is given up at its deadline, and that counts as an interruption.
    void controllerRequestDeadline() {
        // The default is checked before it is changed, which also shows that init restored it. The
        // shorter limit is set before the create so that it holds for the requests of this
        // session.
        QCOMPARE(sessions().limits().controllerRequest, 30s);
        sessions().limits().controllerRequest = 1s;
        SilentController silent(*harness_->controllerSide->container);
        const CreateSessionRequestDto request = createPushingTo(silent.server);
        QVERIFY(sessions().incoming());
        const std::shared_ptr<IncomingSessionRuntime> runtime = sessions().incoming()->runtime;
        sessions().updateIncomingState([](WebcamSessionStateDto s) { return s; });
        QTRY_VERIFY_WITH_TIMEOUT(!silent.server.requests.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed > 0 && silent.closed == silent.server.connections, 20000);
        // A missed deadline does not end the session. It is still negotiating, from where the
        // phase rules do not allow reconnecting, so the reconnect timer is what shows the
        // interruption here.
        QVERIFY(sessions().incoming());
        QVERIFY(runtime->reconnectTimer);
        QCOMPARE(deleteSession(request.sessionId, request.sessionToken).status, 200);
    }

    // Pushes carry the session's token only to the paired controller's certificate, even when another
    // certificate at that address is pinned as well; a refused push counts as an interruption.
    void pushesOnlyToPairedCertificate_data() {
        QTest::addColumn<bool>("impostorPinned");
        QTest::newRow("another certificate at the controller's address") << false;
        QTest::newRow("that certificate pinned there too") << true;
    }
    void pushesOnlyToPairedCertificate() {
        QFETCH(bool, impostorPinned);
        AppContainer &other = *harness_->stranger->container;
        // The server presents the stranger's certificate and would answer normally. That its list
        // of requests stays empty is therefore the device's doing.
        FakePeerServer impostor(other.get<SecurityContextNotifier>().state(), {}, QHostAddress::Any);
        const CreateSessionRequestDto request = createPushingTo(impostor);
        QVERIFY(sessions().incoming());
        // Remembering a fingerprint makes that certificate known for this address and port. In
        // this row the device knows it there and still must not send it the session's token.
        if (impostorPinned)
            device().get<PeerHttpClients>().fingerprints()->rememberPeerFingerprint(
                fingerprintOf(other), sessions().incoming()->controller.ip, impostor.port());
        // The watchdog could change the phase by itself, and the test would then not know what the
        // refused push had caused.
        sessions().incoming()->runtime->watchdogTimer->stop();
        // The phase is set by hand because no video flows here. An interruption can show as
        // reconnecting only from previewing, and the change itself causes the push that is to be
        // refused.
        sessions().updateIncomingState([](WebcamSessionStateDto s) {
            s.phase = WebcamSessionPhase::previewing;
            return s;
        });
        QTRY_COMPARE_WITH_TIMEOUT(sessions().incoming()->state.phase, WebcamSessionPhase::reconnecting,
                                  20000);
        // The impostor's certificate was seen on the connection, and nothing was sent over it.
        const QString endpoint =
            PeerFingerprintStore::endpointKey(sessions().incoming()->controller.ip, impostor.port());
        // This proves that the device did reach the impostor and saw its certificate. Without it,
        // an empty request list could simply mean that no connection was ever made.
        QCOMPARE(device().get<PeerHttpClients>().fingerprints()->lastSeen().at(endpoint),
                 fingerprintOf(other).toLower());
        QVERIFY(impostor.requests.isEmpty());
        QCOMPARE(deleteSession(request.sessionId, request.sessionToken).status, 200);
        // Ending the session brings further pushes, windingDown and the final state, and these
        // must be held back in the same way.
        QVERIFY(impostor.requests.isEmpty());
    }

    // Each route's limiter at its edge; DELETE has none.
    void rateLimits() {
        const QString preflight = QStringLiteral("/orvane/remote/webcam/preflight");
        // The first 20 requests pass and the next one gets 429. init has refilled the buckets, so
        // the count starts from zero.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(awaitTask(controller_->send("GET", preflight, {}, controller_->pairedHeaders())).status,
                     200);
        QCOMPARE(awaitTask(controller_->send("GET", preflight, {}, controller_->pairedHeaders())).status,
                 429);
        // Another route's limiter is untouched.
        const QString someSession = sessionPath(newArtifactId());
        // The 401 is the route's own answer to an unknown token. It shows that the request got
        // past the limiter although preflight's is exhausted.
        QCOMPARE(awaitTask(controller_->send("POST", someSession + QStringLiteral("/commands"), "{}",
                                             controller_->pairedHeaders(newToken())))
                     .status,
                 401);
        const QString sessionsPath = QStringLiteral("/orvane/remote/webcam/sessions");
        // An empty object is not a valid create, so these are answered 400. They use up the
        // limiter all the same: the ninth is refused before its body matters.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(
                awaitTask(controller_->send("POST", sessionsPath, "{}", controller_->pairedHeaders())).status,
                400);
        const Reply limited =
            awaitTask(controller_->send("POST", sessionsPath, "{}", controller_->pairedHeaders()));
        QCOMPARE(limited.status, 429);
        QCOMPARE(codeOf(limited), QStringLiteral("rate-limited"));
        // Well beyond the limits above, each DELETE still gets its 404. Ending a session must stay
        // possible however many requests came before.
        for (int i = 0; i < 130; ++i)
            QCOMPARE(deleteSession(newArtifactId(), newToken()).status, 404);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code
// generated for it is included at the very end, after the class.
MEDIA_TEST_MAIN(TestCaptureSessions)
#include "tst_capture_sessions.moc"
