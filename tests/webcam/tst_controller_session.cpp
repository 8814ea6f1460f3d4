// The controller side of a session against real servers on loopback: how failures of requests to the capture
// device become protocol errors, the revision rule of applied states, and the routes the capture device
// pushes to.
#include "core/app_container.h"
#include "core/errors.h"
#include "core/model/record_entry.h"
#include "core/secure_random.h"
#include "net/http/http_server.h"
#include "net/http/router.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_urls.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"
#include "records/artifact_transfer_service.h"
#include "records/records_notifier.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/test_container.h"
#include "webcam/media/video_renderer.h"
#include "webcam/media/video_track.h"
#include "webcam/protocol/protocol_json.h"
#include "webcam/session/controller_errors.h"
#include "webcam/session/controller_routes.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/session_diagnostics.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The outgoing slot on its own, as the coordinator keeps it.
class SlotOnly : public OutgoingSlotHost {
public:
    // Hands out a reference to the member itself, so a session that a test writes straight into
    // the slot is what the sessions object reads next.
    const std::optional<OutgoingWebcamSession> &outgoingSession() const override { return session; }
    bool otherSessionExists() const override { return false; }
    // Replaces the whole session, so passing no session empties the slot. The ended pair is
    // overwritten only when one is given: a later publication without one leaves the last pair
    // readable through lastEndedOutgoing().
    void publishOutgoing(std::optional<OutgoingWebcamSession> next,
                         std::optional<std::pair<QString, QString>> ended) override {
        session = std::move(next);
        if (ended)
            lastEnded = ended;
        ++publications;
    }
    void updateLiveKeepAwake() override {}
    std::optional<std::pair<QString, QString>> lastEndedOutgoing() const override { return lastEnded; }

    std::optional<OutgoingWebcamSession> session;
    std::optional<std::pair<QString, QString>> lastEnded;
    // Goes up on each publishOutgoing() call, even when the new session equals the old one. That
    // lets revisionRule tell an ignored state from one that was published again.
    int publications = 0;
};

// Builds a complete raw HTTP reply. Content-Length is taken from the byte size of the body, so
// "{}" announces 2; a wrong length would leave the client waiting or cut the JSON short and change
// which error a row produces.
QByteArray jsonReplyBytes(int status, const QByteArray &body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// The id that stateOf() and sessionAt() both default to. A state reaches the session in the slot
// only when the two agree, so a test that changes one has to change the other.
const QString sessionId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString sessionToken = QString(43, QLatin1Char('t'));

// Builds a state in which only the revision, the recording time and the id vary. Two calls that
// differ in one argument therefore differ in nothing else, which lets a test pin its outcome on
// that argument.
WebcamSessionStateDto stateOf(qint64 revision, std::optional<qint64> elapsed = std::nullopt,
                              const QString &id = sessionId) {
    WebcamSessionStateDto state;
    state.sessionId = id;
    state.revision = revision;
    state.phase = WebcamSessionPhase::previewing;
    state.selectedCameraId = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    state.selectedCameraName = QStringLiteral("Cam");
    state.previewWidth = 1280;
    state.previewHeight = 720;
    state.previewFps = 30;
    // The recording fields are filled in only together with an elapsed time. Without one, the
    // state is a plain preview with the recording fields left at their defaults.
    if (elapsed) {
        state.recordingState = WebcamRecordingState::recording;
        state.recordingArtifactId = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
        // A fixed start time keeps the states at 3000 ms and 4000 ms apart in recordingElapsedMs
        // alone.
        state.recordingStartedAt = UtcTime::fromMicros(1700000000000000);
        state.recordingElapsedMs = elapsed;
    }
    return state;
}

// n host candidates of the capture device.
QList<IceCandidateDto> candidatesOf(int n) {
    // The index goes into both the candidate's number and its port, so no two entries of a list
    // are alike: candidatesOf(128) covers ports 50000 to 50127. Zero gives an empty list.
    QList<IceCandidateDto> out;
    for (int i = 0; i < n; ++i)
        out.append(IceCandidateDto{
            QStringLiteral("candidate:%1 1 udp 2122260223 10.231.7.2 %2 typ host").arg(i).arg(50000 + i),
            QStringLiteral("0"), qint64(0)});
    return out;
}

// The protocol error a task fails with; none when it succeeds.
template <typename T> std::optional<WebcamProtocolError> failureOf(QCoro::Task<T> task) {
    // Only protocol errors are turned into a result. Another exception passes through to the test,
    // and the value of a task that succeeds is dropped.
    try {
        awaitTask(std::move(task));
    } catch (const WebcamProtocolError &error) {
        return error;
    }
    return std::nullopt;
}

// Builds a session that is past its start, with lastRevision equal to the state's revision as the
// revision rule expects. The session id is fixed, even when the given state carries another one.
// The connected flag is not set here, so revisionRule can watch an applied state turn it on.
OutgoingWebcamSession sessionAt(const Device &device, const WebcamSessionStateDto &state) {
    OutgoingWebcamSession session;
    session.sessionId = sessionId;
    session.sessionToken = sessionToken;
    session.device = device;
    // Requests to the capture device carry this kind of pair id, while pushes coming from it must
    // name pairedDeviceId below. The two differ on purpose, so mixing them up makes a test fail.
    session.pairId = QStringLiteral("11111111111111111111111111111111");
    session.pairedDeviceId = QStringLiteral("22222222222222222222222222222222");
    session.remoteState = state;
    session.phase = state.phase;
    session.lastRevision = state.revision;
    session.starting = false;
    // A new runtime for each session, so candidate counts and queues start empty. It is held by a
    // shared pointer: copies of the session made while publishing still point to the same runtime.
    session.runtime = std::make_shared<OutgoingSessionRuntime>();
    return session;
}

// Thrown by a trace listener: not a standard exception.
struct TraceRefused {};

} // namespace

// Each test builds its own slot and sessions object, so session state does not pass from one data
// row to the next. The container is shared by all of them, and what a test leaves in its services,
// such as records and transfer leases, is still there for the next row.
class TestControllerSession : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Built on dir_, which is declared first and so outlives it.
    std::unique_ptr<AppContainer> container_;
    // The capture device's identity: the fake servers present this certificate, captureDevice()
    // pins its hash, and pushRoutes uses it as the client certificate of a good push.
    StoredSecurityContext capture_;

    // Describes a device whose pinned fingerprint matches the fake server's certificate. Tests
    // without a fake server pass port 1, as they have no listening port to give.
    Device captureDevice(quint16 port) const {
        Device device;
        device.ip = QStringLiteral("127.0.0.1");
        device.port = port;
        device.fingerprint = capture_.certificateHash;
        device.alias = QStringLiteral("Desk");
        device.deviceType = DeviceType::mac;
        return device;
    }

private Q_SLOTS:
    void initTestCase() {
        container_ = makeTestContainer(dir_);
        capture_ = generateSecurityContext();
    }
    void cleanupTestCase() { container_.reset(); }

    // Every way a request to the capture device can fail, and the protocol error the pages see.
    void errorTranslation_data() {
        // The server column picks how the fake device behaves. The reply bytes matter only for
        // "reply"; the other two kinds send nothing.
        QTest::addColumn<QString>("server"); // reply, silent, close
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("cancelReason"); // canceled while waiting, with this reason
        QTest::addColumn<bool>("wrongPin");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The device stays silent and nobody cancels, so the client's own receive timeout of 300
        // ms ends the request. This is the case that gives 408.
        QTest::newRow("time-out") << "silent" << QByteArray() << QString() << false << 408
                                  << "connection-timeout";
        QTest::newRow("connection error")
            << "close" << QByteArray() << QString() << false << 503 << "connection-failed";
        // The server would answer 200, so the failure can come only from the fingerprint that does
        // not match its certificate.
        QTest::newRow("pin mismatch")
            << "reply" << jsonReplyBytes(200, "{}") << QString() << true << 403 << "connection-untrusted";
        QTest::newRow("stable code") << "reply"
                                     << jsonReplyBytes(
                                            409, R"({"message":"camera-in-use","code":"camera-in-use"})")
                                     << QString() << false << 409 << "camera-in-use";
        // Shows that the status is taken from the reply along with the code: 429 stays 429 and is
        // not folded into 409.
        QTest::newRow("stable code keeps its status")
            << "reply" << jsonReplyBytes(429, R"({"code":"rate-limited"})") << QString() << false << 429
            << "rate-limited";
        // An unknown code loses its status too: the reply says 500, the pages see 409 with the
        // general code.
        QTest::newRow("code not stable") << "reply" << jsonReplyBytes(500, R"({"code":"exploded"})")
                                         << QString() << false << 409 << "session-not-ready";
        // This code is one the controller produces itself when a connection breaks, as in the
        // "connection error" row. Coming from a device it is treated like an unknown code, so a
        // device cannot pass its reply off as a local connection failure.
        QTest::newRow("own code not accepted from a peer")
            << "reply" << jsonReplyBytes(503, R"({"code":"connection-failed"})") << QString() << false << 409
            << "session-not-ready";
        // A code of another JSON type counts as no code; reading it must not throw a JSON error in
        // place of the protocol error.
        QTest::newRow("code not a string") << "reply" << jsonReplyBytes(409, R"({"code":7})") << QString()
                                           << false << 409 << "session-not-ready";
        QTest::newRow("no code") << "reply" << jsonReplyBytes(404, R"({"message":"Route not found"})")
                                 << QString() << false << 409 << "session-not-ready";
        QTest::newRow("body not an object")
            << "reply" << jsonReplyBytes(400, "[1]") << QString() << false << 409 << "session-not-ready";
        QTest::newRow("body not JSON") << "reply" << jsonReplyBytes(502, "Bad gateway") << QString() << false
                                       << 409 << "session-not-ready";
        // The same silence as in the "time-out" row, but the request is canceled after 50 ms,
        // before the 300 ms timeout. The cancel reason then decides the result: the same code as a
        // timeout, with status 409 instead of 408.
        QTest::newRow("start limit") << "silent" << QByteArray() << "startup-timeout" << false << 409
                                     << "connection-timeout";
        QTest::newRow("page closed") << "silent" << QByteArray() << "Controller closed" << false << 409
                                     << "startup-canceled";
    }
    // Runs one request that must fail, keeps whatever was thrown, and translates it the way it is
    // shown to the pages. The two steps are apart because requestCapture() throws the client's
    // error and protocolErrorFromClientError() maps it.
    void errorTranslation() {
        QFETCH(QString, server);
        QFETCH(QByteArray, reply);
        QFETCH(QString, cancelReason);
        QFETCH(bool, wrongPin);
        QFETCH(int, status);
        QFETCH(QString, code);

        FakePeerServer peer(capture_, [&](const FakePeerServer::Request &) {
            if (server == QLatin1String("silent"))
                return FakePeerServer::Answer{FakePeerServer::Action::Silent, {}};
            if (server == QLatin1String("close"))
                return FakePeerServer::Answer{FakePeerServer::Action::Close, {}};
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, reply};
        });
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        PeerClientOptions options;
        // Short enough to keep the silent row quick, yet well above the 50 ms after which the
        // cancel rows act. If it were below that, those rows would end as timeouts.
        options.receiveTimeout = 300ms;
        PeerHttpClient client(options, container_->get<SecurityContextNotifier>().state(),
                              std::make_shared<PeerFingerprintStore>());
        Device device = captureDevice(peer.port());
        // A second generated certificate gives a well-formed hash that belongs to another key, so
        // the pin is compared and fails instead of being rejected for its form.
        if (wrongPin)
            device.fingerprint = generateSecurityContext().certificateHash;
        std::optional<CancelToken> cancel;
        if (!cancelReason.isEmpty()) {
            cancel = CancelToken();
            // The timer fires while awaitTask() is waiting. It cancels its own copy of the token
            // while the request holds another, so the row depends on copies sharing one
            // cancellation. The lambda is mutable because its captured copy is const otherwise.
            QTimer::singleShot(50, [token = *cancel, cancelReason]() mutable { token.cancel(cancelReason); });
        }
        std::exception_ptr error;
        try {
            const OutgoingSessions::CaptureRequest request{"GET", sessionPath(sessionId), std::nullopt,
                                                           sessionToken, cancel};
            awaitTask(sessions.requestCapture(client, device,
                                              QStringLiteral("11111111111111111111111111111111"), request));
        } catch (...) {
            // Failures of several types arrive here, so the exception is kept as a pointer, which
            // is also the form that the check and the translation take.
            error = std::current_exception();
        }
        QVERIFY(error);
        // Makes sure the failure is one that the translation is meant for, before its result is
        // compared.
        QVERIFY(isClientError(error));
        const WebcamProtocolError translated = protocolErrorFromClientError(error);
        QCOMPARE(translated.httpStatus(), status);
        QCOMPARE(translated.code(), code);
    }

    // Every request is pinned: the pairing headers and the bearer token go only to the paired certificate.
    void pinnedRequestCarriesPairingHeaders() {
        FakePeerServer peer(capture_, [](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, jsonReplyBytes(200, "{}")};
        });
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        PeerHttpClient client({}, container_->get<SecurityContextNotifier>().state(),
                              std::make_shared<PeerFingerprintStore>());
        const OutgoingSessions::CaptureRequest request{"GET", sessionPath(sessionId), std::nullopt,
                                                       sessionToken, std::nullopt};
        const PeerResponse response = awaitTask(sessions.requestCapture(
            client, captureDevice(peer.port()), QStringLiteral("11111111111111111111111111111111"), request));
        QCOMPARE(response.status, 200);
        // One call makes one request: no retry and no extra probe of the device.
        QCOMPARE(peer.requests.size(), 1);
        // The lines are compared whole, so the lower-case header names and the single space after
        // the colon are part of what is checked.
        const QList<QByteArray> lines = peer.requests.first().headerLines();
        QVERIFY(lines.contains("x-webcam-pair-id: 11111111111111111111111111111111"));
        // This is the controller's own certificate hash, not the device's: it tells the device who
        // is calling. The device's hash is the one used for pinning.
        QVERIFY(lines.contains("x-webcam-fingerprint: " +
                               container_->get<SecurityContextNotifier>().state().certificateHash.toUtf8()));
        QVERIFY(lines.contains("authorization: Bearer " + sessionToken.toUtf8()));
    }

    // Only a newer revision applies, or the same revision with another recording time; states of other
    // sessions never do. The create reply goes through the same rule.
    void revisionRule_data() {
        QTest::addColumn<qint64>("revision");
        QTest::addColumn<QVariant>("elapsed"); // null: none
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<qint64>("lastRevision");
        // A null QVariant stands for "no recording time"; revisionRule() turns it into an empty
        // optional.
        const QVariant none;
        QTest::newRow("older") << qint64(5) << none << sessionId << false << qint64(6);
        // The session holds revision 6 with 3000 ms. Another recording time does not help a state
        // whose revision is behind: 5 is below 6, so it is ignored.
        QTest::newRow("older with another time")
            << qint64(5) << QVariant(qint64(9000)) << sessionId << false << qint64(6);
        // Equal revisions, 4000 ms against 3000 ms: the state applies and lastRevision stays at 6.
        // This is how the recording clock can advance without a new revision.
        QTest::newRow("same, new recording time")
            << qint64(6) << QVariant(qint64(4000)) << sessionId << true << qint64(6);
        QTest::newRow("same, same recording time")
            << qint64(6) << QVariant(qint64(3000)) << sessionId << false << qint64(6);
        // A missing time differs from 3000 ms as well, but does not count as another recording
        // time. If it did, a state of the same revision could wipe the running clock.
        QTest::newRow("same, no recording time") << qint64(6) << none << sessionId << false << qint64(6);
        QTest::newRow("newer") << qint64(7) << none << sessionId << true << qint64(7);
        // The reply to the create request can arrive after a push that overtook it. With revision
        // 1 against 6 it must not turn the session back.
        QTest::newRow("create reply after a newer push")
            << qint64(1) << none << sessionId << false << qint64(6);
        // Revision 8 would be new enough, so the id alone is what keeps this state out.
        QTest::newRow("other session")
            << qint64(8) << none << QStringLiteral("fedcba9876543210fedcba9876543210") << false << qint64(6);
    }
    // Puts a session at revision 6 with 3000 ms into the slot, feeds it one state and checks that
    // the state was taken whole or left no trace.
    void revisionRule() {
        QFETCH(qint64, revision);
        QFETCH(QVariant, elapsed);
        QFETCH(QString, id);
        QFETCH(bool, applied);
        QFETCH(qint64, lastRevision);

        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        const WebcamSessionStateDto before = stateOf(6, 3000);
        slot.session = sessionAt(captureDevice(1), before);
        const auto incoming = stateOf(
            revision, elapsed.isNull() ? std::nullopt : std::optional<qint64>(elapsed.toLongLong()), id);
        QCOMPARE(sessions.applyRemoteSessionState(incoming), applied);
        QCOMPARE(slot.session->lastRevision, lastRevision);
        // Compares the complete state, so a rejected one may not leave even a single field behind.
        QVERIFY(slot.session->remoteState == (applied ? incoming : before));
        QCOMPARE(slot.publications, applied ? 1 : 0);
        // The session starts unconnected, and an applied state marks it connected. An ignored one,
        // though received, does not.
        QCOMPARE(slot.session->connected, applied);
    }

    // The capture device's pushes: who may push, what a push may hold, and what it changes.
    void pushRoutes_data() {
        QTest::addColumn<QString>("route");  // state or candidates
        QTest::addColumn<QString>("change"); // what differs from a good push
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // empty: the body is {}
        QTest::addColumn<qint64>("lastRevision");
        QTest::addColumn<int>("queued");
        // An empty change is the good push that the other rows vary. Against the session's
        // revision 6 it carries 7.
        QTest::newRow("newer state") << "state"
                                     << "" << 200 << "" << qint64(7) << 0;
        // An ignored state is still answered with 200 and an empty object, so the device does not
        // learn from the reply whether its state was applied.
        QTest::newRow("older state ignored") << "state"
                                             << "older" << 200 << "" << qint64(6) << 0;
        QTest::newRow("extra key") << "state"
                                   << "extra key" << 400 << "invalid-session-state" << qint64(6) << 0;
        QTest::newRow("state too large") << "state"
                                         << "too large" << 413 << "invalid-session-state" << qint64(6) << 0;
        QTest::newRow("other session") << "state"
                                       << "other session" << 401 << "invalid-session-token" << qint64(6) << 0;
        // The revision -1 marks that there is no session to look at afterwards. The code is the
        // same as for a wrong token, so the reply does not tell the two apart.
        QTest::newRow("no session") << "state"
                                    << "no session" << 401 << "invalid-session-token" << qint64(-1) << 0;
        QTest::newRow("fingerprint header in upper case")
            << "state"
            << "upper fingerprint" << 200 << "" << qint64(7) << 0;
        QTest::newRow("other pair id") << "state"
                                       << "other pair id" << 401 << "invalid-session-token" << qint64(6) << 0;
        QTest::newRow("other token") << "state"
                                     << "other token" << 401 << "invalid-session-token" << qint64(6) << 0;
        // The header names the new certificate correctly, so header and connection agree. The push
        // is refused because that certificate is not the one of the session's device.
        QTest::newRow("other certificate")
            << "state"
            << "other certificate" << 401 << "invalid-session-token" << qint64(6) << 0;
        QTest::newRow("candidates before the answer") << "candidates"
                                                      << "" << 200 << "" << qint64(6) << 1;
        // The count stands at 128, so one more candidate would make 129. It is refused and not put
        // into the queue either.
        QTest::newRow("candidate past 128") << "candidates"
                                            << "128 applied" << 413 << "rate-limited" << qint64(6) << 0;
        QTest::newRow("unreadable candidates") << "candidates"
                                               << "extra key" << 400 << "ice-failed" << qint64(6) << 0;
    }
    // Sends one push over a real connection to the controller's routes and compares the reply and
    // the session left in the slot. The change column alters one thing of an otherwise good push,
    // so the expected code belongs to that one thing.
    void pushRoutes() {
        QFETCH(QString, route);
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(qint64, lastRevision);
        QFETCH(int, queued);

        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        // New limiters for each row, so pushes of earlier rows do not count towards this one.
        RateLimiter stateLimiter(120), candidatesLimiter(120);
        ControllerRoutes routes(sessions, slot, stateLimiter, candidatesLimiter);
        auto router = std::make_shared<Router>();
        routes.registerControllerSessionRoutes(*router);
        const StoredSecurityContext own = container_->get<SecurityContextNotifier>().state();
        HttpServer server(router, QSslCertificate(certificatePem(own).toUtf8(), QSsl::Pem),
                          QSslKey(privateKeyPem(own).toUtf8(), QSsl::Rsa, QSsl::Pem));
        // Port 0 lets the system choose a free port, which server.port() gives back when the URL
        // is built.
        server.listen(QHostAddress::LocalHost, 0);

        if (change != QLatin1String("no session"))
            slot.session = sessionAt(captureDevice(1), stateOf(6));
        if (change == QLatin1String("128 applied")) {
            // Both values are needed. Without an applied answer the candidate would go to the
            // empty queue and be accepted, whatever the count of applied ones.
            slot.session->runtime->answerApplied = true;
            slot.session->runtime->remoteCandidatesApplied = 128;
        }
        const StoredSecurityContext client =
            change == QLatin1String("other certificate") ? generateSecurityContext() : capture_;
        PeerHttpClient peer({}, client, std::make_shared<PeerFingerprintStore>());

        Json body;
        if (route == QLatin1String("state")) {
            body = encodeSessionState(stateOf(change == QLatin1String("older") ? 5 : 7));
        } else {
            body = Json::object();
            // The nested braces make an array holding one object with three keys.
            body["candidates"] =
                Json::array({{{"candidate", "candidate:1 1 udp 2122260223 10.231.7.2 50000 typ host"},
                              {"sdpMid", "0"},
                              {"sdpMLineIndex", 0}}});
        }
        // Works on both routes: a body with an unknown key is refused as a whole, with the code of
        // the route it was sent to.
        if (change == QLatin1String("extra key"))
            body["extra"] = 1;
        QByteArray bytes = encodeProtocolJson(body);
        // One byte more than 64 KiB. Spaces alone are not valid JSON either, yet the row expects
        // 413 and not 400, so the size has to be judged before the body is parsed.
        if (change == QLatin1String("too large"))
            bytes = QByteArray(65537, ' ');

        PeerRequest request;
        request.method = route == QLatin1String("state") ? "PUT" : "POST";
        // Only the id in the path changes; the token and the pairing headers stay those of the
        // real session.
        const QString pushedId = change == QLatin1String("other session")
                                     ? QStringLiteral("fedcba9876543210fedcba9876543210")
                                     : sessionId;
        request.url = peerUrl(route == QLatin1String("state") ? controllerStatePath(pushedId)
                                                              : controllerCandidatesPath(pushedId),
                              QStringLiteral("127.0.0.1"), server.port());
        // The good value is the session's pairedDeviceId from sessionAt(), not its pairId.
        const QString pairId = change == QLatin1String("other pair id")
                                   ? QStringLiteral("33333333333333333333333333333333")
                                   : QStringLiteral("22222222222222222222222222222222");
        // The other token has the same length, so it differs in content and not in form.
        const QString token =
            change == QLatin1String("other token") ? QString(43, QLatin1Char('u')) : sessionToken;
        // Only the header's spelling changes; the client still presents the same certificate. The
        // hash must be compared without regard to case for this push to pass.
        const QString fingerprint = change == QLatin1String("upper fingerprint")
                                        ? client.certificateHash.toUpper()
                                        : client.certificateHash;
        request.headers = peerRequestHeaders(pairId, token, fingerprint);
        request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        request.body = bytes;
        const PeerResponse response = awaitTask(peer.send(request));

        QCOMPARE(response.status, status);
        const Json reply = decodeProtocolJson(response.body);
        if (code.isEmpty()) {
            QVERIFY(reply == Json::object());
        } else {
            QCOMPARE(QString::fromStdString(reply.value("code", std::string())), code);
            QCOMPARE(QString::fromStdString(reply.value("message", std::string())), code);
        }
        // Checked for refusals as well as for accepted pushes.
        QCOMPARE(response.header("cache-control"), QByteArray("no-store"));
        // A push without a session must not create one. The return is needed because the checks
        // below read the session.
        if (lastRevision < 0) {
            QVERIFY(!slot.session);
            return;
        }
        QCOMPARE(slot.session->lastRevision, lastRevision);
        QCOMPARE(int(slot.session->runtime->queuedRemoteCandidates.size()), queued);
        // A refused candidate leaves the count at 128, and a queued one does not raise it from 0.
        QCOMPARE(slot.session->runtime->remoteCandidatesApplied,
                 change == QLatin1String("128 applied") ? 128 : 0);
    }

    // The capture device's candidates: before the answer they wait in a queue of at most 128, which does not
    // count towards the 128 handed to the peer connection; a batch past either bound is refused whole.
    void candidateBounds_data() {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("applied");
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("taken");
        // Before the answer only the queue is measured: 64 waiting and 64 new make exactly 128,
        // which still fits.
        QTest::newRow("queue up to 128") << false << 64 << 0 << 64 << true;
        // 65 and 64 make 129. Although 63 of the batch would fit, none is taken and the queue
        // stays at 65.
        QTest::newRow("queue past 128") << false << 65 << 0 << 64 << false;
        // Waiting and new candidates come to 164 here, but after the answer only those already
        // applied count, so the batch is measured as 0 + 64.
        QTest::newRow("queued ones not counted after the answer") << true << 100 << 0 << 64 << true;
        QTest::newRow("applied up to 128") << true << 0 << 64 << 64 << true;
        QTest::newRow("applied past 128") << true << 0 << 65 << 64 << false;
    }
    void candidateBounds() {
        QFETCH(bool, answered);
        QFETCH(int, queued);
        QFETCH(int, applied);
        QFETCH(int, batch);
        QFETCH(bool, taken);
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        slot.session = sessionAt(captureDevice(1), stateOf(6));
        // A reference into the shared runtime, so the changes made by the sessions object show up
        // in the checks below.
        OutgoingSessionRuntime &runtime = *slot.session->runtime;
        runtime.answerApplied = answered;
        runtime.remoteCandidatesApplied = applied;
        runtime.queuedRemoteCandidates = candidatesOf(queued);

        const IceCandidateBatchDto pushed{candidatesOf(batch)};
        const std::optional<WebcamProtocolError> refused = failureOf(sessions.addRemoteCandidates(pushed));
        QCOMPARE(!refused, taken);
        if (refused) {
            QCOMPARE(refused->httpStatus(), 413);
            QCOMPARE(refused->code(), QStringLiteral("rate-limited"));
        }
        // An accepted batch goes to exactly one place, the queue before the answer or the peer
        // connection after it; a refused one changes neither number.
        const bool queuedNow = taken && !answered, appliedNow = taken && answered;
        QCOMPARE(int(runtime.queuedRemoteCandidates.size()), queued + (queuedNow ? batch : 0));
        QCOMPARE(runtime.remoteCandidatesApplied, applied + (appliedNow ? batch : 0));
    }

    // A device that fills the queue before the answer and pushes more right after it still gets no more than
    // 128 candidates handed over: the queued ones are handed over only as far as the bound leaves room.
    void queuedCandidatesStayWithinTheBound() {
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        slot.session = sessionAt(captureDevice(1), stateOf(6));
        OutgoingSessionRuntime &runtime = *slot.session->runtime;
        // With the answer applied and 128 still waiting, the 64 new ones are handed over first.
        // That leaves room for 128 - 64 = 64 of the queue; the other 64 are dropped and the queue
        // ends up empty. One more candidate would be the 129th and is refused.
        runtime.queuedRemoteCandidates = candidatesOf(128);
        runtime.answerApplied = true;
        const IceCandidateBatchDto afterAnswer{candidatesOf(64)}, one{candidatesOf(1)};
        awaitTask(sessions.addRemoteCandidates(afterAnswer));
        awaitTask(sessions.applyQueuedRemoteCandidates());
        QCOMPARE(runtime.remoteCandidatesApplied, 128);
        QVERIFY(runtime.queuedRemoteCandidates.isEmpty());
        const auto refused = failureOf(sessions.addRemoteCandidates(one));
        QVERIFY(refused);
        QCOMPARE(refused->httpStatus(), 413);
    }

    // A command whose reply never comes is given up at the command limit as a failure without a reply (409
    // "session-not-ready"), and the next command of the session runs; a refusal that carries the device's
    // state still applies it.
    void commandChainSurvivesLostReply() {
        int commands = 0;
        FakePeerServer peer(capture_, [&](const FakePeerServer::Request &) {
            ++commands;
            // Replies are chosen by order of arrival, so the test also relies on the commands
            // reaching the device in the order they were queued.
            if (commands == 1)
                return FakePeerServer::Answer{FakePeerServer::Action::Silent, {}};
            if (commands == 2) {
                Json refused{{"message", "stale-revision"}, {"code", "stale-revision"}};
                // Revision 8 is newer than the session's 6, so it passes the revision rule even
                // though it arrives inside a refusal.
                refused["state"] = encodeSessionState(stateOf(8));
                return FakePeerServer::Answer{FakePeerServer::Action::Reply,
                                              jsonReplyBytes(409, encodeProtocolJson(refused))};
            }
            CommandResultDto result;
            result.commandId = QStringLiteral("cccccccccccccccccccccccccccccccc");
            result.revision = 9;
            result.state = stateOf(9);
            return FakePeerServer::Answer{
                FakePeerServer::Action::Reply,
                jsonReplyBytes(200, encodeProtocolJson(encodeCommandResult(result)))};
        });
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        // Set before the first command is sent, so the unanswered one is given up after 300 ms.
        sessions.limits().command = 300ms;
        slot.session = sessionAt(captureDevice(peer.port()), stateOf(6));

        auto failure = [&](QCoro::Task<CommandResultDto> task) -> std::optional<WebcamProtocolError> {
            try {
                awaitTask(std::move(task));
            } catch (const WebcamProtocolError &error) {
                return error;
            }
            return std::nullopt;
        };
        // All three are queued at once; each waits for the one before it.
        auto lost = sessions.sendPreviewQuality(false);
        // A task starts running when it is created, not when it is awaited. Creating all three
        // before the first wait is what puts them in the chain together.
        auto stale = sessions.sendPreviewQuality(true);
        auto good = sessions.sendPreviewQuality(false);
        const auto timedOut = failure(std::move(lost));
        QVERIFY(timedOut);
        QCOMPARE(timedOut->httpStatus(), 409);
        QCOMPARE(timedOut->code(), QStringLiteral("session-not-ready"));
        const auto refused = failure(std::move(stale));
        QVERIFY(refused);
        QCOMPARE(refused->httpStatus(), 409);
        QCOMPARE(refused->code(), QStringLiteral("stale-revision"));
        // The caller gets an error, but the session has moved on to the device's revision, so the
        // next command can build on it.
        QCOMPARE(slot.session->lastRevision, qint64(8));
        QCOMPARE(awaitTask(std::move(good)).revision, qint64(9));
        QCOMPARE(slot.session->lastRevision, qint64(9));
        // The lost command is not sent again; a repeat would make this 4.
        QCOMPARE(commands, 3);
    }

    // A state poll the device never answers is given up at its limit, so the polls after it run and apply
    // the device's state.
    void silentPollDoesNotHoldLaterPolls() {
        int polls = 0;
        FakePeerServer peer(capture_, [&](const FakePeerServer::Request &) {
            // Counts before comparing, so only the first poll is left without an answer.
            if (++polls == 1)
                return FakePeerServer::Answer{FakePeerServer::Action::Silent, {}};
            return FakePeerServer::Answer{
                FakePeerServer::Action::Reply,
                jsonReplyBytes(200, encodeProtocolJson(encodeSessionState(stateOf(7))))};
        });
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        sessions.limits().poll = 50ms;
        // Limits are set before polling starts. The first poll is given up after about 300 ms, and
        // a later one brings revision 7; the 10 seconds allowed below are only a margin for slow
        // machines.
        sessions.limits().pollReply = 300ms;
        slot.session = sessionAt(captureDevice(peer.port()), stateOf(6));
        sessions.startStatePolling(sessionId);
        QTRY_COMPARE_WITH_TIMEOUT(slot.session->lastRevision, qint64(7), 10000);
        QVERIFY(polls >= 2);
        // Ends the session while the slot and the fake server still exist, as polling was started
        // for it.
        sessions.endOutgoingSession({});
    }

    // A photo refused by the device leaves a failed record with the device's code and gives up its
    // reservation. One that got no usable reply (connection lost, or no reply within the command limit) keeps
    // both, as the device may still have taken it: its later state carries the record along.
    void refusedPhotoFailsItsRecord_data() {
        QTest::addColumn<QString>("server"); // refuse, close, silent
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("code");
        QTest::newRow("refused") << "refuse"
                                 << "failed"
                                 << "rate-limited"
                                 << "rate-limited";
        // The caller sees an error although the record stays open and has no error code: a lost
        // reply does not prove that the photo was not taken.
        QTest::newRow("connection lost") << "close"
                                         << "requested"
                                         << ""
                                         << "session-not-ready";
        QTest::newRow("no reply within the command limit") << "silent"
                                                           << "requested"
                                                           << ""
                                                           << "session-not-ready";
    }
    // Sends a photo command that fails, checks the record and its reservation, then lets the
    // device's next state name the same photo and checks what becomes of the record.
    void refusedPhotoFailsItsRecord() {
        QFETCH(QString, server);
        QFETCH(QString, status);
        QFETCH(QString, errorCode);
        QFETCH(QString, code);
        FakePeerServer peer(capture_, [&](const FakePeerServer::Request &) {
            if (server == QLatin1String("close"))
                return FakePeerServer::Answer{FakePeerServer::Action::Close, {}};
            if (server == QLatin1String("silent"))
                return FakePeerServer::Answer{FakePeerServer::Action::Silent, {}};
            return FakePeerServer::Answer{
                FakePeerServer::Action::Reply,
                jsonReplyBytes(429, R"({"message":"rate-limited","code":"rate-limited"})")};
        });
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        sessions.limits().command = 300ms;
        // A new id for each row, because the leases live in the shared container and a fixed id
        // would meet those of earlier rows.
        const QString id = newArtifactId();
        auto session = sessionAt(captureDevice(peer.port()), stateOf(6));
        session.sessionId = id;
        // sessionAt() fills in the fixed id, so it is replaced in the session and in its state
        // alike; later states are matched against it.
        session.remoteState.sessionId = id;
        slot.session = session;
        ArtifactTransferService &transfers = container_->get<ArtifactTransferService>();
        // The photo's reservation is read from this lease below, so the lease has to exist before
        // the command is sent.
        transfers.createReceivingLease(session.pairedDeviceId, newToken(), id);

        std::optional<WebcamProtocolError> failure;
        try {
            awaitTask(sessions.sendTakePhoto(CaptureQuality::standard));
        } catch (const WebcamProtocolError &error) {
            failure = error;
        }
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        RecordsNotifier &records = container_->get<RecordsNotifier>();
        QVERIFY(!records.state().isEmpty());
        // Takes the record at the front of the list as the one just made. Records live in the
        // shared container, so those of other rows may be behind it.
        const RecordEntry record = records.state().first();
        QCOMPARE(enumName(record.status), status);
        QCOMPARE(record.errorCode.value_or(QString()), errorCode);
        QCOMPARE(record.captureFingerprint.value_or(QString()), capture_.certificateHash);
        const auto lease = transfers.leaseFor(id);
        QVERIFY(lease);
        const bool kept = status == QLatin1String("requested");
        // The reservation follows the record: an open record still expects its file, a failed one
        // must not hold a place for it.
        QCOMPARE(lease->reservedIds.contains(record.id), kept);

        // The device's next state names the photo, ready to send.
        SessionArtifactDto taken;
        // Uses the id that the controller gave the record, which is how the device's state finds
        // its way back to it.
        taken.artifactId = record.id;
        taken.status = WebcamArtifactStatus::awaitingTransfer;
        taken.capturedAt = UtcTime::fromMicros(1700000000000000);
        taken.width = 1280;
        taken.height = 720;
        taken.sizeBytes = 2048;
        // Revision 7 follows the session's 6, and the id is this row's own; with either one wrong
        // the state would be ignored and the record could not move.
        WebcamSessionStateDto later = stateOf(7, std::nullopt, id);
        later.artifacts = {taken};
        QVERIFY(sessions.applyRemoteSessionState(later));
        // Looks the record up by id each time, since the list may have changed. An empty string
        // means that it is gone.
        auto statusNow = [&] {
            for (const RecordEntry &entry : records.state())
                if (entry.id == record.id)
                    return enumName(entry.status);
            return QString();
        };
        // An open record reaches its new status some time after the state is applied, so the check
        // waits for it. A failed record stays failed even when a later state names its photo as
        // ready.
        if (kept)
            QTRY_COMPARE(statusNow(), QStringLiteral("awaitingTransfer"));
        else
            QCOMPARE(statusNow(), QStringLiteral("failed"));
        // Removes this row's lease from the shared service.
        awaitTask(transfers.cleanupSessionTransfers(id));
    }

    // A track that cannot be attached is logged with the plain type name of what failed, whatever was thrown,
    // and the session goes on.
    void rendererAttachmentFailureIsLogged_data() {
        QTest::addColumn<QString>("thrown");
        QTest::newRow("app error") << "StateError";
        QTest::newRow("not a standard exception") << "TraceRefused";
    }
    // Attaches a track to a session that already has one and lets the diagnostics listener throw
    // in the middle of it, once with an application error and once with a type outside the
    // standard exceptions.
    void rendererAttachmentFailureIsLogged() {
        QFETCH(QString, thrown);
        SlotOnly slot;
        OutgoingSessions sessions(*container_, slot);
        slot.session = sessionAt(captureDevice(1), stateOf(6));
        OutgoingSessionRuntime &runtime = *slot.session->runtime;
        // A renderer and an earlier track id have to be present: only then is the new track a
        // replacement, and only a replacement reports the "interrupted" event that the listener
        // fails on.
        runtime.renderer = std::make_unique<VideoRenderer>();
        runtime.trackId = QStringLiteral("earlier-track");
        // The replaced track's interruption is the step that fails.
        runtime.diagnostics = std::make_shared<SessionDiagnostics>(
            ActivityTrace::Sink{}, QStringLiteral("Preview"), TraceFields{},
            [thrown](const QString &event, const TraceFields &) {
                // Other events pass untouched, so the failure happens at the replacement and
                // nowhere else.
                if (event != QLatin1String("interrupted"))
                    return;
                if (thrown == QLatin1String("StateError"))
                    throw StateError(QStringLiteral("trace closed"));
                // A handler for std::exception would not catch this type, so the code under test
                // has to cope with whatever is thrown.
                throw TraceRefused{};
            });
        const auto track = std::make_shared<VideoTrack>(QStringLiteral("remote"));
        const auto stream = std::make_shared<MediaStream>(QStringLiteral("stream"));

        // Created before the call, so that the warning is captured.
        const LogCapture log;
        sessions.onOutgoingTrack(sessionId, track, stream);
        // Expects exactly one warning, with the bare type name: no namespace, although
        // TraceRefused sits in an unnamed one, and not the error's text "trace closed".
        QCOMPARE(log.messages(QStringLiteral("WebcamSession"), LogLevel::Warning),
                 QStringList{QStringLiteral("[WebRTC][controller] Renderer attachment failed (") + thrown +
                             QLatin1Char(')')});
        // The track still counts as received although attaching it failed, and the exception has
        // not left onOutgoingTrack().
        QVERIFY(runtime.trackReceived);
    }
};

// Runs the tests with an event loop but without a GUI; the sockets, timers and tasks used above
// need that loop.
QTEST_GUILESS_MAIN(TestControllerSession)
#include "tst_controller_session.moc"
