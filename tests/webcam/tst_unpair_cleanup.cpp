// Unpairing a device: which of this device's sessions and transfers end with it, in which order, and how a
// failing step is reported without stopping the others or the removal.
#include "core/app_container.h"
#include "core/errors.h"
#include "net/favorite_devices_notifier.h"
#include "net/security_context.h"
#include "records/artifact_transfer_service.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/test_container.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/unpair_cleanup.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

using Steps = WebcamSessionCoordinator::UnpairSteps;
using Step = std::function<QCoro::Task<>(FavoriteDevice)>;

const QString outgoingSessionId = QString(32, QLatin1Char('2')); // its receiving lease is opened in init
const QString token = QString(43, QLatin1Char('t'));

FavoriteDevice pairedDevice(char c, const QString &fingerprint, quint16 port) {
    FavoriteDevice device;
    device.id = QString(32, QLatin1Char(c));
    device.fingerprint = fingerprint;
    device.ip = QStringLiteral("127.0.0.1");
    device.port = port;
    device.alias = QStringLiteral("Desk");
    device.deviceType = DeviceType::mac;
    device.pairId = QString(32, QLatin1Char('e'));
    return device;
}

// The controller's session on that device once it shows frames; its runtime holds no connection.
OutgoingWebcamSession previewingOn(const FavoriteDevice &device) {
    OutgoingWebcamSession session;
    session.sessionId = outgoingSessionId;
    session.sessionToken = token;
    session.device =
        Device{device.ip, device.port, device.fingerprint, device.alias, std::nullopt, device.deviceType};
    session.pairId = *device.pairId;
    session.pairedDeviceId = device.id;
    session.remoteState.sessionId = outgoingSessionId;
    session.remoteState.revision = 3;
    session.remoteState.phase = WebcamSessionPhase::previewing;
    session.phase = WebcamSessionPhase::previewing;
    session.connected = true;
    session.starting = false;
    session.lastRevision = 3;
    session.runtime = std::make_shared<OutgoingSessionRuntime>();
    return session;
}

} // namespace

class TestUnpairCleanup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<AppContainer> container_;
    StoredSecurityContext peerIdentity_ = generateSecurityContext();
    // Stands in for the paired capture device: whatever reaches it was sent to the peer being unpaired.
    std::unique_ptr<FakePeerServer> peer_;
    FavoriteDevice unpaired_, other_;

    WebcamSessionCoordinator &sessions() { return container_->get<WebcamSessionCoordinator>(); }
    ArtifactTransferService &transfers() { return container_->get<ArtifactTransferService>(); }
    QStringList leaseSessions() {
        QStringList ids;
        for (const ArtifactTransferLease &lease : transfers().state())
            ids << lease.sessionId;
        return ids;
    }
    QList<FavoriteDevice> favourites() { return container_->get<FavoriteDevicesNotifier>().state(); }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        container_ = makeTestContainer(*dir_);
        peer_ = std::make_unique<FakePeerServer>(peerIdentity_);
        unpaired_ = pairedDevice('a', peerIdentity_.certificateHash, peer_->port());
        other_ = pairedDevice('b', generateSecurityContext().certificateHash, peer_->port());
        awaitTask(container_->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(unpaired_));
        awaitTask(container_->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(other_));
        // The controller side exists as in the app, over the coordinator's outgoing slot.
        container_->get<OutgoingSessions>();
        // Two leases of the device being unpaired (one from each role) and one of another device.
        transfers().openSendingLease(unpaired_.id, token, QString(32, QLatin1Char('1')));
        transfers().createReceivingLease(unpaired_.id, token, QString(32, QLatin1Char('2')));
        transfers().openSendingLease(other_.id, token, QString(32, QLatin1Char('3')));
    }
    void cleanup() {
        container_.reset();
        peer_.reset();
        dir_.reset();
    }

    // No session with the device: the transfer step still ends its leases, another device's lease stays,
    // and the device leaves the list.
    void withoutSessionTheTransfersStillEnd() {
        const LogCapture log;
        const QList<FavoriteDevice> left = awaitTask(unpairDevice(*container_, unpaired_));
        QCOMPARE(leaseSessions(), QStringList{QString(32, QLatin1Char('3'))});
        QCOMPARE(left, QList<FavoriteDevice>{other_});
        QCOMPARE(favourites(), left);
        QVERIFY(log.messages(QStringLiteral("WebcamSession"), LogLevel::Warning).isEmpty());
    }

    // The outgoing session belongs to the peer it was opened on: unpairing another device leaves it and
    // its transfers alone.
    void anotherDevicesSessionStays() {
        sessions().updateSessions({.outgoing = previewingOn(unpaired_)});
        awaitTask(unpairDevice(*container_, other_));
        QVERIFY(sessions().state().outgoing);
        QCOMPARE(leaseSessions(),
                 (QStringList{QString(32, QLatin1Char('1')), QString(32, QLatin1Char('2'))}));
        QCOMPARE(favourites(), QList<FavoriteDevice>{unpaired_});
    }

    // Whichever step fails, the three run in order, the others do their work (the outgoing session ends
    // as "unpaired" without a request to the peer, the device's leases end), the failure is exactly one
    // warning line, and the device is removed all the same.
    void aFailingStepStopsNothing_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("warning");
        QTest::newRow("incoming") << "incoming"
                                  << "Unpaired incoming webcam session cleanup failed (StateError)";
        QTest::newRow("outgoing") << "outgoing"
                                  << "Unpaired outgoing webcam session cleanup failed (StateError)";
        QTest::newRow("transfers") << "transfers"
                                   << "Unpaired artifact transfer cleanup failed (StateError)";
    }
    void aFailingStepStopsNothing() {
        QFETCH(QString, failing);
        QFETCH(QString, warning);
        sessions().updateSessions({.outgoing = previewingOn(unpaired_)});

        auto ran = std::make_shared<QStringList>();
        const Steps real = sessions().unpairSteps();
        auto watched = [ran, failing](QString name, Step step) -> Step {
            return [ran, failing, name, step](FavoriteDevice device) -> QCoro::Task<> {
                ran->append(name);
                if (name == failing)
                    throw StateError(QStringLiteral("step failed"));
                co_await step(device);
            };
        };
        sessions().setUnpairSteps(Steps{watched(QStringLiteral("incoming"), real.incoming),
                                        watched(QStringLiteral("outgoing"), real.outgoing),
                                        watched(QStringLiteral("transfers"), real.transfers)});

        const LogCapture log;
        const QList<FavoriteDevice> left = awaitTask(unpairDevice(*container_, unpaired_));
        QCOMPARE(*ran, (QStringList{"incoming", "outgoing", "transfers"}));
        QCOMPARE(log.messages(QStringLiteral("WebcamSession"), LogLevel::Warning), QStringList{warning});
        QCOMPARE(left, QList<FavoriteDevice>{other_});

        if (failing != QLatin1String("outgoing")) {
            QVERIFY(!sessions().state().outgoing);
            QCOMPARE(sessions().state().lastEndedOutgoing,
                     std::make_optional(EndedOutgoing{QStringLiteral("unpaired"), outgoingSessionId}));
        }
        // The transfer step ends the device's leases; the outgoing step alone ends its session's lease.
        QStringList leases{QString(32, QLatin1Char('3'))};
        if (failing == QLatin1String("transfers"))
            leases = QStringList{QString(32, QLatin1Char('1')), QString(32, QLatin1Char('3'))};
        QCOMPARE(leaseSessions(), leases);
        QCOMPARE(peer_->connections, 0);
    }

    // The capture device unpaired this controller mid-session: it wound the session down and sends no final
    // state. The next failed request still ends the session at the reconnect limit, with a DELETE.
    void windingDownWithoutFinalStateEnds() {
        OutgoingSessions &controller = container_->get<OutgoingSessions>();
        controller.limits().reconnect = std::chrono::milliseconds(200);
        OutgoingWebcamSession session = previewingOn(unpaired_);
        session.remoteState.phase = WebcamSessionPhase::windingDown;
        session.phase = WebcamSessionPhase::windingDown;
        sessions().updateSessions({.outgoing = session});

        controller.onOutgoingConnectionInterrupted(outgoingSessionId);
        QVERIFY(sessions().state().outgoing);
        QCOMPARE(sessions().state().outgoing->phase, WebcamSessionPhase::windingDown);
        QVERIFY(!sessions().state().outgoing->connected);
        QTRY_VERIFY(!sessions().state().outgoing);
        QCOMPARE(sessions().state().lastEndedOutgoing,
                 std::make_optional(EndedOutgoing{QStringLiteral("reconnect-timeout"), outgoingSessionId}));
        QTRY_COMPARE(peer_->requests.size(), 1);
        QVERIFY(peer_->requests.first().requestLine().startsWith("DELETE "));
    }
};

QTEST_GUILESS_MAIN(TestUnpairCleanup)
#include "tst_unpair_cleanup.moc"
