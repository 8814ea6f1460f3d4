/*
 * Drives the webcam connection status card against a capture harness in which a test controller
 * opens sessions on a capture device. A test builds the QML root and a card bound to the capture
 * device's container, opens a session through the controller, then reads the card's text, icon and
 * button while the session coordinator's state changes. The harness is shared by the test
 * functions, so a session left open is ended between them. Card updates are polled with the QTRY
 * macros because they reach the screen through the event loop.
 */
#include "core/peer_text.h"
#include "i18n/app_locale.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"
#include "webcam/capture_session_fixture.h"

#include <QApplication>
#include <QQuickItem>

using namespace capture_test;

namespace {

const QString hint = QStringLiteral("Select a device to view and record its webcam.");

// The device name goes through isolatePeerText as on the card, so the expected text carries the
// marks U+2068 and U+2069 around "Phone".
QString viewing() {
    return isolatePeerText(QStringLiteral("Phone")) + QStringLiteral(" is viewing your webcam.");
}
QString recording() {
    return isolatePeerText(QStringLiteral("Phone")) + QStringLiteral(" is recording video from your webcam.");
}

} // namespace

// The connection status card over a capture device that a test controller opens real sessions on, in a
// private network of its own (the session's peer connection needs an address besides loopback).
class TestConnectionStatus : public QObject {
    Q_OBJECT

    std::unique_ptr<CaptureHarness> harness_;

    WebcamSessionCoordinator &sessions() { return harness_->sessions(); }

    // The card watching the capture device, inside the root's window.
    QQuickItem *createCard(QmlTestRoot &root) {
        // The global container is swapped just while the card is created, so that the card's QML
        // binds to the capture device's services. Left in place, it would also serve what the root
        // creates later.
        AppContainer::setGlobal(harness_->capture->container.get());
        QQuickItem *card = root.create(
            QStringLiteral("webcam/ConnectionStatusCard.qml"),
            {{QStringLiteral("objectName"), QStringLiteral("captureCard")}, {QStringLiteral("width"), 500}});
        AppContainer::setGlobal(root.container.get());
        return card;
    }
    static QQuickItem *part(QQuickItem *card, const char *name) {
        return qobject_cast<QQuickItem *>(QmlTestRoot::findItem(card, QString::fromLatin1(name)));
    }
    static QString textOf(QQuickItem *card) {
        return part(card, "connectionStatusText")->property("text").toString();
    }
    static int iconOf(QQuickItem *card) {
        return part(card, "connectionStatusIcon")->property("code").toInt();
    }
    static bool buttonShown(QQuickItem *card) { return part(card, "endSessionButton")->isVisible(); }

    // A check that fails in here returns from this helper, not from the calling test, which then
    // goes on without a session.
    void openSession() {
        const auto request =
            awaitTask(harness_->controller->makeRequest(WebcamPreviewCodec::h264, WebcamPreviewCodec::h264));
        QCOMPARE(awaitTask(harness_->controller->create(request)).status, 201);
        QVERIFY(sessions().incoming());
    }
    void setRecordingState(WebcamRecordingState state) {
        // The function gets a copy of the current state and returns it with one field changed. No
        // recorder runs; the card sees just the new recordingState.
        const std::function<WebcamSessionStateDto(WebcamSessionStateDto)> change =
            [state](WebcamSessionStateDto dto) {
                dto.recordingState = state;
                return dto;
            };
        sessions().updateIncomingState(change);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(loadIconFonts());
        const QString skip = startCaptureHarness(harness_, "Front Camera");
        SKIP_WITHOUT_VETH_PAIR(skip);
        QVERIFY(harness_);
    }

    void cleanupTestCase() {
        // Qt Test calls cleanupTestCase even when initTestCase skipped or failed, so the harness
        // may be null here.
        if (harness_)
            harness_->stop();
    }

    void cleanup() {
        // viewingAndRecording leaves its session open. Ending it here lets the next function or
        // data row start from the hint.
        if (sessions().incoming())
            awaitTask(
                sessions().endIncomingSession(false, QStringLiteral("test-cleanup"), std::nullopt, false));
    }

    // Without an incoming session the card shows the hint and no button, on top of the webcam tab too.
    void hintWithoutSession() {
        QmlTestRoot root;
        QVERIFY(root.window);
        QTRY_VERIFY(root.shown(QStringLiteral("connectionStatusCard")));
        QCOMPARE(root.find(QStringLiteral("connectionStatusText"))->property("text").toString(), hint);
        QQuickItem *card = createCard(root);
        QVERIFY(card);
        QCOMPARE(textOf(card), hint);
        QCOMPARE(iconOf(card), 0xE33D);
        QVERIFY(!part(card, "connectionStatusIcon")->property("community").toBool());
        QVERIFY(!buttonShown(card));
    }

    // A session shows who views; every recording state but idle shows who records, and idle views again.
    void viewingAndRecording_data() {
        QTest::addColumn<WebcamRecordingState>("state");
        // idle is left out of the rows because the test itself uses it as the way back from
        // recording to viewing.
        for (const auto state : {WebcamRecordingState::starting, WebcamRecordingState::recording,
                                 WebcamRecordingState::stopping, WebcamRecordingState::encoderFinalizing})
            QTest::newRow(EnumNames<WebcamRecordingState>::names[size_t(state)]) << state;
    }
    void viewingAndRecording() {
        QFETCH(WebcamRecordingState, state);
        QmlTestRoot root;
        QQuickItem *card = createCard(root);
        QVERIFY(card);
        openSession();
        QTRY_COMPARE(textOf(card), viewing());
        QCOMPARE(iconOf(card), 0xF0208);
        QVERIFY(part(card, "connectionStatusIcon")->property("community").toBool());
        QVERIFY(buttonShown(card));

        setRecordingState(state);
        QTRY_COMPARE(textOf(card), recording());
        QCOMPARE(iconOf(card), 0xF044B);
        QVERIFY(buttonShown(card));
        // The text follows the language.
        awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::de));
        // Read after the switch to German, since currentTranslations follows the current locale.
        // The switch back to English matters too: viewing() and recording() are English text.
        const QString german = currentTranslations().tray().isRecordingYourWebcam(
            {.deviceName = isolatePeerText(QStringLiteral("Phone"))});
        QTRY_COMPARE(textOf(card), german);
        awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
        QTRY_COMPARE(textOf(card), recording());

        setRecordingState(WebcamRecordingState::idle);
        QTRY_COMPARE(textOf(card), viewing());
        QCOMPARE(iconOf(card), 0xF0208);
    }

    // "End session" ends the session at once, telling the controller, with the quick scan after it; a
    // second press while it ends ends nothing more. The card then shows the hint again.
    void endSessionEndsOnce() {
        QmlTestRoot root;
        QQuickItem *card = createCard(root);
        QVERIFY(card);
        openSession();
        QTRY_VERIFY(buttonShown(card));
        // Pushes made while the session was opened are dropped, so that what the ending sends can
        // be counted from zero.
        harness_->controller->pushes.clear();
        // Taken before the click as the base for "one scan more". It is compared again at the end,
        // to catch a second scan that comes late.
        const int scans = harness_->scans;
        QQuickItem *button = part(card, "endSessionButton");
        root.clickItem(button);
        root.clickItem(button);
        QTRY_VERIFY(!sessions().incoming());
        QTRY_COMPARE(textOf(card), hint);
        QVERIFY(!buttonShown(card));
        QTRY_COMPARE(harness_->scans, scans + 1);
        // Pushes travel on separate requests and may arrive out of order.
        const auto finals = [this] {
            // Phases on the way to the end are passed over; two clicks must leave exactly one
            // final phase in this list.
            QList<WebcamSessionPhase> out;
            for (const WebcamSessionStateDto &pushed : std::as_const(harness_->controller->pushes))
                if (pushed.phase == WebcamSessionPhase::ended || pushed.phase == WebcamSessionPhase::failed)
                    out << pushed.phase;
            return out;
        };
        QTRY_VERIFY(!finals().isEmpty());
        // One more turn of the event loop gives a second final push the chance to arrive before
        // the list is compared.
        QTest::qWait(0);
        QCOMPARE(finals(), QList<WebcamSessionPhase>{WebcamSessionPhase::ended});
        QCOMPARE(harness_->scans, scans + 1);
    }
};

int main(int argc, char *argv[]) {
    // Comes before the application and the harness exist, so that their sockets are opened inside
    // the private network.
    media_test::enterPrivateNetwork(argc, argv);
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestConnectionStatus test;
    const int result = QTest::qExec(&test, argc, argv);
    // Waits after the tests but while the application object still exists; the test result is kept
    // aside and returned unchanged.
    media::waitForBackgroundWork(std::chrono::seconds(10));
    return result;
}

#include "tst_connection_status.moc"
