// The remote webcam page against a real capture device: this test process is the controller (the app's
// real screens, offscreen, over its own container and server), the capture device a test node with
// synthetic cameras in a network namespace of its own, joined to this process's namespace by a veth pair.
// The page runs here, so the test reads its view state and its route directly; the capture node counts
// the session DELETEs it gets and can hold its preflights and DELETEs to make a request slow.
#include "core/persistence_service.h"
#include "core/platform_services.h"
#include "core/settings_notifier.h"
#include "core/window/main_window_holder.h"
#include "net/app_prompts.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/discovery/network_state_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/pairing_client.h"
#include "net/security_context_notifier.h"
#include "net/server_notifier.h"
#include "platform/qt_window_manager.h"
#include "records/artifact_routes.h"
#include "records/records_notifier.h"
#include "support/await_task.h"
#include "support/device_node.h"
#include "support/netns_pair.h"
#include "support/probe_channel.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"
#include "ui/common/snack_bars.h"
#include "ui/devices/pair_request_model.h"
#include "ui/live/capture_strip_model.h"
#include "ui/live/remote_webcam_page_model.h"
#include "ui/webcam/webcam_error_message.h"
#include "ui/webcam/webcam_pages.h"
#include "webcam/session/coordinator_outgoing_slot.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QApplication>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The controller's user: pairing asks nothing, nobody asks to pair with it.
class ControllerPrompts : public AppPrompts {
public:
    QCoro::Task<bool> confirmPairing(const Device &) override { co_return true; }
    void showPairRequest(const FavoriteDevice &, PairAnswer answer) override {
        answer.complete(std::nullopt);
    }
    void showMessage(const QString &) override {}
    void showError(const QString &) override {}
    QCoro::Task<> bringWindowToFront() override { co_return; }
};

// One opening of the page through the webcam tab's seam, and what it closed with.
struct PageRun {
    bool done = false;
    std::optional<RemoteWebcamPageResult> result;
};
QCoro::Task<> openPage(WebcamPages &pages, FavoriteDevice paired, Device target, PageRun &out) {
    out.result = co_await pages.openRemoteWebcamPage(std::move(paired), std::move(target));
    out.done = true;
}

QCoro::Task<> pair(PairingClient &client, Device device, bool &done) {
    co_await client.pairWithDevice(std::move(device), false);
    done = true;
}

const QString confirmDialog = QStringLiteral("common/ConfirmDialog.qml");

QCoro::Task<std::optional<FavoriteDevice>> answerOf(PairAnswer answer) {
    co_return co_await answer;
}

} // namespace

class TestRemoteWebcamPage : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<QmlTestRoot> root_;
    // The test window as the desktop shell hands it to the pages.
    std::unique_ptr<QtWindowManager> window_;
    std::unique_ptr<DeviceNode> capture_;
    std::unique_ptr<PageRun> run_;
    FavoriteDevice paired_;
    Device target_;

    AppContainer &app() { return *root_->container; }
    OutgoingSessions &sessions() { return app().get<OutgoingSessions>(); }
    const std::optional<OutgoingWebcamSession> &outgoing() {
        return app().get<WebcamSessionCoordinator>().state().outgoing;
    }
    Navigator &navigator() { return root_->navigator(); }
    int captureDeletes() { return capture_->command("deletes", "deletes").value("count", -1); }
    bool captureIdle() { return capture_->command("session", "session")["incoming"].is_null(); }

    // Opens the page as the webcam tab does; its model once the page is shown.
    RemoteWebcamPageModel *open(const FavoriteDevice &paired, const Device &target) {
        run_ = std::make_unique<PageRun>();
        openPage(app().get<WebcamPages>(), paired, target, *run_);
        RemoteWebcamPageModel *model = nullptr;
        const auto found = [&] {
            if (QQuickItem *page = root_->find(QStringLiteral("remoteWebcamPage")))
                model = qobject_cast<RemoteWebcamPageModel *>(page->property("model").value<QObject *>());
            return model != nullptr;
        };
        if (!QTest::qWaitFor(found, 20000))
            qWarning() << "the remote webcam page was not shown";
        return model;
    }
    RemoteWebcamPageModel *open() { return open(paired_, target_); }
    static bool previewing(const RemoteWebcamPageModel *model) {
        return model->view()->hasSession && model->view()->liveArea == LiveViewState::PreviewArea &&
               model->view()->controlsMode == LiveViewState::CaptureControls;
    }
    // A session that this device started for an earlier page.
    QString startSession() {
        const CancelToken token;
        const QString id = awaitTask(sessions().startOutgoingSession(target_, token)).sessionId;
        const auto previews = [this] {
            return outgoing() && outgoing()->phase == WebcamSessionPhase::previewing;
        };
        if (!QTest::qWaitFor(previews, 30000))
            qWarning() << "the session does not preview";
        return id;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(loadIconFonts());
        // Received captures are checked through the host's media probe, as in the app.
        registerPlatformServices({std::make_shared<ProbeChannel>(), nullptr, nullptr});
        net_ = std::make_unique<NetnsPair>(QStringLiteral("rwp"), NetnsPair::SideA::ThisProcess);
        QVERIFY(net_->ok());
        root_ = std::make_unique<QmlTestRoot>();
        QVERIFY(root_->window);
        window_ = std::make_unique<QtWindowManager>(root_->window);
        app().get<MainWindowHolder>().set(window_.get());
        // As the app starts its network side, without discovery that could reach beyond the pair.
        app().get<AppPromptsHolder>().set(std::make_shared<ControllerPrompts>());
        awaitTask(app().get<SettingsNotifier>().setMdnsScan(false));
        installControllerRoutes(app());
        installArtifactRoutes(app());
        awaitTask(app().get<RecordsNotifier>().initialized());
        app().get<NetworkStateNotifier>().refreshNetworkState();
        QVERIFY(awaitTask(app().get<ServerNotifier>().startServer(QStringLiteral("Phone"), 41291)));

        capture_ = std::make_unique<DeviceNode>(DeviceNode::Options{net_->nsB(),
                                                                    dir_.filePath(QStringLiteral("capture")),
                                                                    QStringLiteral("Desk"),
                                                                    {},
                                                                    QStringLiteral("2"),
                                                                    {},
                                                                    true});
        QVERIFY(capture_->waitReady());
        const std::optional<QString> anyFingerprint;
        const std::optional<Device> found =
            awaitTask(app().get<NearbyDevicesNotifier>().helloPeer(NetnsPair::ipB(), 41291, anyFingerprint));
        QVERIFY(found);
        bool paired = false;
        pair(app().get<PairingClient>(), *found, paired);
        QVERIFY(capture_->waitFor("pairRequest").contains("event"));
        QVERIFY(capture_->command("approve", "approve").value("answered", false));
        QTRY_VERIFY_WITH_TIMEOUT(paired, 30000);
        const auto record = app().get<FavoriteDevicesNotifier>().findByFingerprint(found->fingerprint);
        QVERIFY(record && record->pairId);
        paired_ = *record;
        target_ = *found;
    }

    void cleanupTestCase() {
        capture_.reset();
        root_.reset();
        window_.reset();
        net_.reset();
        registerPlatformServices({});
    }

    // Every case leaves no page, no session and no held request behind.
    void cleanup() {
        if (run_ && !run_->done) {
            while (navigator().depth() > 0)
                navigator().pop();
            QTRY_VERIFY_WITH_TIMEOUT(run_->done, 20000);
        }
        capture_->command("hold preflight off", "hold");
        capture_->command("hold delete off", "hold");
        net_->setLinkB(true);
        sessions().limits() = OutgoingSessions::Limits{};
        capture_->command("reconnect 30000", "reconnect");
        // The cases together start more sessions a minute than the capture device takes from one caller.
        capture_->command("fresh-limits", "fresh-limits");
        if (outgoing())
            awaitTask(sessions().endOutgoingSession({.rescan = false, .sendDelete = true}));
        QTRY_VERIFY_WITH_TIMEOUT(captureIdle(), 30000);
    }

    // The status text of the session's own phase and connection.
    void phaseTexts_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<WebcamSessionPhase>("phase");
        QTest::addColumn<QString>("text");
        const QString device = QStringLiteral("Desk");
        QTest::newRow("not connected") << false << WebcamSessionPhase::previewing << "Reconnecting…";
        QTest::newRow("reconnecting") << true << WebcamSessionPhase::reconnecting << "Reconnecting…";
        QTest::newRow("connecting") << true << WebcamSessionPhase::connecting << "Connecting to the webcam…";
        QTest::newRow("negotiating") << true << WebcamSessionPhase::negotiating << "Preparing live preview…";
        QTest::newRow("previewing") << true << WebcamSessionPhase::previewing << "Connected";
        QTest::newRow("winding down") << true << WebcamSessionPhase::windingDown << "Session ended";
        QTest::newRow("ended") << true << WebcamSessionPhase::ended << "Session ended";
        QTest::newRow("failed") << true << WebcamSessionPhase::failed
                                << webcamErrorMessage(QStringLiteral("ice-failed"), device);
    }
    void phaseTexts() {
        QFETCH(bool, connected);
        QFETCH(WebcamSessionPhase, phase);
        QFETCH(QString, text);
        OutgoingWebcamSession session;
        session.connected = connected;
        session.phase = phase;
        session.remoteState.stableErrorCode = QStringLiteral("ice-failed");
        QCOMPARE(RemoteWebcamPageModel::remotePhaseText(session, QStringLiteral("Desk")), text);
    }

    // Per-peer preferences only for a fingerprint of 40 lower-case hexadecimal characters; any other
    // reads the global ones and writes nothing.
    void peerPreferences_data() {
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("perPeer");
        const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        QTest::newRow("40 lower hex") << hex << true;
        QTest::newRow("upper case") << hex.toUpper() << false;
        QTest::newRow("39 characters") << hex.left(39) << false;
        QTest::newRow("41 characters") << hex + QStringLiteral("8") << false;
        QTest::newRow("not hex") << hex.left(39) + QStringLiteral("g") << false;
    }
    void peerPreferences() {
        QFETCH(QString, fingerprint);
        QFETCH(bool, perPeer);
        QTemporaryDir dir;
        const std::shared_ptr<PersistenceService> store = testContainerOverrides(dir).persistence;
        PreferenceStore &prefs = store->preferences();
        const QString quality = QStringLiteral("webcam_high_quality_") + fingerprint;
        const QString mirror = QStringLiteral("webcam_preview_mirror_") + fingerprint;
        prefs.setBool(QStringLiteral("webcam_high_quality"), true);
        prefs.setBool(QStringLiteral("webcam_preview_mirror"), false);
        prefs.setBool(quality, false);
        prefs.setBool(mirror, true);

        const auto read = RemoteWebcamPageModel::readPeerPreferences(*store, fingerprint);
        QCOMPARE(read.highQuality, !perPeer);
        QCOMPARE(read.mirrored, perPeer);

        RemoteWebcamPageModel::storePeerHighQuality(*store, fingerprint, true);
        RemoteWebcamPageModel::storePeerMirror(*store, fingerprint, false);
        QCOMPARE(prefs.getBool(quality), std::optional<bool>(perPeer));
        QCOMPARE(prefs.getBool(mirror), std::optional<bool>(!perPeer));
        QCOMPARE(prefs.getBool(QStringLiteral("webcam_high_quality")), std::optional<bool>(true));
        QCOMPARE(prefs.getBool(QStringLiteral("webcam_preview_mirror")), std::optional<bool>(false));
    }

    // From the first rebuild to the preview: connecting, the session without its connection, its
    // negotiation, then the video.
    void phasesUntilPreview() {
        QStringList seen;
        RemoteWebcamPageModel *model = nullptr;
        QMetaObject::Connection watch;
        run_ = std::make_unique<PageRun>();
        // The page's first rebuild happens before the test sees the model: follow its view from creation.
        QObject context;
        connect(&navigator(), &Navigator::depthChanged, &context, [&] {
            QTimer::singleShot(0, &context, [&] {
                QQuickItem *page = root_->find(QStringLiteral("remoteWebcamPage"));
                auto *found =
                    page ? qobject_cast<RemoteWebcamPageModel *>(page->property("model").value<QObject *>())
                         : nullptr;
                if (!found || found == model)
                    return;
                model = found;
                const auto note = [&seen, found] {
                    const LiveViewState &v = *found->view();
                    const QString entry =
                        v.liveArea == LiveViewState::PreviewArea ? QStringLiteral("preview") : v.messageText;
                    if (seen.isEmpty() || seen.last() != entry)
                        seen << entry;
                };
                note();
                watch = connect(found->view(), &LiveViewState::changed, &context, note);
            });
        });
        openPage(app().get<WebcamPages>(), paired_, target_, *run_);
        QTRY_VERIFY_WITH_TIMEOUT(model && previewing(model), 30000);
        const QStringList expected{QStringLiteral("Connecting to the webcam…"),
                                   QStringLiteral("Reconnecting…"), QStringLiteral("Preparing live preview…"),
                                   QStringLiteral("preview")};
        qsizetype at = 0;
        for (const QString &entry : std::as_const(seen))
            if (at < expected.size() && entry == expected[at])
                ++at;
        QVERIFY2(at == expected.size(), qPrintable(seen.join(QStringLiteral(" | "))));
        QCOMPARE(model->view()->title, QStringLiteral("\u2068Desk\u2069"));
    }

    // A session that this device opened for the same computer is taken over, not started again; closing
    // asks first (two quick presses ask once), cancelling restores the page, confirming stops the session
    // on the capture device and closes without a result.
    void adoptAndCloseWithConfirmation() {
        const QString id = startSession();
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        QCOMPARE(outgoing()->sessionId, id);
        QCOMPARE(jsonText(capture_->command("session", "session")["incoming"]["sessionId"]), id);
        const int deletes = captureDeletes();

        const int depth = navigator().depth();
        model->closePage();
        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        QCOMPARE(navigator().depth(), depth + 1);
        QVERIFY(model->view()->closing);
        QCOMPARE(model->view()->liveArea, int(LiveViewState::MessageArea));
        QCOMPARE(model->view()->messageText, QStringLiteral("Session ended"));
        QVERIFY(navigator().pop(false));
        QTRY_VERIFY(!model->view()->closing);
        QVERIFY(previewing(model));

        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        QVERIFY(navigator().pop(true));
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 30000);
        QVERIFY(!run_->result);
        QVERIFY(!outgoing());
        QCOMPARE(captureDeletes(), deletes + 1);
        QTRY_VERIFY_WITH_TIMEOUT(captureIdle(), 30000);
    }

    // The session is ended by unpairing while "End webcam session?" is open: confirming closes the page
    // with that end's code, which the webcam tab shows and answers with a new pairing. (One session only:
    // the capture device allows few session starts per minute.)
    void endWhileAskingToCloseKeepsItsCode() {
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        awaitTask(sessions().endOutgoingSession(
            {.reason = QStringLiteral("unpaired"), .rescan = false, .sendDelete = true}));
        QVERIFY(!outgoing());
        QVERIFY(!run_->done);
        QVERIFY(navigator().pop(true));
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 30000);
        QVERIFY(run_->result);
        QCOMPARE(run_->result->code, QStringLiteral("unpaired-devices"));
    }

    // A photo taken on the page joins the strip with its transfer's progress; once its file has arrived it
    // can be shown, and "Back to Live" returns to the preview.
    void photoJoinsStrip() {
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        QVERIFY(!model->view()->strip);
        model->takePhoto();
        QTRY_VERIFY_WITH_TIMEOUT(model->view()->strip, 30000);
        auto *strip = qobject_cast<CaptureStripModel *>(model->view()->strip.data());
        QVERIFY(strip);
        QCOMPARE(strip->rowCount(), 2);
        const auto role = [strip](const char *name) {
            return strip->data(strip->index(1), strip->roleNames().key(name));
        };
        QCOMPARE(role("mediaKind").toString(), QStringLiteral("image"));
        QTRY_VERIFY2_WITH_TIMEOUT(role("hasFile").toBool(), qPrintable(role("statusLabel").toString()),
                                  60000);
        QCOMPARE(role("statusLabel").toString(), QStringLiteral("Complete"));
        QCOMPARE(role("transferProgress").toDouble(), 1.0);
        QVERIFY(role("mediaFile").toUrl().isLocalFile());
        QVERIFY(!role("inProgress").toBool());

        model->selectStripItem(1);
        QTRY_COMPARE(model->view()->liveArea, int(LiveViewState::CaptureArea));
        QCOMPARE(model->view()->stripSelectedIndex, 1);
        QCOMPARE(model->view()->captureFileUrl, role("mediaFile").toUrl());
        model->backToLive();
        QTRY_VERIFY(previewing(model));
        QCOMPARE(model->view()->stripSelectedIndex, 0);
    }

    // The mirror and the capture quality follow the page's toggles, are kept for this computer, and are
    // what its next session starts with.
    void togglesKeptForTheComputer() {
        PersistenceService &store = app().persistence();
        const QString fingerprint = target_.fingerprint;
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model) && model->view()->qualityEnabled, 30000);
        const LiveViewState &view = *model->view();
        const bool mirrored = view.mirrorChecked;
        const bool high = view.qualityChecked;
        model->toggleMirror();
        model->toggleQuality();
        QTRY_COMPARE(view.mirrorChecked, !mirrored);
        QTRY_COMPARE_WITH_TIMEOUT(view.qualityChecked, !high, 20000);
        QCOMPARE(store.peerPreviewMirror(fingerprint), !mirrored);
        QCOMPARE(store.peerHighQuality(fingerprint), std::optional<bool>(!high));

        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        QVERIFY(navigator().pop(true));
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 30000);
        // A new session comes unmirrored: the kept choice is what mirrors it.
        RemoteWebcamPageModel::storePeerMirror(store, fingerprint, true);
        model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        QTRY_VERIFY(model->view()->mirrorChecked);
        QVERIFY(model->view()->previewMirrored);
        QCOMPARE(model->view()->qualityChecked, !high);
        RemoteWebcamPageModel::storePeerHighQuality(store, fingerprint, high);
    }

    // A session of another computer: "The webcam is busy" with "Try again"; closing needs no question.
    void otherDeviceSessionIsBusy() {
        startSession();
        FavoriteDevice other = paired_;
        other.fingerprint = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
        other.alias = QStringLiteral("Attic");
        Device otherTarget = target_;
        otherTarget.fingerprint = other.fingerprint;
        RemoteWebcamPageModel *model = open(other, otherTarget);
        QVERIFY(model);
        const LiveViewState &view = *model->view();
        QTRY_COMPARE(view.messageText, QStringLiteral("The webcam is busy"));
        QVERIFY(view.messageIsError);
        QVERIFY(!view.hasSession);
        QCOMPARE(view.controlsMode, int(LiveViewState::TryAgainControls));
        model->closePage();
        QTRY_VERIFY(run_->done);
        QVERIFY(!run_->result);
        QVERIFY(outgoing());
    }

    // The session ends while another device's pair request lies over the page: the page closes itself with
    // its own routes only, and the request stays shown and can still be approved.
    void sessionEndLeavesPairRequestStanding() {
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        const FavoriteDevice pending{.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                                     .fingerprint = QString(40, QLatin1Char('e')),
                                     .ip = QStringLiteral("10.0.0.9"),
                                     .port = 41291,
                                     .alias = QStringLiteral("Tablet"),
                                     .deviceType = DeviceType::android,
                                     .pairId = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")};
        PairAnswer answer;
        auto shown = PairRequestModel::show(app(), pending, answer);
        QTRY_VERIFY(root_->shown(QStringLiteral("approveButton")));
        QCOMPARE(navigator().depth(), 2);

        awaitTask(sessions().endOutgoingSession({.rescan = false, .sendDelete = true}));
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 20000);
        QCOMPARE(navigator().depth(), 1);
        QVERIFY(!answer.isCompleted());
        QVERIFY(root_->shown(QStringLiteral("approveButton")));

        root_->click(QStringLiteral("approveButton"));
        QTRY_VERIFY(answer.isCompleted());
        const std::optional<FavoriteDevice> approved = awaitTask(answerOf(answer));
        QVERIFY(approved);
        QCOMPARE(approved->id, pending.id);
        QTRY_COMPARE(navigator().depth(), 0);
        awaitTask(app().get<FavoriteDevicesNotifier>().removeFavorite(pending.fingerprint));
    }

    // The capture device does not let this one view: the page closes with the code for the tab.
    void refusedViewClosesWithCode() {
        const QByteArray own = app().get<SecurityContextNotifier>().state().certificateHash.toUtf8();
        QVERIFY(capture_->command("allow " + own + " view off", "allow").value("found", false));
        open();
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 30000);
        QVERIFY(capture_->command("allow " + own + " view on", "allow").value("found", false));
        QVERIFY(run_->result);
        QCOMPARE(run_->result->code, QStringLiteral("view-webcam-not-allowed"));
    }

    // The device is gone: the connection fails, the re-probe does not reach it, and the page closes with
    // "device-offline".
    void unreachableDeviceIsOffline() {
        QVERIFY(net_->setLinkB(false));
        open();
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 90000);
        QVERIFY(run_->result);
        QCOMPARE(run_->result->code, QStringLiteral("device-offline"));
    }

    // Leaving while the start waits for the capture device cancels the start: no session comes up and the
    // capture device never gets a DELETE.
    void leavingWhileStartingSendsNoDelete() {
        const int deletes = captureDeletes();
        capture_->command("hold preflight on", "hold");
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY(sessions().pendingStartToken());
        QCOMPARE(model->view()->messageText, QStringLiteral("Connecting to the webcam…"));
        navigator().cancelRoute(model->routeId());
        QTRY_VERIFY(run_->done);
        QVERIFY(!run_->result);
        QTRY_VERIFY(!sessions().pendingStartToken());
        capture_->command("hold preflight off", "hold");
        QVERIFY(!outgoing());
        QVERIFY(captureIdle());
        QCOMPARE(captureDeletes(), deletes);
    }

    // The connection is lost for longer than the reconnect window: the page closes with "connection-lost".
    void reconnectTimeoutClosesAsConnectionLost() {
        sessions().limits().reconnect = 3s;
        capture_->command("reconnect 3000", "reconnect");
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        QVERIFY(net_->setLinkB(false));
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 60000);
        QVERIFY(run_->result);
        QCOMPARE(run_->result->code, QStringLiteral("connection-lost"));
    }

    // The capture device ends the session while the page is in fullscreen: the page closes with the
    // session's end, and the window leaves fullscreen with it.
    void peerEndInFullscreenLeavesFullscreen() {
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        awaitTask(model->setPageFullscreenAsync(true));
        QVERIFY(window_->isFullScreen());
        QVERIFY(model->view()->fullscreen);
        capture_->command("end", "end");
        QTRY_VERIFY_WITH_TIMEOUT(run_->done, 30000);
        QTRY_VERIFY(!window_->isFullScreen());
    }

    // A stop that the capture device does not confirm in time keeps the page, says so, and closing can be
    // tried again.
    void unconfirmedStopKeepsPage() {
        sessions().limits().endDelete = 2s;
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        capture_->command("hold delete on", "hold");
        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        QVERIFY(navigator().pop(true));
        SnackBarMessenger &snacks = app().get<SnackBarMessenger>();
        QTRY_VERIFY_WITH_TIMEOUT(snacks.visible() && snacks.error(), 20000);
        QCOMPARE(snacks.message(),
                 QStringLiteral("Could not confirm that the remote session stopped. Recording "
                                "may still be active. Check the connection and try ending the "
                                "session again."));
        QVERIFY(!run_->done);
        QVERIFY(!model->view()->closing);
        QVERIFY(outgoing());
        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        QVERIFY(navigator().pop(false));
        QTRY_VERIFY(!model->view()->closing);
    }

    // The page goes while its stop request runs: that stop stays the one end of the session, and the page's
    // own end waits for it (a DELETE only when the stop did not end the session); nothing after the stop
    // touches the gone page, not even its message.
    void leavingWhileStopping_data() {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("stop confirmed") << true;
        QTest::newRow("stop unconfirmed") << false;
    }
    void leavingWhileStopping() {
        QFETCH(bool, confirmed);
        sessions().limits().endDelete = 2s;
        RemoteWebcamPageModel *model = open();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(previewing(model), 30000);
        const int deletes = captureDeletes();
        SnackBarMessenger &snacks = app().get<SnackBarMessenger>();
        const int snackSerial = snacks.serial();
        capture_->command("hold delete on", "hold");
        model->closePage();
        QTRY_COMPARE(navigator().topSource(), confirmDialog);
        QVERIFY(navigator().pop(true));
        QTRY_COMPARE(captureDeletes(), deletes + 1);
        navigator().cancelRoute(model->routeId());
        QTRY_VERIFY(run_->done);
        if (confirmed)
            capture_->command("hold delete off", "hold");
        // Unconfirmed: the stop gives up after its limit; only then does the page's own DELETE go.
        QTRY_VERIFY_WITH_TIMEOUT(!outgoing(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(captureDeletes(), deletes + (confirmed ? 1 : 2), 20000);
        capture_->command("hold delete off", "hold");
        QTRY_VERIFY_WITH_TIMEOUT(captureIdle(), 20000);
        QCOMPARE(captureDeletes(), deletes + (confirmed ? 1 : 2));
        QCOMPARE(snacks.serial(), snackSerial);
    }
};

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestRemoteWebcamPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remote_webcam_page.moc"
