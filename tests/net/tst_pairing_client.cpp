/*
 * Runs one pairing attempt per table row and compares everything it leaves behind. A test starts a
 * fake peer with a canned answer, builds a fresh container, lists the peer as nearby, awaits the
 * attempt, and then reads the recorded prompts, the network log, the server's requests and both
 * device lists. The peer's certificate hash ties these together: it is the device's fingerprint,
 * the one a good answer must carry, and the key for the lookups in both lists.
 */
#include "core/app_container.h"
#include "core/local_device_info.h"
#include "core/model/pair_dto.h"
#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "core/startup.h"
#include "net/app_prompts.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "net/pairing_client.h"
#include "net/security_context.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

// Keeps the shown texts in call order so a test can look at them after the attempt. The remaining
// prompts do nothing, and confirmPairing() agrees at once, so no attempt waits for a user.
class RecordingPrompts : public AppPrompts {
public:
    QStringList messages;
    QStringList errors;

    QCoro::Task<bool> confirmPairing(const Device &) override { co_return true; }
    void showPairRequest(const FavoriteDevice &, PairAnswer) override {}
    void showMessage(const QString &text) override { messages << text; }
    void showError(const QString &text) override { errors << text; }
    QCoro::Task<> bringWindowToFront() override { co_return; }
};

// Where the chosen device is said to be.
enum class Target { fakePeer, nothingListens, portOutOfRange };

// Content-Length is the body's size in bytes, so reply(200, "{}") announces 2. The reason phrase
// is a bare X, so an outcome can't depend on its wording.
QByteArray reply(int status, const QByteArray &body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Serialised through the DTO itself, so the fake peer's answers follow the same field names as the
// program's own messages.
QByteArray registerJson(const QString &fingerprint, quint16 port) {
    return RegisterDto{.alias = QStringLiteral("Desk"),
                       .deviceModel = QStringLiteral("Linux"),
                       .deviceType = DeviceType::windows,
                       .fingerprint = fingerprint,
                       .port = port,
                       .version = QStringLiteral("W10")}
        .toJsonText()
        .toUtf8();
}

// The second member is the fixed pair id that a successful attempt must store; outcomes() looks
// for this same text at the end.
QByteArray pairJson(const QString &fingerprint, quint16 port) {
    // Reads the register JSON back instead of filling the DTO a second time, so both answers
    // describe the same device.
    const RegisterDto info =
        RegisterDto::fromJson(Json::parse(registerJson(fingerprint, port).toStdString()));
    return PairDto{info, QStringLiteral("0123456789abcdef0123456789abcdef")}.toJsonText().toUtf8();
}

} // namespace

// The requesting side of pairing against a fake peer over real TLS on loopback: every way an attempt can
// end, what the user is shown, what the network log says, and what happens to the nearby and paired lists.
class TestPairingClient : public QObject {
    Q_OBJECT

    StoredSecurityContext own_;
    // The fake server's identity; the one above is this device's. Two separate identities also
    // allow an answer whose fingerprint isn't that of the peer contacted.
    StoredSecurityContext peer_;

    // This device: a container over a fresh store, with the prompts it shows recorded.
    struct Client {
        // Members are destroyed in reverse order, so the directory goes last, after the container
        // and this struct's hold on the persistence that uses files in it.
        QTemporaryDir dir;
        std::shared_ptr<PersistenceService> persistence;
        std::unique_ptr<AppContainer> container;
        // Shared with the container's prompt holder, so the test can read what was shown while the
        // container still exists.
        std::shared_ptr<RecordingPrompts> prompts = std::make_shared<RecordingPrompts>();
    };
    // Fills the struct in place and returns false if the temporary directory could not be created.
    // Each call gets a store of its own, so no pairing carries over from one row to the next.
    bool startClient(Client &client) const {
        if (!client.dir.isValid())
            return false;
        // The lambda holds a copy of the identity instead of this, so it doesn't depend on how
        // long the test object lives.
        const StoredSecurityContext own = own_;
        const std::function<StoredSecurityContext()> identity = [own] { return own; };
        AppContainer::Overrides overrides;
        overrides.persistence = awaitTask(initPersistence(
            {client.dir.filePath(QStringLiteral("p.json")), client.dir.filePath(QStringLiteral("s"))},
            identity));
        overrides.deviceRawInfo = std::make_shared<const LocalDeviceInfo>(
            LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
        // Copied before the overrides are moved into the container on the next line; afterwards
        // the pointer could no longer be read from there. outcomes() needs it to make the store
        // fail.
        client.persistence = overrides.persistence;
        client.container = std::make_unique<AppContainer>(std::move(overrides));
        // Set before any attempt starts, so that even its first message is recorded.
        client.container->get<AppPromptsHolder>().set(client.prompts);
        return true;
    }
    // The fingerprint is the peer's whatever the port, so a device that can't be reached is still
    // found in the lists by the same key.
    Device peerAt(quint16 port, const QString &alias) const {
        return {.ip = QStringLiteral("127.0.0.1"),
                .port = port,
                .fingerprint = peer_.certificateHash,
                .alias = alias,
                .deviceType = DeviceType::windows};
    }

private Q_SLOTS:
    void initTestCase() {
        // Made once for all rows. The data functions run after this one and already use the
        // certificate hashes.
        own_ = generateSecurityContext();
        peer_ = generateSecurityContext();
    }

    void outcomes_data() {
        // The enum travels through the table as an int and is compared as an int again in
        // outcomes().
        QTest::addColumn<int>("target");
        QTest::addColumn<QByteArray>("pairAnswer"); // empty: the connection is closed without a reply
        QTest::addColumn<bool>("probeAnswered");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<QString>("error");   // the error snack bar, if any
        QTest::addColumn<QString>("message"); // the last information snack bar
        QTest::addColumn<QString>("logLine"); // the attempt's last network log line (its start)
        QTest::addColumn<bool>("reprobed");
        QTest::addColumn<bool>("stillNearby");

        const int peer = int(Target::fakePeer);
        // Messages show the peer's name isolated (first strong isolate ... pop directional isolate).
        const QString desk = QStringLiteral("\u2068Desk\u2069");
        const QString sent = QStringLiteral("Pairing request sent to ") + desk;
        const QString couldNot = QStringLiteral("Could not pair with ") + desk;
        const QString invalid = desk + QStringLiteral(": Pairing failed (invalid response)");
        const QString errorLine = QStringLiteral("[TCP] Error while pairing with Desk: ");
        // Carries the right fingerprint but port 1, which isn't the server's port. The attempt
        // must succeed all the same.
        const QByteArray mine = pairJson(peer_.certificateHash, 1);

        QTest::newRow("paired") << peer << reply(200, mine) << true << false << QString()
                                << QStringLiteral("Paired with ") + desk
                                << QStringLiteral("[TCP] Pairing response from Desk: 200") << false << true;
        // The log takes its text from the body's "message", while the user sees a fixed sentence
        // chosen by the status.
        QTest::newRow("declined") << peer << reply(403, R"({"message":"Declined"})") << true << false
                                  << desk + QStringLiteral(": Pairing request declined") << sent
                                  << errorLine + QStringLiteral("[403] Declined") << false << true;
        QTest::newRow("busy") << peer << reply(409, R"({"message":"Another pairing is active"})") << true
                              << false << desk + QStringLiteral(": Busy with another request") << sent
                              << errorLine + QStringLiteral("[409] Another pairing is active") << false
                              << true;
        // Status 429 is not shown as an error: the error column is empty and the last message
        // tells the user to wait. The body's "code" joins the status in the log as [429/rate].
        QTest::newRow("waiting for approval")
            << peer << reply(429, R"({"message":"Too many requests","code":"rate"})") << true << false
            << QString() << QStringLiteral("Waiting for approval on ") + desk
            << errorLine + QStringLiteral("[429/rate] Too many requests") << false << true;
        // With an empty body there is no text to add, so the log line ends after the status.
        QTest::newRow("other error status") << peer << reply(500, "") << true << false << couldNot << sent
                                            << errorLine + QStringLiteral("[500]") << false << true;
        // The body is the same as in the paired row, so the status alone makes this attempt fail:
        // only 200 counts as success.
        QTest::newRow("success status other than 200")
            << peer << reply(201, mine) << true << false
            << desk + QStringLiteral(": Pairing failed (error #201)") << sent
            << QStringLiteral("[TCP] Pairing response from Desk: 201") << false << true;
        QTest::newRow("unreadable pair answer")
            << peer << reply(200, "{}") << true << false << invalid << sent
            << QStringLiteral("[TCP] Pairing response from Desk: 200") << false << true;
        QTest::newRow("pair answer not JSON")
            << peer << reply(200, "\xff not json") << true << false << invalid << sent
            << QStringLiteral("[TCP] Pairing response from Desk: 200") << false << true;
        // Well-formed and with status 200, but the fingerprint is this device's own instead of the
        // peer's, so nothing may be stored.
        QTest::newRow("answer from another device")
            << peer << reply(200, pairJson(own_.certificateHash, 1)) << true << false << invalid << sent
            << QStringLiteral("[TCP] Pairing fingerprint mismatch from Desk") << false << true;
        // A reply came, however bad: the device is there, so it is neither probed again nor dropped.
        QTest::newRow("malformed HTTP reply")
            << peer << QByteArray("HTTP/9 what\r\n\r\n") << false << false << couldNot << sent
            << errorLine + QStringLiteral("Malformed reply from 127.0.0.1:%1: ") << false << true;
        // The announced length is 10 x 1024^3 bytes, far above the limit of 65536, and no body
        // follows. The refusal must therefore come from the header, before any body is read.
        QTest::newRow("oversized reply")
            << peer << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n") << false << false
            << couldNot << sent
            << errorLine + QStringLiteral("The reply from 127.0.0.1:%1 is larger than 65536 bytes") << false
            << true;
        // No reply at all: only the probe tells whether the device is still there.
        QTest::newRow("no reply, answers the probe")
            << peer << QByteArray() << true << false << couldNot << sent << QString() << true << true;
        // Only the error and the nearby flag differ from the row above: with the probe unanswered
        // too, the device counts as offline and leaves the nearby list.
        QTest::newRow("no reply, silent at the probe")
            << peer << QByteArray() << false << false << desk + QStringLiteral(" is offline") << sent
            << QString() << true << false;
        // A failed connection is enough to call the device offline and drop it. The device's port
        // isn't the fake server's here, so the server sees no request at all.
        QTest::newRow("nothing listens")
            << int(Target::nothingListens) << QByteArray() << false << false
            << desk + QStringLiteral(" is offline") << sent << QString() << false << false;
        // The attempt fails before anything is sent, which says nothing about the device, so it
        // stays in the nearby list.
        QTest::newRow("request cannot be built")
            << int(Target::portOutOfRange) << QByteArray() << false << false << couldNot << sent
            << errorLine + QStringLiteral("Invalid peer URL https://127.0.0.1:0/orvane/remote/pair") << false
            << true;
        // The peer has accepted, but the pairing can't be saved. The user gets an error, the
        // exception's text goes to the log, and the paired list must stay without the device.
        QTest::newRow("paired list cannot be written")
            << peer << reply(200, mine) << true << true << couldNot << sent
            << errorLine + QStringLiteral("Cannot rename the store: No space left on device") << false
            << true;
    }
    void outcomes() {
        QFETCH(int, target);
        QFETCH(QByteArray, pairAnswer);
        QFETCH(bool, probeAnswered);
        QFETCH(bool, storeFails);
        QFETCH(QString, error);
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        QFETCH(bool, reprobed);
        QFETCH(bool, stillNearby);

        // Runs for each request and tells the probe from the pairing request by its request line,
        // so one row can answer one and stay silent on the other. An empty answer closes the
        // connection.
        FakePeerServer server(peer_, [&](const FakePeerServer::Request &request) {
            const bool probe = request.requestLine().startsWith("GET /orvane/remote/info");
            const QByteArray answer =
                probe ? (probeAnswered ? reply(200, registerJson(peer_.certificateHash, server.port()))
                                       : QByteArray())
                      : pairAnswer;
            if (answer.isEmpty())
                return FakePeerServer::Answer{FakePeerServer::Action::Close};
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, answer};
        });
        quint16 port = server.port();
        if (target == int(Target::nothingListens)) {
            // Listening on port 0 lets the system choose a free port. The server is closed at the
            // end of this block, so a later connection to that port is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        } else if (target == int(Target::portOutOfRange)) {
            port = 0;
        }
        // The port is known only now, so the table leaves a %1 for it. The check matters because
        // arg() prints a warning when the text has no place marker.
        if (logLine.contains(QStringLiteral("%1")))
            logLine = logLine.arg(port);

        Client client;
        QVERIFY(startClient(client));
        AppContainer &container = *client.container;
        const std::shared_ptr<PersistenceService> persistence = client.persistence;
        const std::shared_ptr<RecordingPrompts> prompts = client.prompts;
        const Device device = peerAt(port, QStringLiteral("Desk"));
        NearbyDevicesNotifier &nearby = container.get<NearbyDevicesNotifier>();
        // Listed before the attempt; otherwise a device that was dropped couldn't be told from one
        // that was never there.
        nearby.upsertDevice(device);
        FavoriteDevicesNotifier &favorites = container.get<FavoriteDevicesNotifier>();

        // Installed only after the container is up, so creating the store works as usual and the
        // failure hits what is written during the attempt.
        if (storeFails) {
            persistence->preferences().setBeforeCommitHookForTesting([] {
                throw PreferenceStoreError(
                    QStringLiteral("Cannot rename the store: No space left on device"));
            });
        }

        // Whatever happens, nothing is thrown out of the attempt.
        awaitTask(container.get<PairingClient>().pairWithDevice(device, false), std::chrono::seconds(60));

        QCOMPARE(prompts->errors, error.isEmpty() ? QStringList() : QStringList{error});
        // Checked first because last() must not be called on an empty list.
        QVERIFY(!prompts->messages.isEmpty());
        // Earlier messages are left out of the comparison: a paired attempt, for one, may first
        // report that the request was sent.
        QCOMPARE(prompts->messages.last(), message);
        // The attempt's last line; a re-probe logs its own lines after the error.
        const QString expectedLine =
            logLine.isEmpty() ? QStringLiteral("[TCP] Error while pairing with Desk: ") : logLine;
        QStringList lines;
        for (const LogEntry &entry : container.get<NetworkLogNotifier>().state())
            lines << entry.log;
        const auto sending = lines.indexOf(QStringLiteral("[TCP] Sending /PAIR to Desk, 127.0.0.1"));
        // With a probe, the last line may belong to the probe, so the line right after the sending
        // line is taken: if that one is at index 2, index 3 is compared. value() gives an empty
        // string past the end, which turns a missing line into a readable failure.
        const QString outcome = reprobed ? lines.value(sending + 1) : lines.value(lines.size() - 1);
        QVERIFY2(sending >= 0 && outcome.startsWith(expectedLine), qPrintable(lines.join(QLatin1Char('\n'))));
        const bool probed = std::any_of(server.requests.cbegin(), server.requests.cend(), [](const auto &r) {
            return r.requestLine().startsWith("GET /orvane/remote/info");
        });
        QCOMPARE(probed, reprobed);
        QCOMPARE(nearby.findDeviceByFingerprint(peer_.certificateHash).has_value(), stillNearby);

        // Both conditions are needed, and they come from the expected columns, so every row that
        // isn't a clean success also checks that nothing was stored.
        const bool paired = error.isEmpty() && message.startsWith(QStringLiteral("Paired with"));
        const std::optional<FavoriteDevice> stored = favorites.findByFingerprint(peer_.certificateHash);
        QCOMPARE(stored.has_value(), paired);
        if (paired)
            QCOMPARE(stored->pairId,
                     std::optional<QString>(QStringLiteral("0123456789abcdef0123456789abcdef")));
    }

    // A name with a right-to-left override that it never closes: every message shows it as one isolate
    // with the override closed inside, so the rest of the line keeps its order.
    void peerNameIsolated_data() {
        QTest::addColumn<QByteArray>("pairAnswer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("message");
        // U+202C ends the override and stands before U+2069, which ends the isolate. In the other
        // order the override would not be closed within the isolate.
        const QString shown = QStringLiteral("\u2068Desk\u202Etxt.exe\u202C\u2069");
        QTest::newRow("paired") << reply(200, pairJson(peer_.certificateHash, 1)) << QString()
                                << QStringLiteral("Paired with ") + shown;
        QTest::newRow("declined") << reply(403, R"({"message":"Declined"})")
                                  << shown + QStringLiteral(": Pairing request declined")
                                  << QStringLiteral("Pairing request sent to ") + shown;
        QTest::newRow("waiting for approval") << reply(429, R"({"message":"Too many requests"})") << QString()
                                              << QStringLiteral("Waiting for approval on ") + shown;
    }
    void peerNameIsolated() {
        QFETCH(QByteArray, pairAnswer);
        QFETCH(QString, error);
        QFETCH(QString, message);
        // Every request gets the same answer, as these rows all receive a proper reply and so lead
        // to no probe.
        FakePeerServer server(peer_, [&](const FakePeerServer::Request &) {
            return FakePeerServer::Answer{FakePeerServer::Action::Reply, pairAnswer};
        });
        Client client;
        QVERIFY(startClient(client));
        // The device carries the raw name, with the override open and no isolate, so all the marks
        // expected around it must be added when the text is shown.
        const Device device = peerAt(server.port(), QStringLiteral("Desk\u202Etxt.exe"));
        client.container->get<NearbyDevicesNotifier>().upsertDevice(device);

        awaitTask(client.container->get<PairingClient>().pairWithDevice(device, false),
                  std::chrono::seconds(60));

        QCOMPARE(client.prompts->errors, error.isEmpty() ? QStringList() : QStringList{error});
        QVERIFY(!client.prompts->messages.isEmpty());
        QCOMPARE(client.prompts->messages.last(), message);
    }
};

// Runs the tests under a QCoreApplication, which provides an event loop without needing a display.
QTEST_GUILESS_MAIN(TestPairingClient)
#include "tst_pairing_client.moc"
