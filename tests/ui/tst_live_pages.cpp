// The live pages' shared mechanics, over the local webcam page on a real local session of synthetic
// cameras: start-up, captures in the strip and the live area, a video in fullscreen, the action runner,
// swipes, selections, closing and disposal.
#include "core/platform_services.h"
#include "core/window/main_window_holder.h"
#include "platform/qt_window_manager.h"
#include "records/records_notifier.h"
#include "support/await_task.h"
#include "support/glib_log_catcher.h"
#include "support/private_display.h"
#include "support/probe_channel.h"
#include "support/qml_test_root.h"
#include "support/x_input.h"
#include "ui/common/record_texts.h"
#include "ui/common/snack_bars.h"
#include "ui/live/capture_strip_model.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/local_webcam_page_model.h"
#include "ui/webcam/webcam_pages.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QApplication>
#include <QStyleHints>
#include <QTest>

namespace {

const char *twoCameras = "Front Camera [640x480],Back Camera [640x480]";

QCoro::Task<> heldUntil(Completer<> release) {
    co_await release;
}

} // namespace

class TestLivePages : public QObject {
    Q_OBJECT

    std::shared_ptr<ProbeChannel> probe_ = std::make_shared<ProbeChannel>();
    std::unique_ptr<QmlTestRoot> root_;
    // The test window as the desktop shell hands it to the pages.
    std::unique_ptr<QtWindowManager> window_;
    QPointer<LocalWebcamPageModel> model_;
    std::optional<QCoro::Task<>> pageRun_;
    // Per page: a page of an earlier test may report its end late.
    std::shared_ptr<bool> pageClosed_ = std::make_shared<bool>(false);

    WebcamSessionCoordinator &sessions() { return root_->container->get<WebcamSessionCoordinator>(); }
    RecordsNotifier &records() { return root_->container->get<RecordsNotifier>(); }
    LiveViewState &view() { return *model_->view(); }
    QList<QString> captures() {
        return sessions().local() ? sessions().local()->capturedRecordIds : QList<QString>();
    }
    std::optional<QString> opened() {
        return sessions().local() ? sessions().local()->openedRecordId : std::nullopt;
    }
    QString snackBar() { return root_->container->get<SnackBarMessenger>().message(); }

    // The webcam tab opens the page on a fresh app with these cameras; waits until its start ended.
    void openPage(const char *cameras) {
        qputenv("LUMIVEX_SYNTHETIC_CAMERAS", cameras);
        root_ = std::make_unique<QmlTestRoot>();
        QVERIFY(root_->window);
        window_ = std::make_unique<QtWindowManager>(root_->window);
        root_->container->get<MainWindowHolder>().set(window_.get());
        auto open = [](QmlTestRoot *root, std::shared_ptr<bool> closed) -> QCoro::Task<> {
            Device own;
            own.alias = QStringLiteral("Studio");
            co_await root->container->get<WebcamPages>().openLocalWebcamPage(own);
            *closed = true;
        };
        pageClosed_ = std::make_shared<bool>(false);
        pageRun_.emplace(open(root_.get(), pageClosed_));
        QTRY_VERIFY(findModel());
        model_ = findModel();
        QVERIFY(model_);
        QTRY_VERIFY_WITH_TIMEOUT(!model_->isStarting(), 30000);
    }
    LocalWebcamPageModel *findModel() {
        QQuickItem *page = root_->find(QStringLiteral("localWebcamPage"));
        return page ? qobject_cast<LocalWebcamPageModel *>(page->property("model").value<QObject *>())
                    : nullptr;
    }
    void closeApp() {
        if (root_ && sessions().local())
            awaitTask(sessions().endLocalSession(), std::chrono::seconds(60));
        root_.reset();
        window_.reset();
        pageRun_.reset();
    }
    QString takePhoto() {
        const qsizetype before = captures().size();
        awaitTask(model_->takePhotoAsync(), std::chrono::seconds(30));
        if (captures().size() != before + 1)
            return {};
        return captures().last();
    }
    // A video of about `ms` milliseconds, once its file is there.
    QString recordVideo(int ms) {
        awaitTask(model_->startRecordingAsync(), std::chrono::seconds(30));
        if (!QTest::qWaitFor([&] { return sessions().local()->recordingElapsedMs >= ms; }, 20000))
            return {};
        awaitTask(model_->stopRecordingAsync(), std::chrono::seconds(60));
        const QString video = captures().last();
        return QTest::qWaitFor([&] { return hasFile(video); }, 30000) ? video : QString();
    }
    bool hasFile(const QString &id) {
        const std::optional<RecordEntry> record = records().recordById(id);
        return record && record->status == RecordStatus::complete && record->mediaFileName;
    }
    // The top dialog answered as the user would.
    void answerDialog(const QVariant &value) {
        Navigator &navigator = root_->navigator();
        QTRY_COMPARE(navigator.topKind(), std::optional(Navigator::RouteKind::Dialog));
        navigator.pop(value);
    }

private Q_SLOTS:
    void initTestCase() { registerPlatformServices({probe_, nullptr, nullptr}); }
    void cleanup() {
        probe_->refuse = false;
        closeApp();
    }

    // What the page shows after its start, by the cameras found.
    void startUp_data() {
        QTest::addColumn<QByteArray>("cameras");
        QTest::addColumn<int>("liveArea");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("controls");
        QTest::addColumn<bool>("switchWebcam");
        QTest::newRow("no camera") << QByteArray() << int(LiveViewState::MessageArea)
                                   << QStringLiteral("The webcam is unavailable")
                                   << int(LiveViewState::TryAgainControls) << false;
        QTest::newRow("two cameras") << QByteArray(twoCameras) << int(LiveViewState::PreviewArea) << QString()
                                     << int(LiveViewState::CaptureControls) << true;
    }
    void startUp() {
        QFETCH(QByteArray, cameras);
        QFETCH(int, liveArea);
        QFETCH(QString, message);
        QFETCH(int, controls);
        QFETCH(bool, switchWebcam);
        openPage(cameras.constData());
        QTRY_COMPARE(view().liveArea, liveArea);
        QCOMPARE(view().title, QStringLiteral("This Device"));
        if (!message.isEmpty()) {
            QCOMPARE(view().messageText, message);
            QVERIFY(view().messageIsError);
        }
        QCOMPARE(view().controlsMode, controls);
        QCOMPARE(view().showSwitchWebcam, switchWebcam);
        if (switchWebcam) {
            QCOMPARE(view().infoTitle, QStringLiteral("Front Camera"));
            QCOMPARE(view().infoDetails, QStringLiteral("640×480 @ 30 fps • Connected"));
            QCOMPARE(view().infoSubtitle, QStringLiteral("Studio"));
        }
    }

    void captureQuality_data() {
        QTest::addColumn<QList<CaptureQuality>>("offered");
        QTest::addColumn<bool>("high");
        QTest::addColumn<CaptureQuality>("chosen");
        using Q = CaptureQuality;
        QTest::newRow("none") << QList<Q>{} << true << Q::standard;
        QTest::newRow("standard wanted") << QList<Q>{Q::standard, Q::high} << false << Q::standard;
        QTest::newRow("high wanted") << QList<Q>{Q::standard, Q::high} << true << Q::high;
        QTest::newRow("high not offered") << QList<Q>{Q::standard} << true << Q::standard;
        QTest::newRow("only high") << QList<Q>{Q::high} << false << Q::high;
    }
    void captureQuality() {
        QFETCH(QList<CaptureQuality>, offered);
        QFETCH(bool, high);
        QFETCH(CaptureQuality, chosen);
        QCOMPARE(LivePageModel::chooseCaptureQuality(offered, high), chosen);
    }

    // A photo and a 3 s video come into the strip and open in the live area; the video gets its player.
    void capturesOpenInTheLiveArea() {
        openPage(twoCameras);
        const QString photo = takePhoto();
        QVERIFY(!photo.isEmpty());
        const QString video = recordVideo(3000);
        QVERIFY(!video.isEmpty());
        QTRY_VERIFY(hasFile(photo));

        auto *strip = qobject_cast<CaptureStripModel *>(view().strip);
        QVERIFY(strip);
        QCOMPARE(strip->rowCount(), 3);

        awaitTask(model_->selectStripItemAsync(1), std::chrono::seconds(30));
        QCOMPARE(opened(), photo);
        QCOMPARE(view().liveArea, int(LiveViewState::CaptureArea));
        QCOMPARE(view().stripSelectedIndex, 1);
        const QString photoFile = *recordFile(records().recordsRoot(), *records().recordById(photo));
        QCOMPARE(view().captureFileUrl, recordFileUrl(photoFile));
        // Its details card names the webcam it came from.
        const std::optional<QString> webcam = records().recordById(photo)->webcamName;
        QVERIFY(webcam);
        QQuickItem *details = root_->find(QStringLiteral("liveDetailsCard"));
        QVERIFY(details);
        QTRY_COMPARE(details->property("subtitle").toString(), QStringLiteral("Photo \u2022 ") + *webcam);

        awaitTask(model_->selectStripItemAsync(2), std::chrono::seconds(60));
        QCOMPARE(opened(), video);
        QTRY_VERIFY(view().videoPlayer);
        QCOMPARE(view().openedVideoId, video);

        model_->backToLive();
        QCOMPARE(opened(), std::nullopt);
        QCOMPARE(view().liveArea, int(LiveViewState::PreviewArea));
        QVERIFY(!view().videoPlayer);
    }

    // A recorded video on the fullscreen road. In fullscreen the player's own button plays it (the gesture
    // layer lies beneath the content). Left with the overlay hidden, the window is as before and the
    // control bar is shown and works. Back to live releases the playing video without a GStreamer
    // complaint.
    void fullscreenVideo() {
        openPage(twoCameras);
        const QString video = recordVideo(3000);
        QVERIFY(!video.isEmpty());
        awaitTask(model_->selectStripItemAsync(1), std::chrono::seconds(60));
        QTRY_VERIFY(model_->videoPlayer() && model_->videoPlayer()->initialized());
        const QPointer<CaptureVideoPlayer> player = model_->videoPlayer();
        const auto bar = [this] { return root_->find(QStringLiteral("videoControlBar")); };
        QTRY_VERIFY(qml_items::shown(bar()));

        awaitTask(model_->setPageFullscreenAsync(true));
        QVERIFY(window_->isFullScreen());
        QVERIFY(view().fullscreen);
        QTRY_VERIFY(root_->shown(QStringLiteral("liveFullscreenLayout")));
        root_->click(QStringLiteral("playPauseButton"));
        QTRY_VERIFY(player->playing());
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QVERIFY(view().controlsVisible);

        model_->toggleControls();
        QTRY_COMPARE(bar()->opacity(), 0.0);
        awaitTask(model_->setPageFullscreenAsync(false));
        QVERIFY(!window_->isFullScreen());
        QTRY_VERIFY(root_->shown(QStringLiteral("liveNormalLayout")));
        QTRY_COMPARE(bar()->opacity(), 1.0);
        QVERIFY(bar()->isEnabled());
        root_->click(QStringLiteral("playPauseButton"));
        QTRY_VERIFY(!player->playing());
        root_->click(QStringLiteral("playPauseButton"));
        QTRY_VERIFY(player->playing());

        const GLibLogCatcher gstreamer;
        root_->click(QStringLiteral("backToLiveButton"));
        QTRY_COMPARE(view().liveArea, int(LiveViewState::PreviewArea));
        QTRY_VERIFY(!player);
        QTest::qWait(200);
        QVERIFY2(gstreamer.messages().isEmpty(), qPrintable(gstreamer.messages().join(QLatin1Char('\n'))));
    }

    // Two quick selections: only the second opens. A selection made as the session ends does nothing and
    // throws nothing.
    void selections() {
        openPage(twoCameras);
        const QString first = takePhoto();
        const QString second = takePhoto();
        QTRY_VERIFY(hasFile(first) && hasFile(second));
        QCoro::Task<> a = model_->selectStripItemAsync(1);
        QCoro::Task<> b = model_->selectStripItemAsync(2);
        awaitTask(std::move(a));
        awaitTask(std::move(b));
        QCOMPARE(opened(), second);

        model_->backToLive();
        QCoro::Task<> gone = model_->selectStripItemAsync(1);
        awaitTask(sessions().endLocalSession(), std::chrono::seconds(60));
        awaitTask(std::move(gone));
        QVERIFY(model_->shown());
    }

    // A selection whose file check is still running when the user goes back to live or picks another
    // capture (whose check ends first) opens nothing: the later choice stays shown.
    void selectionSupersededDuringFileCheck_data() {
        QTest::addColumn<bool>("pickAnother");
        QTest::newRow("back to live") << false;
        QTest::newRow("another capture") << true;
    }
    void selectionSupersededDuringFileCheck() {
        QFETCH(bool, pickAnother);
        openPage(twoCameras);
        const QString first = takePhoto();
        const QString second = takePhoto();
        QTRY_VERIFY(hasFile(first) && hasFile(second));
        const QHash<QString, Completer<>> checks{{first, {}}, {second, {}}};
        records().setMediaCheckDelayForTesting([checks](QString id) { return heldUntil(checks.value(id)); });

        QCoro::Task<> superseded = model_->selectStripItemAsync(1);
        std::optional<QCoro::Task<>> later;
        if (pickAnother) {
            later.emplace(model_->selectStripItemAsync(2));
            Completer<>(checks.value(second)).complete();
            awaitTask(std::move(*later));
            QCOMPARE(opened(), second);
        } else {
            model_->backToLive();
        }
        Completer<>(checks.value(first)).complete();
        awaitTask(std::move(superseded));
        QCOMPARE(opened(), pickAnother ? std::optional(second) : std::nullopt);
        QCOMPARE(view().stripSelectedIndex, pickAnother ? 2 : 0);
        QCOMPARE(view().liveArea, int(pickAnother ? LiveViewState::CaptureArea : LiveViewState::PreviewArea));
    }

    // The runner drops an action while one runs, and shows one error snack bar per failure.
    void actionRunner() {
        openPage(twoCameras);
        const qsizetype before = captures().size();
        QCoro::Task<> a = model_->takePhotoAsync();
        QVERIFY(model_->isActionRunning());
        QCoro::Task<> b = model_->takePhotoAsync();
        awaitTask(std::move(b));
        awaitTask(std::move(a), std::chrono::seconds(30));
        QCOMPARE(captures().size(), before + 1);
        QVERIFY(!model_->isActionRunning());

        // Nothing records: stopping fails with the session's refusal.
        const int shownBefore = root_->container->get<SnackBarMessenger>().serial();
        awaitTask(model_->stopRecordingAsync());
        QCOMPARE(snackBar(), QStringLiteral("Webcam command failed (error: recording-not-active)"));
        QCOMPARE(root_->container->get<SnackBarMessenger>().serial(), shownBefore + 1);
        QVERIFY(!model_->isActionRunning());
    }

    // A swipe moves to the next capture with a file in its direction, or to live.
    void swipe_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<qreal>("velocity");
        QTest::addColumn<int>("to");
        QTest::newRow("too slow") << 0 << qreal(-149) << 0;
        QTest::newRow("leftwards from live") << 0 << qreal(-150) << 1;
        QTest::newRow("skips a capture without a file") << 3 << qreal(200) << 1;
        QTest::newRow("ends on live") << 1 << qreal(200) << 0;
        QTest::newRow("nothing beyond the last") << 3 << qreal(-200) << 3;
    }
    void swipe() {
        QFETCH(int, from);
        QFETCH(qreal, velocity);
        QFETCH(int, to);
        openPage(twoCameras);
        const QString a = takePhoto();
        probe_->refuse = true;
        const QCoro::Task<> failing = model_->takePhotoAsync();
        Q_UNUSED(failing);
        QTRY_VERIFY_WITH_TIMEOUT(captures().size() == 2 && records().recordById(captures().last()) &&
                                     records().recordById(captures().last())->status == RecordStatus::failed,
                                 30000);
        QTRY_VERIFY(!model_->isActionRunning());
        probe_->refuse = false;
        const QString c = takePhoto();
        QTRY_VERIFY(hasFile(a) && hasFile(c));
        if (from > 0)
            awaitTask(model_->selectStripItemAsync(from), std::chrono::seconds(30));
        QCOMPARE(view().stripSelectedIndex, from);
        model_->swipeToCapture(velocity);
        if (to != from)
            QTRY_COMPARE(view().stripSelectedIndex, to);
        QTest::qWait(50);
        QCOMPARE(view().stripSelectedIndex, to);
    }

    // Closing asks first with a session: cancel keeps the page, confirm ends the session and pops; without a
    // session it pops at once.
    void closing_data() {
        QTest::addColumn<QByteArray>("cameras");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("cancel") << QByteArray(twoCameras) << QVariant(false) << false;
        QTest::newRow("confirm") << QByteArray(twoCameras) << QVariant(true) << true;
        QTest::newRow("no session") << QByteArray() << QVariant() << true;
    }
    void closing() {
        QFETCH(QByteArray, cameras);
        QFETCH(QVariant, answer);
        QFETCH(bool, closes);
        openPage(cameras.constData());
        QVERIFY(model_->routeId() > 0);
        model_->closePage();
        if (answer.isValid())
            answerDialog(answer);
        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(*pageClosed_, 30000);
            QVERIFY(!sessions().local());
            QTRY_VERIFY(!model_);
        } else {
            QTRY_COMPARE(root_->navigator().depth(), 1);
            QVERIFY(sessions().local());
            QCOMPARE(view().controlsMode, int(LiveViewState::CaptureControls));
            QVERIFY(!model_->isClosing());
        }
    }

    // "End webcam session?", asked for by Escape with the shutter focused, holds the keyboard (real keys):
    // Space and Tab stay in the question and take no photo behind it, and after "Cancel" the shutter has
    // the focus again.
    void closeQuestionHoldsTheKeyboard() {
        openPage(twoCameras);
        QVERIFY(x_input::focus(root_->window));
        const auto inQuestion = [this](QQuickItem *question) {
            QQuickItem *focused = root_->window->activeFocusItem();
            return focused && (focused == question || question->isAncestorOf(focused));
        };
        QQuickItem *shutter = root_->find(QStringLiteral("liveShutterButton"));
        QTRY_VERIFY(shutter && shutter->isVisible() && shutter->isEnabled());
        shutter->forceActiveFocus(Qt::TabFocusReason);
        const qsizetype photos = captures().size();

        QVERIFY(x_input::key(QStringLiteral("Escape")));
        QTRY_COMPARE(root_->navigator().topKind(), std::optional(Navigator::RouteKind::Dialog));
        QQuickItem *question = nullptr;
        QTRY_VERIFY((question = root_->find(QStringLiteral("dialogCard"))));
        QCOMPARE(question->property("title").toString(), QStringLiteral("End webcam session?"));
        QTRY_VERIFY(inQuestion(question));
        QVERIFY(x_input::key(QStringLiteral("space")));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(x_input::key(QStringLiteral("Tab")));
            QTest::qWait(50);
            QVERIFY(inQuestion(question));
        }
        QCOMPARE(root_->window->activeFocusItem()->objectName(), QStringLiteral("cancelButton"));
        QVERIFY(x_input::key(QStringLiteral("space")));
        QTRY_COMPARE(root_->navigator().depth(), 1);
        QTRY_VERIFY(shutter->hasActiveFocus());
        QTest::qWait(500);
        QVERIFY(sessions().local());
        QCOMPARE(captures().size(), photos);
        QVERIFY(!model_->isActionRunning());
    }

    // The page goes while it records: the session ends and keeps the video.
    void disposalWhileRecording() {
        openPage(twoCameras);
        awaitTask(model_->startRecordingAsync(), std::chrono::seconds(30));
        const QString video = *sessions().local()->recordingRecordId;
        QTRY_VERIFY_WITH_TIMEOUT(sessions().local()->recordingElapsedMs >= 1000, 20000);
        root_->navigator().cancelRoute(model_->routeId());
        QTRY_VERIFY(!model_);
        QTRY_VERIFY_WITH_TIMEOUT(!sessions().local(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(hasFile(video), 30000);
    }
};

int main(int argc, char *argv[]) {
    // Rendered with OpenGL, as in the app: the captured video's sink behaves differently there.
    const PrivateDisplay display;
    QApplication app(argc, argv);
    TestLivePages test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_live_pages.moc"
