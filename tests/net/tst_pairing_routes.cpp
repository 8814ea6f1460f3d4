/*
 * Starts one real server in a container and sends it HTTPS requests from a second identity, then
 * checks the status, the message and what was stored. Pair requests run from send() through the
 * server to ScriptedPrompts::showPairRequest(), which builds the page model and answers it at once
 * as the test has set. The container, the prompts and the rate limiters are shared by the whole
 * class, so a test that changes one of them has to think of the tests after it. Qt Test runs the
 * functions in the order they are declared, and some later ones need the favorite that the earlier
 * pair tests stored.
 */
#include "core/app_container.h"
#include "core/app_identity.h"
#include "core/local_device_info.h"
#include "core/model/pair_dto.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/startup.h"
#include "core/task_util.h"
#include "net/app_prompts.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/http_server.h"
#include "net/network_log_notifier.h"
#include "net/pairing_routes.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/security_context.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/test_container.h"
#include "ui/devices/pair_request_model.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

constexpr quint16 kPort = 41391; // apart from the default port other tests may use

// How the user answers on the pair request page; "unstored" is a faulty page that answers with a record
// it failed to store.
enum class Answer { approve, decline, none, unstored };

// The pair request page's own model for each request, answered as the user would.
class ScriptedPrompts : public AppPrompts {
public:
    // Not owned. It has to be set before the first pair request, because showPairRequest()
    // dereferences it to build the page.
    AppContainer *container = nullptr;
    // Read at the moment a request arrives, so a test sets it before it sends.
    Answer answer = Answer::approve;
    // What the user changes on the page (the permissions dialog) before approving.
    std::function<FavoriteDevice(FavoriteDevice)> edit;
    // The records as the route handed them over, before edit changed them; a test can rebuild the
    // expected record from one of these.
    QList<FavoriteDevice> requests;
    // The page of the latest request.
    std::unique_ptr<PairRequestModel> page;
    // Counts up over the whole run and is not reset, so a test compares it with a value it took
    // earlier.
    int windowRaised = 0;

    QCoro::Task<bool> confirmPairing(const Device &) override { co_return true; }
    // Answers from inside the call, so for every answer except none the sink is served before this
    // function returns. The page outlives the call, which lets a test press a button on it after
    // the request has ended.
    void showPairRequest(const FavoriteDevice &pending, PairAnswer sink) override {
        requests << pending;
        // Replaces the page of the previous request, which is destroyed here. Only the page gets
        // the edited record; the entry in requests stays as it came.
        page = std::make_unique<PairRequestModel>(*container, edit ? edit(pending) : pending, sink);
        switch (answer) {
        case Answer::approve:
            page->approve();
            break;
        case Answer::decline:
            page->decline();
            break;
        case Answer::unstored:
            // Goes around approve(), the step that stores the record, so the route gets an answer
            // for a record it cannot find among the favorites.
            sink.complete(page->pending());
            break;
        case Answer::none:
            // Leaves the request open: it ends through the answer limit, or when the test itself
            // presses a button on the page.
            break;
        }
    }
    void showMessage(const QString &) override {}
    void showError(const QString &) override {}
    QCoro::Task<> bringWindowToFront() override {
        ++windowRaised;
        co_return;
    }
};

// A JSON object without "message" gives an empty string, so a missing text shows up as a failed
// comparison with the expected one.
QString messageOf(const PeerResponse &r) {
    const Json j = Json::parse(r.body.toStdString());
    return QString::fromStdString(j.value("message", std::string()));
}

} // namespace

// The device and pairing routes over real TLS on loopback, called by a peer with its own identity.
class TestPairingRoutes : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_, so if it is still set at destruction it goes before the directory it
    // was built on.
    std::unique_ptr<AppContainer> container_;
    // Shared with the container's AppPromptsHolder; kept here so that tests can set the next
    // answer and look at the page.
    std::shared_ptr<ScriptedPrompts> prompts_;
    // The calling side's identity: client_ presents its certificate, and honest request bodies
    // claim its certificateHash.
    StoredSecurityContext peer_;
    // The server's own certificate hash. A request that carries it looks like the device talking
    // to itself and gets 412.
    QString ownFingerprint_;
    std::unique_ptr<PeerHttpClient> client_;

    // Sends as peer_ and blocks until the reply is there. An HTTP error status comes back as a
    // normal response, so callers check status themselves.
    PeerResponse send(const QByteArray &method, const QString &path, const QUrlQuery &query = {},
                      const QByteArray &body = {}) {
        PeerRequest request;
        request.method = method;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(kPort).arg(path));
        request.url.setQuery(query);
        request.body = body;
        // Requests without a body, such as the info queries, go out without a content type.
        if (!body.isEmpty())
            request.headers = {{"content-type", "application/json"}};
        return awaitTask(client_->send(request));
    }
    // Port and version are passed on unchecked, so that a test can send a missing port, 65536 or a
    // version the server does not speak.
    QByteArray peerInfo(const QString &fingerprint, std::optional<qint64> port,
                        const QString &version = "W10") {
        RegisterDto dto{.alias = QStringLiteral("Phone"),
                        .deviceModel = QStringLiteral("Pixel"),
                        .deviceType = DeviceType::android,
                        .fingerprint = fingerprint,
                        .port = port,
                        .version = version};
        return dto.toJsonText().toUtf8();
    }
    // Parses peerInfo()'s own JSON back, so the pair tests and the hello tests describe the same
    // phone. The fixed id is the requester's; pairApprovedStoresTheRequester() looks for it in the
    // stored record.
    QByteArray pairBody(const QString &fingerprint, const QString &version = "W10") {
        RegisterDto info =
            RegisterDto::fromJson(Json::parse(peerInfo(fingerprint, 41291, version).toStdString()));
        return PairDto{info, QStringLiteral("aaaabbbbccccddddeeeeffff00001111")}.toJsonText().toUtf8();
    }

private Q_SLOTS:
    // If a check fails in here, Qt Test runs none of the test functions, so they can count on a
    // running server.
    void initTestCase() {
        container_ = makeTestContainer(dir_);
        prompts_ = std::make_shared<ScriptedPrompts>();
        prompts_->container = container_.get();
        // Set before the server starts, so no request can arrive while the prompts are missing.
        container_->get<AppPromptsHolder>().set(prompts_);
        ownFingerprint_ = container_->get<SecurityContextNotifier>().state().certificateHash;
        // The blanks around the name are on purpose: info() expects plain "Desk" in the reply.
        QVERIFY(awaitTask(container_->get<ServerNotifier>().startServer(QStringLiteral("  Desk "), kPort)));
        peer_ = generateSecurityContext();
        // The new fingerprint store holds no pins, and an endpoint without pins accepts whatever
        // certificate is presented, so the client takes the server's certificate.
        client_ = createPeerHttpClient(std::chrono::seconds(2), peer_,
                                       std::make_shared<PeerFingerprintStore>(), std::chrono::seconds(10));
    }
    // The client goes first so that it holds no connection while the server stops, and the
    // container goes last because the server notifier lives in it.
    void cleanupTestCase() {
        client_.reset();
        awaitTask(container_->get<ServerNotifier>().stopServer(true));
        container_.reset();
    }
    // Runs after every test function and every data row. Undoing the platform here rather than in
    // show() also covers a failed check, which leaves the function early.
    void cleanup() { resetCurrentPlatformForTesting(); }

    void info() {
        QUrlQuery self;
        // The caller names the server's own fingerprint as its device id, which is how a device
        // that finds itself on the network is told apart.
        self.addQueryItem(QStringLiteral("deviceId"), ownFingerprint_);
        PeerResponse r = send("GET", QStringLiteral("/orvane/remote/info"), self);
        QCOMPARE(r.status, 412);
        QCOMPARE(r.body, QByteArray(R"({"message":"Self-discovered"})"));

        QUrlQuery announce;
        announce.addQueryItem(QStringLiteral("deviceId"), peer_.certificateHash);
        announce.addQueryItem(QStringLiteral("announce"), QStringLiteral("true"));
        // A port that is not a number does not fail an announcement: the reply is still 200, and
        // the log line below has "invalid" where the port would be.
        announce.addQueryItem(QStringLiteral("port"), QStringLiteral("abc"));
        r = send("GET", QStringLiteral("/orvane/remote/info"), announce);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        // The alias is trimmed and the keys keep their wire order.
        QCOMPARE(
            QString::fromUtf8(r.body),
            QStringLiteral(R"({"alias":"Desk","deviceModel":"Linux","deviceType":"mac","fingerprint":"%1",)"
                           R"("port":%2,"version":"W10"})")
                .arg(ownFingerprint_)
                .arg(kPort));
        // Looks at the newest entry, so it also fails if the route logs something else after this
        // line.
        QCOMPARE(container_->get<NetworkLogNotifier>().state().last().log,
                 QStringLiteral("[TCP] Received /INFO from 127.0.0.1:invalid"));
    }

    // Several rows carry two faults at once; the status they expect fixes the order in which the
    // route makes its checks.
    void hello_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Blanks alone are not JSON either, so 413 instead of 400 shows that the size is judged
        // before the body is parsed.
        QTest::newRow("too large") << QByteArray(70000, ' ') << 413 << "Request body too large";
        QTest::newRow("not json") << QByteArray("{oops") << 400 << "Request body malformed";
        QTest::newRow("no fingerprint")
            << QByteArray(R"({"alias":"x","version":"W10"})") << 400 << "Request body malformed";
        // The empty body is a marker: hello() replaces it with the server's own fingerprint and
        // version X1. Both are faults, and 412 instead of 405 shows that the fingerprint is looked
        // at first.
        QTest::newRow("own fingerprint before version") << QByteArray() << 412 << "Self-discovered";
        // Port 0 is as wrong as version X1 here; 405 shows that the version comes first.
        QTest::newRow("version before port") << peerInfo("ab", 0, "X1") << 405 << "Incompatible application";
        QTest::newRow("no port") << peerInfo("ab", std::nullopt) << 400 << "Sender port is invalid";
        // 65536 is one more than the largest 16-bit port. The version has to be the good W10, or
        // the row would stop at 405.
        QTest::newRow("port too large") << peerInfo("ab", 65536) << 400 << "Sender port is invalid";
    }
    void hello() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        if (body.isEmpty())
            body = peerInfo(ownFingerprint_, 41291, "X1");
        const PeerResponse r = send("POST", QStringLiteral("/orvane/remote/hello"), {}, body);
        QCOMPARE(r.status, status);
        QCOMPARE(messageOf(r), message);
    }

    // The fingerprint in the body is only a claim; it counts when it equals that of the
    // certificate the peer presented in the TLS handshake. The two requests differ in nothing but
    // that claim.
    void helloIsTrustedOnlyFromTheClaimedCertificate() {
        auto &nearby = container_->get<NearbyDevicesNotifier>();
        // Claims another device's fingerprint: answered, but nothing is stored for it.
        PeerResponse r =
            send("POST", QStringLiteral("/orvane/remote/hello"), {}, peerInfo(QString(40, 'c'), 41291));
        QCOMPARE(r.status, 200);
        QVERIFY(!nearby.findDeviceByFingerprint(QString(40, 'c')));
        // Its own certificate's fingerprint: now it is a nearby device.
        r = send("POST", QStringLiteral("/orvane/remote/hello"), {}, peerInfo(peer_.certificateHash, 41291));
        QCOMPARE(r.status, 200);
        const auto found = nearby.findDeviceByFingerprint(peer_.certificateHash);
        QVERIFY(found);
        // peerInfo() puts no address in the body, so this one must come from the connection.
        QCOMPARE(found->ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(found->deviceType, DeviceType::android);
        // The container is shared, so the device is taken out again for the tests that follow.
        nearby.clearDevices();
    }

    // Two ids cross here: the one in the request body is stored as pairId, and the record's own id
    // goes back in the reply as pairId. Each side thus ends up with the id the other one made.
    void pairApprovedStoresTheRequester() {
        prompts_->answer = Answer::approve;
        // Emptied so that the size check below counts the prompts of this request alone.
        prompts_->requests.clear();
        const PeerResponse r =
            send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash));
        QCOMPARE(r.status, 200);
        const PairDto reply = PairDto::fromJson(Json::parse(r.body.toStdString()));
        QCOMPARE(reply.info.fingerprint, ownFingerprint_);
        QCOMPARE(prompts_->requests.size(), 1);
        const auto stored =
            container_->get<FavoriteDevicesNotifier>().findByFingerprint(peer_.certificateHash);
        QVERIFY(stored);
        QCOMPARE(stored->id, reply.pairId); // the id the requester will send back
        QCOMPARE(stored->pairId, QStringLiteral("aaaabbbbccccddddeeeeffff00001111"));
        QCOMPARE(stored->alias, QStringLiteral("Phone"));
        // The handler is set while a pairing waits for its answer; it has to be gone once the
        // reply is out, or the server would still look busy with this one.
        QVERIFY(!container_->get<ServerNotifier>().state()->pairResponseHandler);
        QVERIFY(prompts_->windowRaised > 0);
    }

    // What the user changed on the page is what is kept: the route answers with the id of the record the
    // page stored and stores no copy of its own over it.
    void pairKeepsTheRecordThePageStored() {
        prompts_->answer = Answer::approve;
        // Changes the record on its way to the page, so the route itself has seen only the
        // unedited one. Had the route stored its own copy, these four fields would be back at
        // their old values.
        prompts_->edit = [](FavoriteDevice record) {
            record.allowTakePhotos = false;
            record.allowRecordVideo = false;
            record.hideDevice = true;
            record.editedAlias = QStringLiteral("Kitchen");
            return record;
        };
        prompts_->requests.clear();
        const PeerResponse r =
            send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash));
        // Cleared before the first check: a failing check returns at once and would leave the edit
        // active for later tests.
        prompts_->edit = nullptr;
        QCOMPARE(r.status, 200);
        const PairDto reply = PairDto::fromJson(Json::parse(r.body.toStdString()));
        QCOMPARE(prompts_->requests.size(), 1);
        // Starts from the record the route asked with and repeats the edit on it, so the
        // comparison also covers the fields that nobody touched.
        FavoriteDevice expected = prompts_->requests.first();
        expected.allowTakePhotos = false;
        expected.allowRecordVideo = false;
        expected.hideDevice = true;
        expected.editedAlias = QStringLiteral("Kitchen");
        QCOMPARE(container_->get<FavoriteDevicesNotifier>().findByFingerprint(peer_.certificateHash),
                 expected);
        QCOMPARE(reply.pairId, expected.id);
        // Approved again without changes: the pending record carries the edits over, new id and all.
        const PeerResponse again =
            send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash));
        QCOMPARE(again.status, 200);
        const auto kept = container_->get<FavoriteDevicesNotifier>().findByFingerprint(peer_.certificateHash);
        QCOMPARE(kept->editedAlias, QStringLiteral("Kitchen"));
        QCOMPARE(kept->id, PairDto::fromJson(Json::parse(again.body.toStdString())).pairId);
        // The second pairing made a new id, so the id in the first reply no longer belongs to the
        // stored record.
        QVERIFY(kept->id != expected.id);
    }

    // The user would approve in the rows with Answer::approve, so a refusal there can only come
    // from the route's own checks.
    void pairRefused_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("claimOther");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("declined") << int(Answer::decline) << false << "W10" << 403
                                  << "Pairing request declined";
        // Relies on the 200 ms answer limit that pairRefused() sets. The requester gets the same
        // reply as for a declined request and cannot tell the two apart.
        QTest::newRow("nobody answers")
            << int(Answer::none) << false << "W10" << 403 << "Pairing request declined";
        // claimOther puts a made-up fingerprint of 40 "e" in the body while the connection still
        // presents peer_'s certificate.
        QTest::newRow("claims another certificate")
            << int(Answer::approve) << true << "W10" << 403 << "Pairing request declined";
        QTest::newRow("incompatible")
            << int(Answer::approve) << false << "V2" << 405 << "Incompatible application";
        // The page's store failed, yet it answered: the requester must not learn an id that is stored
        // nowhere.
        QTest::newRow("answered without storing")
            << int(Answer::unstored) << false << "W10" << 403 << "Pairing request declined";
    }
    void pairRefused() {
        QFETCH(int, answer);
        QFETCH(bool, claimOther);
        QFETCH(QString, version);
        QFETCH(int, status);
        QFETCH(QString, message);
        auto &routes = container_->get<ServerNotifier>().pairingRoutes();
        // Short enough that the row where nobody answers ends quickly.
        routes.setAnswerLimit(std::chrono::milliseconds(200));
        prompts_->answer = Answer(answer);
        // A page found after the request must be this row's own; the rows refused before the user
        // is asked leave it null.
        prompts_->page.reset();
        const QString fingerprint = claimOther ? QString(40, 'e') : peer_.certificateHash;
        FavoriteDevicesNotifier &favorites = container_->get<FavoriteDevicesNotifier>();
        const int before = favorites.state().size();
        // Earlier tests have already stored peer_, so the number of favorites stays the same even
        // if its record were overwritten. Keeping the old record makes such a change visible.
        const std::optional<FavoriteDevice> storedBefore = favorites.findByFingerprint(fingerprint);
        const PeerResponse r =
            send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(fingerprint, version));
        QCOMPARE(r.status, status);
        QCOMPARE(messageOf(r), message);
        QCOMPARE(container_->get<FavoriteDevicesNotifier>().state().size(), before);
        // An approval on the page after the request ended stores nothing.
        if (prompts_->page) {
            prompts_->page->approve();
            // Gives work that approve() has queued a chance to run, so that a late store would
            // show in the checks below.
            QCoreApplication::processEvents();
            QCOMPARE(favorites.state().size(), before);
            QCOMPARE(favorites.findByFingerprint(fingerprint), storedBefore);
            QVERIFY(!prompts_->page->busy());
        }
        // A long limit again: secondPairRequestWhileOneWaits() needs its first request to stay
        // open until it declines it.
        routes.setAnswerLimit(std::chrono::seconds(300));
        // Pair requests count against a limit of 10, as pairRateLimit() shows. A new limiter gives
        // the next row its full allowance, so it does not get 429 in place of its own status.
        container_->get<ServerNotifier>().pairingRoutes().pairLimiter() = RateLimiter(10);
    }

    // Keeps one request open by giving no answer, sends a second one meanwhile, then declines the
    // first so that it ends as well.
    void secondPairRequestWhileOneWaits() {
        prompts_->answer = Answer::none;
        prompts_->page.reset();
        PeerRequest first;
        first.method = "POST";
        first.url = QUrl(QStringLiteral("https://127.0.0.1:%1/orvane/remote/pair").arg(kPort));
        first.body = pairBody(peer_.certificateHash);
        // A QCoro task starts running when it is created, so the request is on its way although
        // nobody awaits it yet.
        auto pending = client_->send(first);
        // Waits until the server holds the first request; without this the second could arrive
        // earlier and be the one left waiting.
        QTRY_VERIFY(container_->get<ServerNotifier>().state()->pairResponseHandler.has_value());
        const PeerResponse second =
            send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash));
        QCOMPARE(second.status, 409);
        QCOMPARE(messageOf(second), QStringLiteral("Another pairing is active"));
        // The handler can be set before the page is shown, so the page is waited for separately.
        QTRY_VERIFY(prompts_->page);
        prompts_->page->decline();
        QCOMPARE(awaitTask(std::move(pending)).status, 403);
    }

    // Needs peer_ among the favorites from the earlier pair tests; run on its own with an empty
    // store, the last request would be refused like the stranger's.
    void blockUnpaired() {
        awaitTask(container_->get<SettingsNotifier>().setBlockUnpaired(true));
        prompts_->answer = Answer::approve;
        StoredSecurityContext stranger = generateSecurityContext();
        // A client is tied to one certificate, so the stranger needs its own; client_ would
        // present peer_'s.
        auto strangerClient =
            createPeerHttpClient(std::chrono::seconds(2), stranger, std::make_shared<PeerFingerprintStore>(),
                                 std::chrono::seconds(10));
        PeerRequest request;
        request.method = "POST";
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/orvane/remote/pair").arg(kPort));
        // Claims the stranger's true fingerprint, so the refusal can only come from the setting.
        request.body = pairBody(stranger.certificateHash);
        PeerResponse r = awaitTask(strangerClient->send(request));
        QCOMPARE(r.status, 404);
        QCOMPARE(messageOf(r), QStringLiteral("Not available"));
        // A device paired before may pair again.
        r = send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash));
        QCOMPARE(r.status, 200);
        // Switched off again, as the setting lives in the shared container.
        awaitTask(container_->get<SettingsNotifier>().setBlockUnpaired(false));
    }

    // Ten requests reach the user and are declined with 403, the eleventh is stopped with 429.
    // Declined requests use up the allowance just as approved ones would.
    void pairRateLimit() {
        prompts_->answer = Answer::decline;
        auto &routes = container_->get<ServerNotifier>().pairingRoutes();
        // Earlier tests have used up part of the old limiter, which would bring the 429 too soon.
        routes.pairLimiter() = RateLimiter(10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash))
                         .status,
                     403);
        const PeerResponse r =
            send("POST", QStringLiteral("/orvane/remote/pair"), {}, pairBody(peer_.certificateHash));
        QCOMPARE(r.status, 429);
        QCOMPARE(messageOf(r), QStringLiteral("Too many requests"));
        routes.pairLimiter() = RateLimiter(10);
    }

    void infoRateLimit() {
        // info() has already spent requests on the old limiter. With a new one, 60 requests pass
        // and the 61st gets 429. It stays used up afterwards, so a test added below that asks for
        // info should put in a new one first.
        container_->get<ServerNotifier>().pairingRoutes().infoLimiter() = RateLimiter(60);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("deviceId"), peer_.certificateHash);
        for (int i = 0; i < 60; ++i)
            QCOMPARE(send("GET", QStringLiteral("/orvane/remote/info"), query).status, 200);
        QCOMPARE(send("GET", QStringLiteral("/orvane/remote/info"), query).status, 429);
    }

    void show_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<int>("status");
        QTest::newRow("right token") << applicationId() << true << 200;
        QTest::newRow("wrong token") << QStringLiteral("app.orvane.lumivex.locaX") << true << 403;
        // The token is the right one, so the platform alone causes this refusal.
        QTest::newRow("not a desktop") << applicationId() << false << 403;
    }
    void show() {
        QFETCH(QString, token);
        QFETCH(bool, desktop);
        QFETCH(int, status);
        // Linux is the platform this route refuses. The change is undone in cleanup().
        if (!desktop)
            setCurrentPlatformForTesting(Platform::Linux);
        // The pair tests have raised the window as well, so only the difference from here counts.
        const int raised = prompts_->windowRaised;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), token);
        const PeerResponse r = send("POST", QStringLiteral("/orvane/remote/show"), query);
        QCOMPARE(r.status, status);
        QCOMPARE(messageOf(r), status == 200 ? QStringLiteral("OK") : QStringLiteral("Not allowed"));
        // Retries for a while, because the window may be raised after the reply has gone out.
        QTRY_COMPARE(prompts_->windowRaised, raised + (status == 200 ? 1 : 0));
    }

    // The path has the same prefix as the real routes. The text differs from the "Not available"
    // of blockUnpaired(), though both are 404.
    void unknownRoute() {
        const PeerResponse r = send("GET", QStringLiteral("/orvane/remote/nothing"));
        QCOMPARE(r.status, 404);
        QCOMPARE(messageOf(r), QStringLiteral("Route not found"));
    }

    // Two restarts asked for back to back (two quick renames) run one after another, never stop, stop, start,
    // start; both complete and the server runs with the last name and port asked for.
    void restartsRunOneAfterAnother() {
        ServerNotifier &server = container_->get<ServerNotifier>();
        LogCapture log(LogLevel::Info);
        // Both restarts are started before either is awaited, so the second is asked for while the
        // first is still under way.
        auto first = server.restartServerWith(QStringLiteral("First"), kPort);
        auto second = server.restartServerWith(QStringLiteral("Second"), kPort);
        const std::optional<ServerState> afterFirst = awaitTask(std::move(first));
        const std::optional<ServerState> afterSecond = awaitTask(std::move(second));
        QVERIFY(afterFirst && afterSecond);
        QCOMPARE(afterSecond->alias, QStringLiteral("Second"));
        QVERIFY(server.state());
        QCOMPARE(server.state()->alias, QStringLiteral("Second"));
        QCOMPARE(server.state()->port, qint64(kPort));
        // Keeps just the two kinds of step line, so other messages of the server do not disturb
        // the comparison.
        const QStringList steps = log.messages(QStringLiteral("Server"), LogLevel::Info)
                                      .filter(QRegularExpression(QStringLiteral("^(Stopping|Starting)")));
        const QStringList once{QStringLiteral("Stopping server..."), QStringLiteral("Starting server...")};
        // Four lines are expected: stop, start, stop, start. Overlapping restarts would give
        // another order, a missing one fewer lines.
        QCOMPARE(steps, once + once);
        // The first restart's server is closed, not left listening beside the second one.
        QCOMPARE(server.state()->httpServer, afterSecond->httpServer);
        QVERIFY(server.state()->httpServer->isListening());
        QVERIFY(!afterFirst->httpServer->isListening());
    }
};

QTEST_GUILESS_MAIN(TestPairingRoutes)
#include "tst_pairing_routes.moc"
