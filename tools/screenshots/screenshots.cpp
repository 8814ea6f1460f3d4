// Renders the app's real root view over a fresh store, page by page, in the light and the dark theme, and
// saves one PNG each into the folder given as the argument. For a person to look at; nothing compares them.

#include "core/app_container.h"
#include "core/dynamic_colors.h"
#include "core/local_device_info.h"
#include "core/persistence_service.h"
#include "core/settings_notifier.h"
#include "core/startup.h"
#include "core/task_util.h"
#include "core/theme_mode.h"
#include "i18n/app_locale.h"
#include "i18n/app_locale_settings.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/security_context.h"
#include "records/record_metadata_store.h"
#include "records/records_notifier.h"
#include "records/transfer_progress_notifier.h"
#include "ui/common/snack_bars.h"
#include "ui/devices/pair_request_model.h"
#include "ui/devices/pairing_confirmation.h"
#include "ui/live/capture_strip_model.h"
#include "ui/live/capture_video_player.h"
#include "ui/live/live_record_view.h"
#include "ui/live/live_view_state.h"
#include "ui/shell/home_page_model.h"
#include "ui/shell/navigator.h"
#include "ui/shell/qml_setup.h"
#include "webcam/media/gst_util.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gst/gst.h>

namespace {

// Spins a nested event loop for the given time, so that queued work, timers, animations and
// repaints go ahead while the caller waits. It waits for a time and not for a condition: whatever
// has to be finished afterwards must fit into ms.
void settle(int ms = 400) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Blocks until a coroutine has finished while still serving the event loop, which the task may
// need in order to resume. It comes back only after the task has run to its end, so it suits tasks
// that end by themselves and not ones that wait for a later step of the caller.
template <typename T> T run(QCoro::Task<T> task) {
    bool done = false;
    std::optional<T> result;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine's frame keeps
    // its parameters but not the closure object, so captures would be tied to the lambda's
    // lifetime. The two references point at locals of run(), which stay valid because run() does
    // not return before done is set.
    auto wrapper = [](QCoro::Task<T> inner, bool &d, std::optional<T> &r) -> QCoro::Task<> {
        r = co_await inner;
        d = true;
    };
    // The wrapper's task is kept in a variable so that it lives through the whole loop below. The
    // 50 there caps one pass of event handling in milliseconds; it is no timeout for the task.
    auto running = wrapper(std::move(task), done, result);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The wrapper stores the result before it sets done, so the optional holds a value by the time
    // the loop ends.
    return *result;
}
// The same for tasks without a result: there is no value to carry out, so done alone tells that
// the task has ended.
void run(QCoro::Task<> task) {
    bool done = false;
    auto wrapper = [](QCoro::Task<> inner, bool &d) -> QCoro::Task<> {
        co_await inner;
        d = true;
    };
    auto running = wrapper(std::move(task), done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Depth-first search through the visual children, the start item included. The first match in
// child order wins, whether it is visible or not, and null means that no item carries the name.
// Callers look items up again for each step instead of keeping pointers, since pages come and go
// in between.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// One complete run of the app in its own temporary folder: store, container, QML engine and
// window. Sessions must follow one another and not overlap, because each one sets the global
// container and its destructor sets that back to null.
struct Session {
    // Declared first and so destroyed last: the folder is removed only after the engine and the
    // container that work on its files are gone.
    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Belongs to the engine as its root object, so it is valid only as long as the engine is. It
    // stays null when the root could not be loaded or is no window.
    QQuickWindow *window = nullptr;

    // seed: lays files into the records folder before the store loads them.
    Session(ThemeMode mode, bool welcomeCompleted, QSize size,
            const std::function<void(const QString &)> &seed = {}) {
        // These two are named locals and not temporaries in the call, so they last until run() has
        // finished the task that is given them.
        const PersistenceLocations where{dir.filePath(QStringLiteral("p.json")),
                                         dir.filePath(QStringLiteral("s"))};
        const std::function<StoredSecurityContext()> generate = &generateSecurityContext;
        AppContainer::Overrides overrides;
        overrides.persistence = run(initPersistence(where, generate));
        if (seed)
            seed(overrides.persistence->recordsDirectory());
        // The device info is handed in and not read from the machine, so it is the same wherever
        // the tool runs.
        overrides.deviceRawInfo = std::make_shared<const LocalDeviceInfo>(
            LocalDeviceInfo{DeviceType::mac, QStringLiteral("Linux")});
        // The outer pointer is set while the colours it points to are null: the container is given
        // "no dynamic colours" as a definite value.
        overrides.dynamicColors = std::make_shared<const std::shared_ptr<const DynamicColors>>();
        container = std::make_unique<AppContainer>(std::move(overrides));
        if (welcomeCompleted)
            container->persistence().storeWelcomeCompleted();
        // The theme, like the welcome flag, is in place before the engine loads the root view, so
        // the first frame is already drawn with it.
        run(container->get<SettingsNotifier>().setThemeMode(mode));
        // Set before any QML is loaded and cleared in the destructor only once the engine is gone,
        // so the QML side has the same container for its whole life.
        AppContainer::setGlobal(container.get());
        engine = std::make_unique<QQmlApplicationEngine>();
        setUpQmlEngine(*engine);
        engine->load(appRootUrl());
        // value(0) gives null for an empty list, so a failed load ends in a null window and not in
        // an access out of range. save() then reports the failure.
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
        if (window) {
            window->resize(size);
            window->show();
        }
        // The first layout and the opening animations get longer than the usual wait before anyone
        // searches the item tree or takes a picture.
        settle(800);
    }
    // The order matters: the QML objects go first, while the container they use still exists, then
    // the global pointer to it, and the container itself last.
    ~Session() {
        engine.reset();
        AppContainer::setGlobal(nullptr);
        container.reset();
    }
    // Finds the model through the page item named homePage, afresh on each call. The result is
    // null without a window, without such an item, or when its model property holds another type,
    // so callers check it before use.
    HomePageModel *home() const {
        QQuickItem *page = window ? findItem(window->contentItem(), QStringLiteral("homePage")) : nullptr;
        return page ? page->property("model").value<HomePageModel *>() : nullptr;
    }
    // Takes one picture of the window as it stands. It settles first, so callers can change the
    // view and call this straight away; only steps that need the new items before the picture have
    // to settle by themselves. The result is false for a missing window or a file that cannot be
    // written, and callers add its negation to their count of failures.
    bool save(const QString &path) const {
        settle();
        const bool ok = window && window->grabWindow().save(path);
        std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
        return ok;
    }
};

// A pair request as a peer's request brings it, with a name that tries markup and a right-to-left override.
FavoriteDevice samplePeer(const QString &alias) {
    // All but the alias is fixed. The same record serves as the sender of the pair request and as
    // the favorite being edited, so both pictures show one device.
    return FavoriteDevice{.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                          .fingerprint = QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
                          .ip = QStringLiteral("192.168.1.20"),
                          .port = 41291,
                          .alias = alias,
                          .deviceType = DeviceType::windows,
                          .deviceModel = QStringLiteral("Surface Laptop")};
}

// The pair request page, the device edit dialog over it, and the sheet that confirms a pairing request.
int saveDeviceShots(Session &s, const std::function<QString(const QString &)> &file, const QString &suffix) {
    // Counts the pictures that could not be saved: !save() adds 1 for a failure and 0 otherwise.
    // The other functions that save shots count the same way, and main adds their results up.
    int failures = 0;
    Navigator &navigator = s.container->get<Navigator>();
    const FavoriteDevice peer =
        samplePeer(QStringLiteral("Office PC <img src=http://192.0.2.1/x.png> \u202Eabc"));
    // Detached and not passed to run(), which would return only when the task has ended, whereas
    // the pictures need the page while it is still open.
    detachTask(PairRequestModel::show(*s.container, peer, PairAnswer()),
               Logger(QStringLiteral("Screenshots")), QStringLiteral("Showing the pair request page"));
    failures += !s.save(file(QStringLiteral("pair-request") + suffix));
    // Pushed without popping the pair request page, so that the dialog is drawn over it.
    navigator.pushDialog(QStringLiteral("devices/DeviceEditPage.qml"),
                         {{QStringLiteral("record"), QVariant::fromValue(peer)}});
    failures += !s.save(file(QStringLiteral("device-edit") + suffix));
    // Popping until the depth is 0 takes away both the dialog and the page below it. Each group of
    // shots ends this way, so the next one starts over the bare home view.
    while (navigator.depth() > 0)
        navigator.pop();
    const Device device{
        .ip = peer.ip, .port = peer.port, .fingerprint = peer.fingerprint, .alias = peer.alias};
    navigator.pushSheet(QStringLiteral("common/ConfirmActionSheet.qml"),
                        pairingConfirmationProperties(device));
    failures += !s.save(file(QStringLiteral("pairing-confirmation") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    return failures;
}

// A few computers nearby for the webcam tab: two paired (one hidden), one unpaired with a name that is
// markup, a phone that the tab does not list, and a scan running.
void addNearbyDevices(AppContainer &container) {
    // Builds a device from few values: the digit repeated 40 times becomes the fingerprint and
    // host the last part of the address. "a" and 20 give forty times a and 192.168.1.20. The
    // digits must differ between devices, as they are what keeps the fingerprints apart.
    const auto device = [](const char *digit, const char *alias, std::optional<QString> model,
                           DeviceType type, int host) {
        return Device{.ip = QStringLiteral("192.168.1.%1").arg(host),
                      .port = 41291,
                      .fingerprint = QString(40, QLatin1Char(digit[0])),
                      .alias = QString::fromUtf8(alias),
                      .deviceModel = std::move(model),
                      .deviceType = type};
    };
    const QList<Device> nearby{
        device("a", "Office-PC", std::nullopt, DeviceType::windows, 20),
        device("b", "Studio", QStringLiteral("MacBookPro18,3"), DeviceType::mac, 12),
        device("c", "<img src=http://192.168.1.9/x.png>", std::nullopt, DeviceType::windows, 31),
        device("d", "Lab iMac", QStringLiteral("iMac21,1"), DeviceType::mac, 44),
        device("e", "Pixel", QStringLiteral("Pixel 8"), DeviceType::android, 50),
    };
    for (const Device &one : nearby)
        container.get<NearbyDevicesNotifier>().upsertDevice(one);
    // The favorites copy fingerprint, address and alias from entries 1 and 3 of the list above, so
    // each paired record belongs to a device that is also nearby. Changing the order of that list
    // changes which two are paired.
    for (const Device &one : {nearby[1], nearby[3]}) {
        FavoriteDevice record{.id = QStringLiteral("id-") + one.fingerprint.left(1),
                              .fingerprint = one.fingerprint,
                              .ip = one.ip,
                              .port = one.port,
                              .alias = one.alias,
                              .deviceType = one.deviceType,
                              .deviceModel = one.deviceModel,
                              .pairId = QStringLiteral("pair"),
                              .hideDevice = one.alias == QLatin1String("Lab iMac")};
        // Each record is stored completely before the next is begun, and the function returns only
        // when both are in.
        run(container.get<FavoriteDevicesNotifier>().addOrReplaceFavorite(record));
    }
    // Nothing here sets this back, so the scan shows as running in every later picture of the
    // session.
    container.get<NearbyDevicesNotifier>().setScanningNow(true);
}

// The add-device dialog over the nearby devices, and the address dialog before and after a failed lookup.
int saveAddDeviceShots(Session &s, const std::function<QString(const QString &)> &file,
                       const QString &suffix) {
    int failures = 0;
    Navigator &navigator = s.container->get<Navigator>();
    navigator.pushDialog(QStringLiteral("devices/AddDeviceDialog.qml"));
    failures += !s.save(file(QStringLiteral("add-device") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    navigator.pushDialog(QStringLiteral("devices/AddressDialog.qml"));
    failures += !s.save(file(QStringLiteral("address-dialog") + suffix));
    // Typing and clicking are done by item name: the text is set as a property, and invoking the
    // signal clicked runs the handlers a real click would reach. An item that is not found leaves
    // its step out, and the picture is taken all the same.
    if (QQuickItem *field = findItem(s.window->contentItem(), QStringLiteral("addressField")))
        field->setProperty("text", QStringLiteral("0x7f.1"));
    if (QQuickItem *submit = findItem(s.window->contentItem(), QStringLiteral("submitButton")))
        QMetaObject::invokeMethod(submit, "clicked");
    // The lookup gets no wait of its own; it has the time save() settles before it grabs the
    // window.
    failures += !s.save(file(QStringLiteral("address-dialog-failed") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    return failures;
}

// The connection status card on top of the webcam tab: the hint, then a controller viewing and recording
// this device's webcam (a session put straight into the coordinator's slot; nothing runs behind it), and
// the name dialog of the devices tab.
int saveStatusCardShots(Session &s, const std::function<QString(const QString &)> &file,
                        const QString &suffix) {
    int failures = 0;
    WebcamSessionCoordinator &sessions = s.container->get<WebcamSessionCoordinator>();
    failures += !s.save(file(QStringLiteral("status-card-hint") + suffix));
    IncomingWebcamSession incoming;
    incoming.sessionId = QStringLiteral("screenshot");
    incoming.controller = Device{.ip = QStringLiteral("192.168.1.20"),
                                 .port = 41291,
                                 .fingerprint = QString(40, QLatin1Char('a')),
                                 .alias = QStringLiteral("Office-PC <b>x</b>"),
                                 .deviceType = DeviceType::windows};
    // The same session object is put into the slot twice with only its recording state changed, so
    // the card is updated in place from viewing to recording.
    for (const WebcamRecordingState recording :
         {WebcamRecordingState::idle, WebcamRecordingState::recording}) {
        incoming.state.recordingState = recording;
        WebcamSessionsState::Changes changes;
        changes.incoming = incoming;
        sessions.updateSessions(changes);
        const QString name = recording == WebcamRecordingState::idle
                                 ? QStringLiteral("status-card-viewing")
                                 : QStringLiteral("status-card-recording");
        failures += !s.save(file(name + suffix));
    }
    // The slot is emptied through its own flag. This has to happen before the function ends,
    // because the next call on the same session begins with the picture of the card without a
    // controller.
    WebcamSessionsState::Changes clear;
    clear.clearIncoming = true;
    sessions.updateSessions(clear);
    Navigator &navigator = s.container->get<Navigator>();
    // Both properties are plain sample text handed to the dialog; no setting is changed by this
    // shot.
    navigator.pushDialog(QStringLiteral("settings/TextEditDialog.qml"),
                         {{QStringLiteral("title"), QStringLiteral("Device name")},
                          {QStringLiteral("initialText"), QStringLiteral("Studio")}});
    failures += !s.save(file(QStringLiteral("text-edit-dialog") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    return failures;
}

// The settings page of the session's current view, scrolled to its start or its end.
void scrollSettings(Session &s, bool toEnd) {
    // Unlike findItem, this walk goes through the whole tree and does not stop at a match, so the
    // last visible scroller in child order wins. Invisible ones are passed over, since the
    // settings can exist both as a tab and as a pushed page.
    QQuickItem *scroller = nullptr;
    // A std::function and not a plain lambda, because the walk calls itself by name.
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("settingsScroller") && item->isVisible())
            scroller = item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(s.window->contentItem());
    // The end is the content height less the visible height, never below 0. Content of 1000 in a
    // view of 640 scrolls to 360; content of 500 would give -140 and so stays at 0. Without a
    // visible scroller nothing is moved.
    if (scroller)
        scroller->setProperty(
            "contentY",
            toEnd ? std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()) : 0.0);
}

// The settings tab (top and end), the settings page pushed in the compact layout, and the quick options
// sheet.
int saveSettingsShots(Session &s, const std::function<QString(const QString &)> &file, const QString &suffix,
                      bool compact) {
    int failures = 0;
    // The home model drives every step here. Without it the whole group counts as one failure and
    // takes no pictures.
    HomePageModel *home = s.home();
    if (!home)
        return 1;
    Navigator &navigator = s.container->get<Navigator>();
    if (compact) {
        home->openSettingsPage();
        // The pushed page needs time to be built and laid out before scrollSettings can find its
        // scroller and read its heights.
        settle();
        scrollSettings(s, false);
        failures += !s.save(file(QStringLiteral("settings-page") + suffix));
        scrollSettings(s, true);
        failures += !s.save(file(QStringLiteral("settings-page-end") + suffix));
        while (navigator.depth() > 0)
            navigator.pop();
    } else {
        // Index 3 is the settings tab in the order that main lists the tabs.
        home->selectHomeTab(3);
        scrollSettings(s, false);
        failures += !s.save(file(QStringLiteral("settings-tab") + suffix));
        scrollSettings(s, true);
        failures += !s.save(file(QStringLiteral("settings-tab-end") + suffix));
    }
    // Back on the first tab before the sheet opens, so that the quick options lie over the webcam
    // tab, and the next call starts from there too.
    home->selectHomeTab(0);
    home->openQuickOptions();
    failures += !s.save(file(QStringLiteral("quick-options") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    return failures;
}

// The "Port & Discovery" dialog as the settings open it, and the accent colour dialog in both its modes.
int saveSettingsDialogShots(Session &s, const std::function<QString(const QString &)> &file,
                            const QString &suffix) {
    int failures = 0;
    Navigator &navigator = s.container->get<Navigator>();
    // The dialog gets its values as properties and does not read them from the settings here, so
    // the picture shows these whatever the store holds.
    navigator.pushDialog(QStringLiteral("settings/DiscoverySettingsDialog.qml"),
                         {{QStringLiteral("port"), 41291},
                          {QStringLiteral("multicastGroup"), QStringLiteral("224.0.0.192:41292")},
                          {QStringLiteral("scanIpRange"), QString()},
                          {QStringLiteral("multicastScan"), true},
                          {QStringLiteral("mdnsScan"), true},
                          {QStringLiteral("fullNetScan"), false}});
    failures += !s.save(file(QStringLiteral("discovery-settings") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    // A palette colour picked: its swatch carries the check mark and the app wears it.
    const QColor teal(0xFF009688);
    // The setting and the dialog's initialColor are given the same colour, so the picked swatch
    // and the app around it agree. run() returns once the setting is made, before the dialog is
    // pushed.
    run(s.container->get<SettingsNotifier>().setPrimaryColor(teal));
    navigator.pushDialog(QStringLiteral("settings/AccentColorDialog.qml"),
                         {{QStringLiteral("initialColor"), teal}});
    failures += !s.save(file(QStringLiteral("accent-color-palette") + suffix));
    // Setting checked on the tab switches the open dialog to its other mode without a click.
    if (QQuickItem *custom = findItem(s.window->contentItem(), QStringLiteral("customTab")))
        custom->setProperty("checked", true);
    failures += !s.save(file(QStringLiteral("accent-color-custom") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    // Back to no chosen colour, as otherwise all later pictures of this session would carry the
    // teal accent.
    run(s.container->get<SettingsNotifier>().setPrimaryColor(std::nullopt));
    return failures;
}

// A picture with a sky and a hill, as a capture would look.
void savePicture(const QString &path, QSize size, QColor sky) {
    const int w = size.width();
    const int h = size.height();
    // A new QImage has undefined pixels. The gradient is filled over the whole rectangle first, so
    // none of them are left in the file.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, QColor(0xE8C07A));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(0x2E5D34));
    painter.setPen(Qt::NoPen);
    // The centre lies below the lower edge, so only the top of the ellipse shows as a hill. For
    // 640x360 the centre is (200, 420) with radii 320 and 160: the hill's top is at y = 260 and
    // fills at most the lowest 100 pixels.
    painter.drawEllipse(QPoint(w * 5 / 16, h * 7 / 6), w / 2, h * 4 / 9);
    // Ends painting before the image is written, as the painter would otherwise hold the image
    // until the function returns.
    painter.end();
    image.save(path, "JPEG");
}

// A short recording as the app makes them (H.264 in MP4, no audio), of GStreamer's test picture.
bool saveVideo(const QString &path) {
    // GStreamer must be initialized before a pipeline can be parsed.
    media::ensureInitialized();
    // 45 frames at 15 per second make a video of 3 seconds. num-buffers also ends the stream, and
    // without an end the wait below would not see an EOS. The path stands in quotes so that spaces
    // in it do not split the description.
    const QString description =
        QStringLiteral("videotestsrc num-buffers=45 ! video/x-raw,format=I420,width=640,height=360,"
                       "framerate=15/1 ! x264enc speed-preset=ultrafast ! h264parse ! mp4mux ! "
                       "filesink location=\"%1\"")
            .arg(path);
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Waits up to 30 seconds for the end of the stream or an error, and gives null on a timeout.
    // Only EOS counts as success: the muxer completes the MP4's index at that point, so a file cut
    // off earlier would not be playable.
    GstMessage *end =
        gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    // An element must be in the NULL state before its last reference is dropped. This also closes
    // the file, so that the caller can open it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// The fullscreen layout showing the second capture, a video, with its player's control bar; the video
// plays for a moment and pauses, so its picture shows (with the OpenGL renderer; the software renderer
// leaves it black).
int saveLiveVideoShot(Session &s, LiveViewState &state, const std::function<QString(const QString &)> &file,
                      const QString &suffix) {
    const QString path = s.dir.filePath(QStringLiteral("Cam_2.mp4"));
    // The recording is made once for each session's folder. saveLiveShots runs three times on one
    // session, and the later runs use the file again.
    if (!QFile::exists(path) && !saveVideo(path)) {
        std::printf("FAILED to make %s\n", qPrintable(path));
        return 1;
    }
    // The player lives on this stack frame while the view state holds a bare pointer to it, so the
    // pointer has to be taken back before the function returns.
    CaptureVideoPlayer player(path);
    run(player.initialize());
    state.fullscreen = true;
    state.controlsVisible = true;
    state.showingCapture = true;
    state.liveArea = LiveViewState::CaptureArea;
    // a2 is the id of the second chip in the strip, and openedVideoId names the same one, so
    // record, player and strip all speak of one capture.
    state.captureRecord = {{QStringLiteral("id"), QStringLiteral("a2")},
                           {QStringLiteral("kind"), QStringLiteral("video")}};
    state.videoPlayer = &player;
    state.openedVideoId = QStringLiteral("a2");
    // Index 0 of the strip stands for the live preview and the captures follow from 1, so a2 is at
    // 2.
    state.stripSelectedIndex = 2;
    state.publish();
    settle();
    // 1.2 seconds of playing brings real frames onto the screen and still stops well before the
    // end of the 3-second video.
    run(player.play());
    settle(1200);
    run(player.pause());
    const int failures = !s.save(file(QStringLiteral("live-fullscreen-video") + suffix));
    // Taken apart in order: the view lets go of the player, publish() and settle() give the page
    // time to follow, and only then is the player disposed of and destroyed. Disposing first would
    // leave the page with a player that is already shut down.
    state.videoPlayer = nullptr;
    state.openedVideoId.clear();
    state.captureRecord.clear();
    state.publish();
    settle();
    run(player.dispose());
    return failures;
}

// A live page over a filled view state: a previewing session (no frames arrive, so the preview is black)
// with its controls and a strip of captures in each of their looks; then the fullscreen overlay with the
// third capture shown. The page model is a stand-in that only carries the view.
int saveLiveShots(Session &s, const std::function<QString(const QString &)> &file, const QString &suffix) {
    const QString picture = s.dir.filePath(QStringLiteral("Cam_20250301_102030.jpg"));
    savePicture(picture, QSize(640, 360), QColor(0x4A90C2));
    const QUrl pictureUrl = QUrl::fromLocalFile(picture);
    // strip, state and model are locals that the pushed page refers to, so the page has to be
    // popped before this function returns.
    CaptureStripModel strip;
    // Makes one chip: id and status are common to all, and fill sets what its look needs on top.
    // It is called at once inside this lambda, so the captures by reference in the calls below are
    // sound.
    const auto chip = [](const char *id, RecordStatus status,
                         const std::function<void(CaptureChipData &)> &fill) {
        CaptureChipData data;
        data.artifactId = QLatin1String(id);
        data.status = status;
        fill(data);
        return data;
    };
    strip.setChips({
        chip("a1", RecordStatus::complete,
             [&](CaptureChipData &c) {
                 c.mediaFile = pictureUrl;
                 c.hasFile = true;
             }),
        chip("a2", RecordStatus::complete,
             [&](CaptureChipData &c) {
                 c.video = true;
                 // This is the file that saveLiveVideoShot makes later on; for the strip itself
                 // the chip carries a poster picture.
                 c.mediaFile = QUrl::fromLocalFile(s.dir.filePath(QStringLiteral("Cam_2.mp4")));
                 c.posterFile = pictureUrl;
                 // 83000 ms is 1 minute 23 seconds.
                 c.durationMs = 83000;
                 c.hasFile = true;
             }),
        chip("a3", RecordStatus::transferring,
             [](CaptureChipData &c) {
                 c.statusLabel = QStringLiteral("Transferring");
                 c.inProgress = true;
                 c.transferProgress = 0.45;
             }),
        chip("a4", RecordStatus::failed,
             [](CaptureChipData &c) { c.statusLabel = QStringLiteral("Failed"); }),
        chip("a5", RecordStatus::recording,
             [](CaptureChipData &c) {
                 c.video = true;
                 c.isActiveRecording = true;
                 c.recordingState = WebcamRecordingState::recording;
                 // 65432 ms is a little over 1 minute 5 seconds. The value is fixed, so the time
                 // is the same in each run.
                 c.elapsedMs = 65432;
             }),
    });
    // The fields are plain values that the page reads when it is created. Those set before
    // pushPage need no publish(); after that, each group of changes must be followed by publish()
    // for the page to take them up.
    LiveViewState state;
    state.title = QStringLiteral("Studio <b>Mac</b>");
    state.hasSession = true;
    state.liveArea = LiveViewState::PreviewArea;
    state.controlsMode = LiveViewState::CaptureControls;
    state.recordingState = int(WebcamRecordingState::recording);
    state.canStopRecording = true;
    state.showShutter = true;
    state.canTakePhoto = true;
    state.infoTitle = QStringLiteral("FaceTime HD Camera");
    state.infoDetails = QStringLiteral("1280\u00D7720 @ 30 fps \u2022 Connected");
    state.infoSubtitle = QStringLiteral("Recording");
    state.showSwitchWebcam = true;
    state.switchWebcamEnabled = true;
    state.showQualityChip = true;
    state.showQualityItem = true;
    state.qualityChecked = true;
    state.mirrorChecked = false;
    state.overlayMode = LiveViewState::OverlayButtons;
    state.strip = &strip;
    state.stripSelectedIndex = 0;
    QQmlPropertyMap model;
    // Inserted as a QObject pointer, the form in which QML can read the properties of an object.
    // The key view is the one property of the model that is filled here.
    model.insert(QStringLiteral("view"), QVariant::fromValue<QObject *>(&state));
    Navigator &navigator = s.container->get<Navigator>();
    navigator.pushPage(QStringLiteral("live/LivePage.qml"),
                       {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}});
    int failures = !s.save(file(QStringLiteral("live-page") + suffix));
    state.fullscreen = true;
    state.showingCapture = true;
    state.liveArea = LiveViewState::CaptureArea;
    // With the preview at 0, index 3 is the third capture, a3, the one that is still transferring.
    state.stripSelectedIndex = 3;
    state.publish();
    failures += !s.save(file(QStringLiteral("live-fullscreen") + suffix));
    // Only the fullscreen layout is left here. showingCapture and liveArea stay as they were, so
    // the next picture shows a capture in the normal page.
    state.fullscreen = false;
    // A capture of this computer shown with its details: the size and file size read left to right also
    // inside a right-to-left line.
    state.showDetailsCard = true;
    {
        const UtcTime captured = *UtcTime::parseIso(QStringLiteral("2025-03-01T10:20:30Z"));
        RecordFieldUpdates u;
        u.capturedAt = captured;
        u.mediaFileName = buildMediaFileName(QStringLiteral("MacBook Pro"), RecordKind::photo, captured);
        // 77,824 bytes are exactly 76 KiB.
        u.fileSize = 77'824;
        u.sha256 = QString(64, QLatin1Char('a'));
        u.completedAt = captured.addMillis(5000);
        u.width = 1280;
        u.height = 720;
        // Built with the same functions as a stored record: a new entry first, then the move to
        // complete with the fields a finished capture has. The fingerprint is left out, which
        // marks it as a capture of this computer.
        state.detailsRecord = liveRecordView(
            withStatus(newRecordEntry(QString(32, QLatin1Char('f')), RecordKind::photo,
                                      CaptureQuality::standard, captured, std::nullopt,
                                      QStringLiteral("MacBook Pro"), QStringLiteral("FaceTime HD Camera")),
                       RecordStatus::complete, u));
    }
    state.publish();
    failures += !s.save(file(QStringLiteral("live-details") + suffix));
    // The details are removed before the video shot, which sets up its own capture on the same
    // state.
    state.showDetailsCard = false;
    state.detailsRecord.clear();
    failures += saveLiveVideoShot(s, state, file, suffix);
    // saveLiveVideoShot leaves the state in fullscreen with a capture shown, so these are reset
    // before the message layout is set up.
    state.fullscreen = false;
    state.showingCapture = false;
    state.liveArea = LiveViewState::MessageArea;
    state.messageText = QStringLiteral("Connecting to the webcam\u2026");
    state.messageSpinner = true;
    state.controlsMode = LiveViewState::ErrorWithRetryControls;
    state.controlsText = QStringLiteral("The webcam is busy");
    // Without a strip model the page has no captures to show beside the message. The pointer is
    // cleared while strip still exists.
    state.strip = nullptr;
    state.publish();
    failures += !s.save(file(QStringLiteral("live-message") + suffix));
    while (navigator.depth() > 0)
        navigator.pop();
    return failures;
}

// Ids of the seeded records: the 32 hex digits of n.
QString recordIdFor(int n) {
    // 32 digits wide, base 16, padded with zeros: 10 becomes thirty-one zeros followed by an a.
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}
// Shared by seedRecords, which creates the record, and saveRecordsShots, which restarts its
// transfer and sets its progress, so that both mean the same one.
const int transferringRecord = 4;

// Records of every state from two capture computers and this one: a photo and a video with their files,
// one waiting for its transfer, one transferring, a failed one and one whose file is missing.
void seedRecords(const QString &recordsDir) {
    // Writing a picture or a file does not create missing folders, so the records folder and its
    // posters folder have to exist before the first add().
    QDir().mkpath(recordsDir + QStringLiteral("/posters"));
    const UtcTime base = *UtcTime::parseIso(QStringLiteral("2025-03-01T10:20:00Z"));
    QList<RecordEntry> entries;
    // Adds one entry and, with withFiles, the files to go with it. The number sets id, time and
    // colour: 1 to 8 lie that many hours before 10:20, so 1 is at 09:20 and 8 at 02:20, while 9
    // and 10 come after it, at 11:20 and 12:20. Each number may be used only once, since it makes
    // the id.
    const auto add = [&](int n, RecordKind kind, RecordStatus status, std::optional<QString> fingerprint,
                         std::optional<QString> alias, bool withFiles) {
        // Records past the eighth are the newest, so that they show at the top.
        const UtcTime requested = base.addMillis(-qint64(n <= 8 ? n : 8 - n) * 3600000);
        const UtcTime captured = requested.addMillis(30000);
        const QString id = recordIdFor(n);
        const RecordEntry start = newRecordEntry(id, kind, CaptureQuality::standard, requested, fingerprint,
                                                 alias, QStringLiteral("FaceTime HD Camera"));
        RecordFieldUpdates u;
        // A failed record has no capture time, as nothing was captured for it.
        if (status != RecordStatus::failed)
            u.capturedAt = captured;
        // A record whose file is missing carries the same details as a complete one; the
        // difference is that no file is written for it. Records still waiting or transferring have
        // no media details yet.
        if (status == RecordStatus::complete || status == RecordStatus::missingFile) {
            const QString name = buildMediaFileName(alias.value_or(QString()), kind, captured);
            u.mediaFileName = name;
            // These sizes are sample values for the list, 4.5 MiB and 179 KiB, and have nothing to
            // do with the size of the files written below.
            u.fileSize = kind == RecordKind::video ? 4'718'592 : 183'296;
            u.sha256 = QString(64, QLatin1Char('a'));
            u.width = 1280;
            u.height = 720;
            u.completedAt = captured.addMillis(5000);
            if (kind == RecordKind::video)
                u.durationMs = 83'000;
            if (withFiles) {
                // Odd numbers get a blue sky and even ones a purple one, so that neighbouring
                // records can be told apart.
                const QColor sky = n % 2 ? QColor(0x4A90C2) : QColor(0x9A6FB0);
                if (kind == RecordKind::video) {
                    // The video is just 1024 zero bytes: enough for the file to exist, but not
                    // playable. What can be seen of it is the poster written next to it.
                    QFile video(recordsDir + u'/' + name);
                    if (video.open(QIODevice::WriteOnly))
                        video.write(QByteArray(1024, '\0'));
                    u.posterFileName = recordPosterFileName(id);
                    savePicture(recordsDir + u'/' + recordPosterFileName(id), QSize(320, 180), sky);
                } else {
                    savePicture(recordsDir + u'/' + name, QSize(320, 180), sky);
                }
            }
        }
        entries << withStatus(start, status, u);
    };
    const QString studio = QString(40, QLatin1Char('b'));
    const QString office = QString(40, QLatin1Char('c'));
    add(1, RecordKind::photo, RecordStatus::complete, studio, QStringLiteral("Studio Mac"), true);
    add(2, RecordKind::video, RecordStatus::complete, studio, QStringLiteral("Studio Mac"), true);
    add(3, RecordKind::photo, RecordStatus::awaitingTransfer, studio, QStringLiteral("Studio Mac"), false);
    add(transferringRecord, RecordKind::video, RecordStatus::transferring, office,
        QStringLiteral("Office PC with a rather long name"), false);
    add(5, RecordKind::photo, RecordStatus::failed, office,
        QStringLiteral("Office PC with a rather long name"), false);
    // Peers whose aliases are Arabic, and hold a right-to-left override: neither may reorder its line.
    add(9, RecordKind::photo, RecordStatus::complete, QString(40, QLatin1Char('d')),
        QStringLiteral("\u0645\u0627\u0643 \u0627\u0644\u0645\u0643\u062A\u0628"), true);
    add(10, RecordKind::video, RecordStatus::complete, QString(40, QLatin1Char('e')),
        QStringLiteral("Lab \u202EPC 7"), true);
    // Records without a fingerprint are captures of this computer; the ones above carry the
    // fingerprint of the peer they came from.
    add(6, RecordKind::photo, RecordStatus::missingFile, std::nullopt, QStringLiteral("MacBook Pro"), false);
    add(7, RecordKind::video, RecordStatus::complete, std::nullopt, QStringLiteral("MacBook Pro"), true);
    add(8, RecordKind::photo, RecordStatus::complete, std::nullopt, QStringLiteral("MacBook Pro"), true);
    // Written once, after all entries are collected. Session runs this before it builds the
    // container, so the records are on disk by the time the app loads them.
    RecordMetadataStore(recordsDir).writeRecordMetadata(entries, {});
}

// The records tab over the seeded records: the list, the grid, and the grid while selecting.
int saveRecordsShots(Session &s, const std::function<QString(const QString &)> &file, const QString &suffix) {
    HomePageModel *home = s.home();
    if (!home)
        return 1;
    home->selectHomeTab(1);
    // The store's load ends transfers that no session carries on: these two start again.
    RecordsNotifier &store = s.container->get<RecordsNotifier>();
    // True on the first call for a session. Once the transfers are restarted, the calls for the
    // other suffixes find the record in its new state and leave it alone. The records looked up
    // here must be ones that seedRecords made, as the result is used without a check.
    if (store.recordById(recordIdFor(3))->status == RecordStatus::failed) {
        run(store.retryRecordTransfer(recordIdFor(3)));
        run(store.retryRecordTransfer(recordIdFor(transferringRecord)));
        // A retry alone does not put the record into the transferring state, so that is set
        // separately; the progress below belongs to this state.
        run(store.setRecordStatus(recordIdFor(transferringRecord), RecordStatus::transferring));
    }
    s.container->get<TransferProgressNotifier>().setArtifactProgress(recordIdFor(transferringRecord),
                                                                     QStringLiteral("s1"), 0.42);
    // Brings the view to the list whatever was set before, because the toggles below count on it:
    // list, grid, grid with a selection, then list with the same selection.
    if (home->gridView())
        home->toggleGridView();
    int failures = !s.save(file(QStringLiteral("records-list") + suffix));
    home->toggleGridView();
    failures += !s.save(file(QStringLiteral("records-grid") + suffix));
    QQuickItem *page = findItem(s.window->contentItem(), QStringLiteral("recordsTab"));
    QObject *model = page ? page->property("model").value<QObject *>() : nullptr;
    if (model) {
        // The long press starts the selection with entry 0, and the toggle adds entry 4. Both are
        // called by name on the model, so a renamed method would fail only when the tool runs.
        QMetaObject::invokeMethod(model, "longPressRecord", Q_ARG(int, 0));
        QMetaObject::invokeMethod(model, "toggleSelectedRecord", Q_ARG(int, 4));
    }
    failures += !s.save(file(QStringLiteral("records-select") + suffix));
    home->toggleGridView();
    failures += !s.save(file(QStringLiteral("records-list-select") + suffix));
    // Ends the selection, so that the next call on this session starts with a plain list again.
    if (model)
        QMetaObject::invokeMethod(model, "closeSelection");
    home->selectHomeTab(0);
    return failures;
}

// The routes of the pages and dialogs, as the app pushes them.
struct RouteShot {
    // Used both as the stem of the picture's file name and in the message for a skipped route, so
    // it must be unique among the shots.
    const char *name;
    Navigator::RouteKind kind;
    // The path of the QML file in the form that the navigator's push functions take.
    const char *source;
    QVariantMap properties;
};

} // namespace

// Goes through all scenes once for each theme. Every scene stands in its own block, so its Session
// is destroyed before the next one sets the global container. A failed picture does not stop the
// run: failures are added up and decide the exit code at the end.
int main(int argc, char *argv[]) {
    // Software unless asked otherwise (an empty value: Qt Quick's default, OpenGL here, which shows videos).
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Created only after the backend variable is set, so that Qt Quick finds the choice when it
    // starts to render.
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    // Made up front, since saving an image does not create its folder.
    QDir().mkpath(out);
    const QSize wide(1100, 720);
    const QSize compact(420, 820);
    const std::vector<RouteShot> routes = {
        {"about-page",
         Navigator::RouteKind::Page,
         "about/AboutPage.qml",
         {{QStringLiteral("standalone"), true}}},
        {"network-info", Navigator::RouteKind::Page, "network/NetworkInfoPage.qml", {}},
        {"confirm-dialog",
         Navigator::RouteKind::Dialog,
         "common/ConfirmDialog.qml",
         {{QStringLiteral("title"), QStringLiteral("Reset settings?")},
          {QStringLiteral("message"), QStringLiteral("This action cannot be undone.")}}},
        {"language-dialog", Navigator::RouteKind::Dialog, "settings/LanguageDialog.qml", {}},
        {"server-error-sheet",
         Navigator::RouteKind::Sheet,
         "common/ConfirmActionSheet.qml",
         {{QStringLiteral("title"), QStringLiteral("Server Error")},
          {QStringLiteral("message"), QStringLiteral("Other devices cannot connect.")},
          {QStringLiteral("confirmLabel"), QStringLiteral("Restart Server")},
          {QStringLiteral("destructive"), true}}},
    };
    int failures = 0;
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        const QString theme = mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        // home-webcam in the light theme becomes screenshots/home-webcam-light.png with the
        // default folder. The arg() with three values fills all places in one pass, so a percent
        // sign in the folder's name is not taken for another place. Equal names within a theme
        // would overwrite each other, which is why repeated groups pass a suffix.
        const auto file = [&](const QString &name) {
            return QStringLiteral("%1/%2-%3.png").arg(out, name, theme);
        };
        {
            Session welcome(mode, false, wide);
            failures += !welcome.save(file(QStringLiteral("welcome")));
        }
        {
            Session s(mode, true, wide);
            // The position in this array is the tab's index in the app, so the order has to follow
            // that of the tabs.
            const char *tabs[] = {"home-webcam", "home-records", "home-devices", "home-settings",
                                  "home-about"};
            for (int tab = 0; tab < 5; ++tab) {
                if (HomePageModel *home = s.home())
                    home->selectHomeTab(tab);
                failures += !s.save(file(QLatin1String(tabs[tab])));
            }
            if (HomePageModel *home = s.home())
                home->selectHomeTab(0);
            s.container->get<HomeStartupState>().markFinished();
            s.container->get<SnackBarMessenger>().showErrorSnackBar(
                QStringLiteral("Could not start the server"));
            failures += !s.save(file(QStringLiteral("home-server-error")));
            // Taken down here, as the message would otherwise lie over the pictures of the routes
            // that follow.
            s.container->get<SnackBarMessenger>().dismiss();
            for (const RouteShot &route : routes) {
                Navigator &navigator = s.container->get<Navigator>();
                if (route.kind == Navigator::RouteKind::Page)
                    navigator.pushPage(QLatin1String(route.source), route.properties);
                else if (route.kind == Navigator::RouteKind::Dialog)
                    navigator.pushDialog(QLatin1String(route.source), route.properties);
                else
                    navigator.pushSheet(QLatin1String(route.source), route.properties);
                // The depth is read only after this wait. A route that is no longer on the stack
                // by then is skipped with a message and does not count as a failure.
                settle();
                if (navigator.depth() == 0) {
                    std::printf("skipped %s (no such page yet)\n", route.name);
                    continue;
                }
                failures += !s.save(file(QLatin1String(route.name)));
                while (navigator.depth() > 0)
                    navigator.pop();
            }
            failures += saveDeviceShots(s, file, QString());
            failures += saveSettingsDialogShots(s, file, QString());
        }
        {
            // Right to left: the side panel on the right, the gradient leaning the other way.
            Session arabic(mode, true, wide);
            // The locale belongs to a process-wide instance and not to the Session, so it outlasts
            // the block. Each block that switches to Arabic has to go back to English at its end,
            // or the following sessions would be drawn right to left.
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += !arabic.save(file(QStringLiteral("home-webcam-rtl")));
            failures += saveDeviceShots(arabic, file, QStringLiteral("-rtl"));
            failures += saveSettingsDialogShots(arabic, file, QStringLiteral("-rtl"));
            // Each language's name beside its radio button, on the right.
            Navigator &navigator = arabic.container->get<Navigator>();
            navigator.pushDialog(QStringLiteral("settings/LanguageDialog.qml"), {});
            failures += !arabic.save(file(QStringLiteral("language-dialog-rtl")));
            while (navigator.depth() > 0)
                navigator.pop();
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
        }
        {
            Session devices(mode, true, wide);
            // Added after the window is up, so the devices reach the tab as updates to the
            // notifiers.
            addNearbyDevices(*devices.container);
            failures += !devices.save(file(QStringLiteral("webcam-tab")));
            if (QQuickItem *more = findItem(devices.window->contentItem(), QStringLiteral("showMoreToggle")))
                QMetaObject::invokeMethod(more, "clicked");
            // Longer than the wait in save(), so that the list has finished opening before the
            // picture.
            settle(1200);
            failures += !devices.save(file(QStringLiteral("webcam-tab-hidden")));
            failures += saveAddDeviceShots(devices, file, QString());
            // Works on the webcam tab itself, which is free again because saveAddDeviceShots pops
            // all its dialogs. This shot comes last in the block, as the opened filter is not
            // closed.
            if (QQuickItem *filter =
                    findItem(devices.window->contentItem(), QStringLiteral("deviceTypeFilter")))
                QMetaObject::invokeMethod(filter, "clicked");
            failures += !devices.save(file(QStringLiteral("webcam-tab-filter")));
        }
        {
            Session arabic(mode, true, wide);
            addNearbyDevices(*arabic.container);
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += !arabic.save(file(QStringLiteral("webcam-tab-rtl")));
            failures += saveAddDeviceShots(arabic, file, QStringLiteral("-rtl"));
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
        }
        {
            // The paired devices in the devices tab, left to right and right to left, wide and compact.
            Session devices(mode, true, wide);
            addNearbyDevices(*devices.container);
            if (HomePageModel *home = devices.home())
                home->selectHomeTab(2);
            failures += !devices.save(file(QStringLiteral("devices-tab")));
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += !devices.save(file(QStringLiteral("devices-tab-rtl")));
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
            // The running window is resized instead of starting a new session, so devices and the
            // chosen tab are kept. The wait in save() leaves time for the new layout.
            devices.window->resize(compact);
            failures += !devices.save(file(QStringLiteral("compact-devices")));
        }
        {
            Session narrow(mode, true, compact);
            addNearbyDevices(*narrow.container);
            failures += !narrow.save(file(QStringLiteral("compact-webcam")));
            // The narrow window offers a menu button for the drawer. If no item has that name, the
            // second picture shows the page without it.
            if (QQuickItem *menu = findItem(narrow.window->contentItem(), QStringLiteral("menuButton")))
                QMetaObject::invokeMethod(menu, "clicked");
            failures += !narrow.save(file(QStringLiteral("compact-drawer")));
        }
        {
            Session status(mode, true, wide);
            failures += saveStatusCardShots(status, file, QString());
            // The groups can run again on one session because each leaves it as it was found: the
            // coordinator's slot empty and no dialog open.
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += saveStatusCardShots(status, file, QStringLiteral("-rtl"));
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
            status.window->resize(compact);
            failures += saveStatusCardShots(status, file, QStringLiteral("-compact"));
        }
        {
            Session settings(mode, true, wide);
            failures += saveSettingsShots(settings, file, QString(), false);
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += saveSettingsShots(settings, file, QStringLiteral("-rtl"), false);
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
            settings.window->resize(compact);
            // The last argument must go with the window's size: in the compact layout the settings
            // are a pushed page, in the wide one a tab.
            failures += saveSettingsShots(settings, file, QStringLiteral("-compact"), true);
        }
        {
            Session live(mode, true, wide);
            failures += saveLiveShots(live, file, QString());
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += saveLiveShots(live, file, QStringLiteral("-rtl"));
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
            live.window->resize(compact);
            failures += saveLiveShots(live, file, QStringLiteral("-compact"));
        }
        {
            // The records have to be there before the store loads, so they are passed in as the
            // seed and not added afterwards like the nearby devices.
            Session records(mode, true, wide, &seedRecords);
            failures += saveRecordsShots(records, file, QString());
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
            failures += saveRecordsShots(records, file, QStringLiteral("-rtl"));
            run(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
            records.window->resize(compact);
            failures += saveRecordsShots(records, file, QStringLiteral("-compact"));
        }
        {
            // Below 606 px of height the pair request page takes its compact sizes.
            Session low(mode, true, QSize(420, 600));
            // This suffix is free for the device shots, since the other blocks take them only with
            // an empty one and with -rtl.
            failures += saveDeviceShots(low, file, QStringLiteral("-compact"));
        }
    }
    // Any picture that could not be saved makes the exit code 1. Routes that were skipped do not.
    return failures == 0 ? 0 : 1;
}
