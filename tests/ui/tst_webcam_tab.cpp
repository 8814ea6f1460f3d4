/*
 * Runs the home page's webcam tab in a QML window and checks its lists, its tiles and what follows
 * a tap. Test data is written as short strings in which one character stands for a device:
 * nearbyOf and pairedOf turn them into records that match by fingerprint, setUp stores those in
 * the container's notifiers, and digitsOf turns the model's lists back into the same notation.
 * Lists are filled before Tab is built, since Tab waits for a drawn frame. Tap tests swap in
 * scripted prompts and a scripted page, and hold a tap open with a Completer until the test
 * completes it.
 */
#include "core/completer.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale.h"
#include "net/app_prompts.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/security_context.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/qml_test_root.h"
#include "support/test_container.h"
#include "ui/common/icons.h"
#include "ui/common/snack_bars.h"
#include "ui/shell/navigator.h"
#include "ui/webcam/webcam_error_message.h"
#include "ui/webcam/webcam_pages.h"
#include "ui/webcam/webcam_tab_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>

namespace {

// A fingerprint made of one repeated hex digit.
QString fp(QChar digit) {
    // The digit fills the whole string, so the first character alone is enough for digitsOf to get
    // it back.
    return QString(40, digit);
}

// "a:mac,b:windows" → nearby devices with fingerprints of those digits, at 10.0.0.<n>.
QList<Device> nearbyOf(const QString &list) {
    QList<Device> out;
    // The position in this list is cast straight to DeviceType, so the order has to follow the
    // enum's numbers: "mac" is at index 2 and becomes DeviceType(2). The bit masks in listRules
    // and the filterEntry numbers use the same numbering.
    const QStringList types{QStringLiteral("android"), QStringLiteral("ios"),
                            QStringLiteral("mac"),     QStringLiteral("windows"),
                            QStringLiteral("unknown"), QStringLiteral("thisDevice")};
    int n = 1;
    // An empty string must give no devices. Without SkipEmptyParts the split would return one
    // empty item, which has neither a digit nor a type to read. An item that is not empty needs
    // both, parted by a colon.
    for (const QString &item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        // No device model is set, so the tile has to find another text for it; tileTexts expects
        // "Mac" for such a device of type mac.
        out.append(Device{.ip = QStringLiteral("10.0.0.%1").arg(n++),
                          .port = 41291,
                          .fingerprint = fp(parts[0][0]),
                          .alias = QStringLiteral("Peer ") + parts[0],
                          .deviceModel = std::nullopt,
                          .deviceType = DeviceType(types.indexOf(parts[1]))});
    }
    return out;
}

// "b,a!" → paired records in that order; "!" hides the device.
QList<FavoriteDevice> pairedOf(const QString &list) {
    QList<FavoriteDevice> out;
    for (const QString &item : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.append(FavoriteDevice{.id = QStringLiteral("id-") + item[0],
                                  .fingerprint = fp(item[0]),
                                  .ip = QStringLiteral("10.9.9.9"),
                                  .port = 41291,
                                  .alias = QStringLiteral("Paired ") + item[0],
                                  .deviceType = DeviceType::mac,
                                  .pairId = QStringLiteral("pair-") + item[0],
                                  .hideDevice = item.endsWith(QLatin1Char('!'))});
    return out;
}

// The first digit of each entry's fingerprint, in order.
QString digitsOf(const QList<WebcamTabEntry> &entries) {
    // An empty list gives an empty string, so a row in listRules can write "" where it expects no
    // device.
    QStringList out;
    for (const WebcamTabEntry &entry : entries)
        out << entry.device.fingerprint.left(1);
    return out.join(QLatin1Char(','));
}

// Pairing confirmations answered as the test says, and what was asked.
class ScriptedPrompts : public AppPrompts {
public:
    // Stays false unless a test sets it, so by default a pairing question is declined.
    bool confirm = false;
    QList<Device> asked;
    // The device is recorded before the answer is given, so a declined question still counts in
    // asked.
    QCoro::Task<bool> confirmPairing(const Device &device) override {
        asked.append(device);
        co_return confirm;
    }
    // The answer callback is dropped without being called, and the messages below are dropped too.
    // Errors are read through errorShown instead, from the snack bar messenger.
    void showPairRequest(const FavoriteDevice &, PairAnswer) override {}
    void showMessage(const QString &) override {}
    void showError(const QString &) override {}
    QCoro::Task<> bringWindowToFront() override { co_return; }
};

// A remote webcam page that stays open until the test closes it with a chosen result.
struct TestRemotePage {
    // One entry per opened page, in order: the paired record first, then the target device that
    // was passed with it.
    QList<QPair<FavoriteDevice, Device>> opened;
    // Completes the page that is open now. Copies share one completion, which is what lets the
    // page wait on its copy while the test completes this one.
    Completer<std::optional<RemoteWebcamPageResult>> close;

    // The page function keeps a pointer to this object, so the object must not move and must still
    // exist whenever a page is opened.
    void install(WebcamPages &pages) {
        pages.setRemoteWebcamPage(
            [this](FavoriteDevice paired,
                   Device target) -> QCoro::Task<std::optional<RemoteWebcamPageResult>> {
                opened.append({paired, target});
                // The open page waits on its own copy. A test can then assign a new Completer to
                // close for the next page without changing what this one waits for, and nothing is
                // read through the captured pointer after the wait.
                Completer<std::optional<RemoteWebcamPageResult>> closing = close;
                co_return co_await closing;
            });
    }
};

// The home page's webcam tab, once a frame with its current lists has been drawn (so that clicks land where
// the tiles are).
struct Tab {
    QmlTestRoot &root;
    QQuickItem *item = nullptr;
    WebcamTabModel *model = nullptr;

    // When the tab is not found, item and model both stay null, which is why tests can verify
    // model before using it. The constructor returns after a frame has been shown, so lists must
    // be filled before this point to be in that frame.
    explicit Tab(QmlTestRoot &r) : root(r) {
        item = root.find(QStringLiteral("webcamTab"));
        if (item)
            model = item->property("model").value<WebcamTabModel *>();
        nextFrame();
    }
    void nextFrame() const {
        // The spy has to be connected before the update is requested, or a frame swapped in
        // between would be missed. QTRY_VERIFY runs the event loop while it waits, so pending
        // changes are also handled here.
        QSignalSpy frames(root.window, &QQuickWindow::frameSwapped);
        root.window->update();
        QTRY_VERIFY(frames.count() > 0);
    }
};

// Fills both lists in the order of the strings. Records are awaited one at a time, so the paired
// order is that of the string: "d,b" stores d and then b. Either string may be empty, which leaves
// that list as it was.
void setUp(AppContainer &container, const QString &nearby, const QString &paired) {
    NearbyDevicesNotifier &list = container.get<NearbyDevicesNotifier>();
    for (const Device &device : nearbyOf(nearby))
        list.upsertDevice(device);
    FavoriteDevicesNotifier &favorites = container.get<FavoriteDevicesNotifier>();
    for (const FavoriteDevice &record : pairedOf(paired))
        awaitTask(favorites.addOrReplaceFavorite(record));
}

// A root whose pairing confirmations and remote webcam page the test scripts. The page comes first: the
// root's container holds a call into it.
struct TapFixture {
    TestRemotePage page;
    QmlTestRoot root;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();

    // The prompts are put in place before a tab can be tapped. The fixture keeps its own shared
    // pointer to them, so a test can still read what was asked after handing them to the
    // container.
    TapFixture(const QString &nearby, const QString &paired) {
        root.container->get<AppPromptsHolder>().set(prompts);
        setUp(*root.container, nearby, paired);
        page.install(root.container->get<WebcamPages>());
    }
    AppContainer &container() const { return *root.container; }
};

// Empty when no snack bar is up and also when the current one is not an error. Comparing with an
// empty string therefore shows that no error is up, not that no message is.
QString errorShown(AppContainer &container) {
    const auto &current = container.get<SnackBarMessenger>().current();
    return current && current->error ? current->message : QString();
}

} // namespace

// The webcam tab: which computers it lists and where, and what a tap on one does.
class TestWebcamTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }
    // Qt Test calls this before each test function and each data row. It undoes the Android
    // setting of thisDeviceOnlyOnDesktop, which would otherwise leave later tests without this
    // computer's tile.
    void init() { setCurrentPlatformForTesting(Platform::MacOS); }

    void errorMessages_data() {
        // A string column cannot hold "no value", so a separate flag tells a missing code from an
        // empty one. The two give different texts: "Session ended" without a code, the general
        // failure text with an empty one.
        QTest::addColumn<bool>("hasCode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        // This text and the four below are each expected for two codes, so rows such as
        // "connection-failed" and "connection-timeout" cannot drift apart.
        const QString connect =
            QStringLiteral("Could not connect to the device. Check the local network and try again.");
        const QString start = QStringLiteral("Could not start the webcam session. Try again.");
        const QString busy = QStringLiteral("The webcam is busy");
        const QString unavailable = QStringLiteral("The webcam is unavailable");
        const QString preview =
            QStringLiteral("Could not establish the webcam preview connection. Try connecting again.");
        QTest::newRow("unpaired-devices")
            << true << "unpaired-devices"
            << "These devices are no longer paired. Pair them again to connect.";
        // The name is expected back exactly as it was passed in, with no isolate marks added by
        // webcamErrorMessage.
        QTest::newRow("device-offline") << true << "device-offline"
                                        << "Studio ‏Mac is offline";
        QTest::newRow("connection-failed") << true << "connection-failed" << connect;
        QTest::newRow("connection-timeout") << true << "connection-timeout" << connect;
        QTest::newRow("connection-untrusted")
            << true << "connection-untrusted"
            << "The device identity could not be verified. Check the device and its pairing.";
        QTest::newRow("connection-lost")
            << true << "connection-lost"
            << "The connection could not be restored. The webcam session has ended; "
               "remote recording may still be active.";
        QTest::newRow("session-start-failed") << true << "session-start-failed" << start;
        QTest::newRow("session-not-ready") << true << "session-not-ready" << start;
        QTest::newRow("capture-device-required")
            << true << "capture-device-required"
            << "This device cannot provide a webcam. Select a Mac or Windows computer.";
        QTest::newRow("camera-permission-denied") << true << "camera-permission-denied"
                                                  << "Camera access is disabled on the capture device";
        QTest::newRow("view-webcam-not-allowed") << true << "view-webcam-not-allowed"
                                                 << "This device is not allowed to view the webcam";
        QTest::newRow("webcam-busy") << true << "webcam-busy" << busy;
        QTest::newRow("camera-in-use") << true << "camera-in-use" << busy;
        QTest::newRow("camera-unavailable") << true << "camera-unavailable" << unavailable;
        QTest::newRow("camera-disconnected") << true << "camera-disconnected" << unavailable;
        QTest::newRow("ice-failed") << true << "ice-failed" << preview;
        QTest::newRow("preview-negotiation-failed") << true << "preview-negotiation-failed" << preview;
        QTest::newRow("no code") << false << ""
                                 << "Session ended";
        QTest::newRow("empty code") << true << ""
                                    << "Webcam command failed (error: )";
        // Codes are matched with their case. "Webcam-Busy" is not "webcam-busy", so it gets the
        // text for unknown codes, which quotes the code as received.
        QTest::newRow("other case") << true << "Webcam-Busy"
                                    << "Webcam command failed (error: Webcam-Busy)";
        QTest::newRow("unknown") << true << "disk-full"
                                 << "Webcam command failed (error: disk-full)";
    }
    void errorMessages() {
        QFETCH(bool, hasCode);
        QFETCH(QString, code);
        QFETCH(QString, text);
        const std::optional<QString> given = hasCode ? std::optional(code) : std::nullopt;
        QCOMPARE(webcamErrorMessage(given, QStringLiteral("Studio ‏Mac")), text);
    }

    void listRules_data() {
        QTest::addColumn<QString>("nearby");
        QTest::addColumn<QString>("paired");
        QTest::addColumn<bool>("hideUnpaired");
        // A bit mask in which bit n stands for DeviceType number n; 0 filters nothing out.
        QTest::addColumn<int>("hideTypes");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("hidden");
        QTest::addColumn<bool>("ownHidden");
        // As numbers these are 4, 8 and 32, so filtering out both Mac and Windows is 12.
        const int mac = 1 << 2, windows = 1 << 3, own = 1 << 5;
        // Types that cannot serve as a webcam are left out altogether: a, b, e and f appear in
        // neither list, so "Show more" does not reveal them either.
        QTest::newRow("only Mac and Windows") << "a:android,b:ios,c:mac,d:windows,e:unknown,f:thisDevice"
                                              << "" << false << 0 << "c,d"
                                              << "" << false;
        // The paired devices d and b lead in the paired list's order, although b was found first.
        // The rest, a and c, follow in nearby order.
        QTest::newRow("paired first, in the paired list's order") << "a:mac,b:windows,c:mac,d:windows"
                                                                  << "d,b" << false << 0 << "d,b,a,c"
                                                                  << "" << false;
        QTest::newRow("unpaired hidden by the setting") << "a:mac,b:windows,c:mac"
                                                        << "b" << true << 0 << "b"
                                                        << "a,c" << false;
        QTest::newRow("paired device hidden by its record") << "a:mac,b:windows,c:mac"
                                                            << "c,b!,a" << false << 0 << "c,a"
                                                            << "b" << false;
        // The paired records of c and a say mac, yet the Windows filter hides both: the type that
        // counts is the one the nearby device reports. The hidden list keeps the paired order c,a
        // and the visible one the nearby order b,d.
        QTest::newRow("type filtered out, same order rule") << "a:windows,b:mac,c:windows,d:mac"
                                                            << "c,a" << false << windows << "b,d"
                                                            << "c,a" << false;
        // The hidden list puts paired devices first as well, so b comes before a although a was
        // found first.
        QTest::newRow("both types filtered") << "a:windows,b:mac"
                                             << "b" << false << (mac | windows) << ""
                                             << "b,a" << false;
        // This computer is in neither list of digits; whether it is hidden is told by a flag of
        // its own.
        QTest::newRow("this device filtered out") << "a:mac"
                                                  << "" << false << own << "a"
                                                  << "" << true;
    }
    void listRules() {
        QFETCH(QString, nearby);
        QFETCH(QString, paired);
        QFETCH(bool, hideUnpaired);
        QFETCH(int, hideTypes);
        QFETCH(QString, visible);
        QFETCH(QString, hidden);
        QFETCH(bool, ownHidden);
        QmlTestRoot root;
        setUp(*root.container, nearby, paired);
        SettingsNotifier &settings = root.container->get<SettingsNotifier>();
        // Both settings are awaited before Tab is built, so the frame it waits for is drawn with
        // them in force.
        awaitTask(settings.setHideUnpaired(hideUnpaired));
        awaitTask(settings.setHideDeviceTypes(decodeHiddenDeviceTypes(hideTypes)));
        Tab tab(root);
        QVERIFY(tab.model);
        // The toggle is expected in every row, also where nothing is hidden, so it can serve as
        // the sign that the tab is laid out.
        QTRY_VERIFY(root.shown(QStringLiteral("showMoreToggle")));

        QCOMPARE(digitsOf(tab.model->lists().visible), visible);
        QCOMPARE(digitsOf(tab.model->lists().hidden), hidden);
        // Skipping empty parts makes "" count as zero tiles. A plain split would give one empty
        // entry and the counts below would be off by one.
        const QStringList shownDigits = visible.split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QStringList hiddenDigits = hidden.split(QLatin1Char(','), Qt::SkipEmptyParts);
        // The counts catch tiles that should not be there; the loop that follows looks just for
        // the expected ones.
        QCOMPARE(root.find(QStringLiteral("visibleTiles"))->property("count").toInt(), shownDigits.size());
        QCOMPARE(root.find(QStringLiteral("hiddenTiles"))->property("count").toInt(), hiddenDigits.size());
        for (const QString &digit : shownDigits)
            QVERIFY2(root.shown(QStringLiteral("deviceTile-") + fp(digit[0])), qPrintable(digit));
        QCOMPARE(root.shown(QStringLiteral("thisDeviceTile")), !ownHidden);
        // The model's count takes in this computer's tile, unlike its list of devices. Four
        // visible devices give 5, and in the row that filters this computer out one device gives
        // 1.
        QCOMPARE(tab.model->visibleCount(), shownDigits.size() + (ownHidden ? 0 : 1));

        // The hidden section shows only after "Show more", with this computer's tile faded there.
        QVERIFY(!root.shown(QStringLiteral("hiddenSection")));
        // Opening the section may take more than one pass of the event loop. Once needHelp is
        // shown, the hidden tiles can be checked without further waiting.
        root.click(QStringLiteral("showMoreToggle"));
        QTRY_VERIFY(root.shown(QStringLiteral("needHelp")));
        for (const QString &digit : hiddenDigits)
            QVERIFY2(root.shown(QStringLiteral("hiddenDeviceTile-") + fp(digit[0])), qPrintable(digit));
        QCOMPARE(root.shown(QStringLiteral("hiddenThisDeviceTile")), ownHidden);
        if (ownHidden)
            QCOMPARE(root.find(QStringLiteral("hiddenThisDeviceTile"))->opacity(), 0.72);
    }

    // Unpaired devices keep the nearby list's order; a paired one with an edited name shows that name.
    void tileTexts() {
        QmlTestRoot root;
        setUp(*root.container, QStringLiteral("a:mac,b:windows"), QString());
        // Only b gets a paired record, and that one already carries the edited name. Being paired,
        // b moves ahead of a, so row 0 below is b and row 1 is a.
        FavoriteDevice edited = pairedOf(QStringLiteral("b")).first();
        edited.editedAlias = QStringLiteral("<img src=http://10.0.0.9/x.png>");
        awaitTask(root.container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(edited));
        Tab tab(root);
        const KeyedListModel *tiles = tab.model->visibleDevices();
        // Two rows for two devices: this computer's tile is not part of this model.
        QCOMPARE(tiles->count(), 2);
        const QVariantMap paired = tiles->get(0);
        const QVariantMap unpaired = tiles->get(1);
        // Peer text is isolated (first strong isolate ... pop isolate) and shown as plain text.
        QCOMPARE(paired[QStringLiteral("title")].toString(),
                 QStringLiteral("\u2068<img src=http://10.0.0.9/x.png>\u2069"));
        // The " *" marks an unpaired device. It stands after the closing isolate mark, so the
        // direction of the name's text cannot move it.
        QCOMPARE(unpaired[QStringLiteral("title")].toString(), QStringLiteral("\u2068Peer a\u2069 *"));
        QCOMPARE(unpaired[QStringLiteral("deviceModel")].toString(), QStringLiteral("Mac"));
        QQuickItem *tile = root.find(QStringLiteral("deviceTile-") + fp(QLatin1Char('b')));
        QVERIFY(tile);
        QQuickItem *label =
            qobject_cast<QQuickItem *>(QmlTestRoot::findItem(tile, QStringLiteral("deviceTileTitle")));
        QVERIFY(label);
        // With a rich text format the label would read the name as markup and could try to load
        // the image it points to. Plain text shows the characters as they are.
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // A change of the lists rebuilds only the tiles that changed: the others stay the same items, moved
    // or updated in place.
    void onlyChangedTilesAreRebuilt() {
        QmlTestRoot root;
        setUp(*root.container, QStringLiteral("a:mac,b:windows,c:mac,d:windows"), QStringLiteral("d,c"));
        Tab tab(root);
        // The tile is looked up anew at each call, so a tile that was replaced is found as the new
        // item and one that was removed gives null.
        const auto tile = [&root](char digit) {
            return root.find(QStringLiteral("deviceTile-") + fp(QLatin1Char(digit)));
        };
        // A QPointer turns null when its item is deleted. A plain pointer could equal that of a
        // new item created at the same address, and a rebuilt tile would pass as the old one.
        QHash<char, QPointer<QQuickItem>> before;
        for (const char digit : {'a', 'b', 'c', 'd'}) {
            before[digit] = tile(digit);
            QVERIFY(before[digit]);
        }
        // a leaves, e arrives, b is renamed and c moves ahead of d in the paired order.
        NearbyDevicesNotifier &list = root.container->get<NearbyDevicesNotifier>();
        // The string repeats the four devices of the setup before adding e, so a to d get the
        // addresses they already have and e gets 10.0.0.5. The entry for b then differs from the
        // listed one by its alias alone.
        const QList<Device> devices = nearbyOf(QStringLiteral("a:mac,b:windows,c:mac,d:windows,e:mac"));
        QVERIFY(list.removeDevice(devices[0].ip));
        list.upsertDevice(devices[4]);
        Device renamed = devices[1];
        renamed.alias = QStringLiteral("Renamed");
        list.upsertDevice(renamed);
        // The paired list is d,c; moving index 1 to index 0 makes it c,d.
        awaitTask(root.container->get<FavoriteDevicesNotifier>().moveFavorite(1, 0));
        tab.nextFrame();

        // c and d lead in their new paired order, then b and e in nearby order; a has left.
        QCOMPARE(digitsOf(tab.model->lists().visible), QStringLiteral("c,d,b,e"));
        QVERIFY(!tile('a'));
        QVERIFY(tile('e'));
        // The first condition proves that the old item is still alive, the second that the tile
        // found now is that same item.
        for (const char digit : {'b', 'c', 'd'})
            QVERIFY2(before[digit] && tile(digit) == before[digit].data(), QByteArray(1, digit).constData());
        // The order in the model does not prove that the items moved, so their positions are
        // compared too. A strict "less than" needs the three tiles to lie in separate rows.
        QVERIFY(tile('c')->y() < tile('d')->y());
        QVERIFY(tile('d')->y() < tile('b')->y());
        const QObject *title = QmlTestRoot::findItem(tile('b'), QStringLiteral("deviceTileTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("\u2068Renamed\u2069 *"));
    }

    // A right-to-left mark in a name stays inside the name's isolate, closed before the " *".
    void bidiMarksStayInsideTheName() {
        QmlTestRoot root;
        NearbyDevicesNotifier &list = root.container->get<NearbyDevicesNotifier>();
        Device device = nearbyOf(QStringLiteral("a:mac")).first();
        device.alias = QStringLiteral("\u202Eevil");
        list.upsertDevice(device);
        Tab tab(root);
        // U+202E starts a right-to-left override. U+202C has to end it before U+2069 ends the
        // isolate: what was opened last is closed first.
        QCOMPARE(tab.model->visibleDevices()->get(0)[QStringLiteral("title")].toString(),
                 QStringLiteral("\u2068\u202Eevil\u202C\u2069 *"));
    }

    // This computer's tile is named in the app's language, also after a switch while the tab is shown.
    void thisDeviceTileFollowsTheLanguage() {
        QmlTestRoot root;
        Tab tab(root);
        // Gives an empty string when the tile or its label is missing, so the comparison fails
        // instead of reading through a null pointer. QTRY_COMPARE calls it again on each try and
        // so sees the new text.
        const auto title = [&root] {
            QQuickItem *tile = root.find(QStringLiteral("thisDeviceTile"));
            const QObject *label =
                tile ? QmlTestRoot::findItem(tile, QStringLiteral("deviceTileTitle")) : nullptr;
            return label ? label->property("text").toString() : QString();
        };
        QCOMPARE(title(), QStringLiteral("This Device"));
        // Set up before the first switch, so English comes back even when a check below fails and
        // returns early. The language is not tied to this root, and other tests compare English
        // texts.
        const auto english = qScopeGuard([] { awaitTask(setAppLocale(AppLocale::en)); });
        awaitTask(setAppLocale(AppLocale::ar));
        QTRY_COMPARE(title(), QStringLiteral("\u0647\u0630\u0627 \u0627\u0644\u062C\u0647\u0627\u0632"));
        awaitTask(setAppLocale(AppLocale::de));
        QTRY_COMPARE(title(), QStringLiteral("Dieses Ger\u00e4t"));
    }

    void thisDeviceOnlyOnDesktop_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("listed");
        QTest::newRow("macOS") << int(Platform::MacOS) << true;
        QTest::newRow("Android") << int(Platform::Android) << false;
    }
    void thisDeviceOnlyOnDesktop() {
        QFETCH(int, platform);
        QFETCH(bool, listed);
        // The platform is set before the root exists, so whatever is decided while the tab is
        // built already sees it.
        setCurrentPlatformForTesting(Platform(platform));
        QmlTestRoot root;
        Tab tab(root);
        QVERIFY(tab.model);
        QCOMPARE(tab.model->thisDeviceListed(), listed);
        QCOMPARE(root.shown(QStringLiteral("thisDeviceTile")), listed);
        // The filter offers this computer's entry only when its tile is listed.
        root.click(QStringLiteral("deviceTypeFilter"));
        // Entries are clicked once the menu's opening transition is over: mid-way a click can miss them.
        const QObject *menu = root.find(QStringLiteral("deviceTypeFilter"))
                                  ->findChild<QObject *>(QStringLiteral("deviceTypeMenu"));
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), 20000);
        // The number in an entry's name is the device type's: 3 is Windows, 2 is Mac and 5 is this
        // computer.
        QVERIFY(root.shown(QStringLiteral("filterEntry3")));
        QVERIFY(root.shown(QStringLiteral("filterEntry2")));
        QCOMPARE(root.shown(QStringLiteral("filterEntry5")), listed);
        if (!listed)
            return;
        // Filtering it out moves it into the hidden section; the menu stays open.
        root.click(QStringLiteral("filterEntry5"));
        QTRY_VERIFY_WITH_TIMEOUT(tab.model->thisDeviceHidden(), 20000);
        // The setting holds bit 5 and nothing else, the value 32 that listRules uses to filter
        // this computer out.
        QCOMPARE(root.container->get<SettingsNotifier>().state().hideDeviceTypes, qint64(1) << 5);
        QVERIFY(root.shown(QStringLiteral("filterEntry5")));
        QTRY_VERIFY(!root.shown(QStringLiteral("thisDeviceTile")));
    }

    void placeholder_data() {
        QTest::addColumn<QString>("nearby");
        QTest::addColumn<bool>("hideOwn");
        QTest::addColumn<bool>("scanning");
        // The rows follow one rule: the placeholder shows while a scan runs or when no tile is
        // visible. This computer's own tile counts as visible, so the last row expects none.
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("nothing listed, no scan") << "" << true << false << true;
        QTest::newRow("nothing listed, scanning") << "" << true << true << true;
        // An Android device is not listed as a computer, so with this computer hidden there is no
        // tile to show.
        QTest::newRow("only hidden devices") << "a:android" << true << false << true;
        QTest::newRow("a device, no scan") << "a:mac" << true << false << false;
        QTest::newRow("a device, scanning") << "a:mac" << true << true << true;
        QTest::newRow("this device only") << "" << false << false << false;
    }
    void placeholder() {
        QFETCH(QString, nearby);
        QFETCH(bool, hideOwn);
        QFETCH(bool, scanning);
        QFETCH(bool, placeholder);
        QmlTestRoot root;
        setUp(*root.container, nearby, QString());
        if (hideOwn)
            awaitTask(root.container->get<SettingsNotifier>().setHideDeviceTypes({DeviceType::thisDevice}));
        root.container->get<NearbyDevicesNotifier>().setScanningNow(scanning);
        Tab tab(root);
        QTRY_COMPARE(root.shown(QStringLiteral("devicePlaceholder")), placeholder);
        // An item is expected in both states, under a name that tells which state it is.
        QVERIFY(root.find(placeholder ? QStringLiteral("device-placeholder")
                                      : QStringLiteral("device-placeholder-empty")));
        // The light sweeps across it only while a scan runs.
        if (placeholder)
            QCOMPARE(root.shown(QStringLiteral("placeholderSweep")), scanning);
        // The spinner depends on the scan alone, so it stays away in the rows where the
        // placeholder shows just because nothing is listed.
        QCOMPARE(root.shown(QStringLiteral("scanSpinner")), scanning);
    }

    // Taps while one is handled are dropped, not queued.
    void oneTapAtATime() {
        // Both devices are paired, so a tap goes to the page without a pairing question first.
        TapFixture f(QStringLiteral("a:mac,b:windows"), QStringLiteral("a,b"));
        QmlTestRoot &root = f.root;
        TestRemotePage &page = f.page;
        Tab tab(root);
        root.click(QStringLiteral("deviceTile-") + fp(QLatin1Char('a')));
        QTRY_COMPARE(page.opened.size(), 1);
        QVERIFY(tab.model->busy());
        root.click(QStringLiteral("deviceTile-") + fp(QLatin1Char('b')));
        root.click(QStringLiteral("thisDeviceTile"));
        // Gives a tap that was wrongly accepted the chance to run before the number of opened
        // pages is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(page.opened.size(), 1);
        QCOMPARE(page.opened[0].first.fingerprint, fp(QLatin1Char('a')));
        QCOMPARE(page.opened[0].second.ip, QStringLiteral("10.0.0.1"));

        // Closed without a result: nothing is shown and the next tap is handled.
        page.close.complete(std::nullopt);
        QTRY_VERIFY(!tab.model->busy());
        QCOMPARE(errorShown(*root.container), QString());
        // The old Completer has already completed, and a page waiting on it would close at once. A
        // new one must be in place before the next tap.
        page.close = {};
        root.click(QStringLiteral("deviceTile-") + fp(QLatin1Char('b')));
        QTRY_COMPARE(page.opened.size(), 2);
        QCOMPARE(page.opened[1].first.fingerprint, fp(QLatin1Char('b')));
        page.close.complete(std::nullopt);
        QTRY_VERIFY(!tab.model->busy());
    }

    // Declining the confirmation sends nothing and opens nothing.
    void declinedConfirmationSendsNothing() {
        const StoredSecurityContext identity = generateSecurityContext();
        FakePeerServer peer(identity);
        QmlTestRoot root;
        auto prompts = std::make_shared<ScriptedPrompts>();
        root.container->get<AppPromptsHolder>().set(prompts);
        TestRemotePage page;
        page.install(root.container->get<WebcamPages>());
        // The listed device has the address, port and certificate hash of a server that is
        // running. A connection attempt would reach it and be counted, so a count of zero means
        // that none was made.
        Device device{.ip = QStringLiteral("127.0.0.1"),
                      .port = peer.port(),
                      .fingerprint = identity.certificateHash,
                      .alias = QStringLiteral("Desk"),
                      .deviceType = DeviceType::windows};
        root.container->get<NearbyDevicesNotifier>().upsertDevice(device);
        Tab tab(root);
        root.click(QStringLiteral("deviceTile-") + device.fingerprint);
        QTRY_COMPARE(prompts->asked.size(), 1);
        // The checks below wait until the tap is fully handled; made earlier, they could miss a
        // request sent after the answer.
        QTRY_VERIFY(!tab.model->busy());
        QCOMPARE(prompts->asked[0], device);
        QCOMPARE(peer.connections, 0);
        QVERIFY(peer.requests.isEmpty());
        QVERIFY(page.opened.isEmpty());
        QVERIFY(root.container->get<FavoriteDevicesNotifier>().state().isEmpty());
    }

    void pageResult_data() {
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("pairsAgain");
        QTest::newRow("no result") << false << ""
                                   << "" << false;
        QTest::newRow("busy") << true << "webcam-busy"
                              << "The webcam is busy" << false;
        // The edited name "Front desk" is used, not "Paired a" or "Peer a", and it comes wrapped
        // in isolate marks.
        QTest::newRow("offline uses the edited name") << true << "device-offline"
                                                      << "\u2068Front desk\u2069 is offline" << false;
        QTest::newRow("unpaired devices")
            << true << "unpaired-devices"
            << "These devices are no longer paired. Pair them again to connect." << true;
    }
    void pageResult() {
        QFETCH(bool, hasResult);
        QFETCH(QString, code);
        QFETCH(QString, error);
        QFETCH(bool, pairsAgain);
        TapFixture f(QStringLiteral("a:mac"), QString());
        QmlTestRoot &root = f.root;
        TestRemotePage &page = f.page;
        const auto &prompts = f.prompts;
        // The record is made here and not through the fixture's string, since that notation has no
        // way to give an edited name.
        FavoriteDevice record = pairedOf(QStringLiteral("a")).first();
        record.editedAlias = QStringLiteral("Front desk");
        awaitTask(root.container->get<FavoriteDevicesNotifier>().addOrReplaceFavorite(record));
        Tab tab(root);
        root.click(QStringLiteral("deviceTile-") + fp(QLatin1Char('a')));
        QTRY_COMPARE(page.opened.size(), 1);
        // The clock starts before the page is closed, so the time measured cannot come out shorter
        // than the wait itself. The limit below allows for a tenth less: for a wait of 2000 ms it
        // is 1800 ms.
        QElapsedTimer sinceClose;
        sinceClose.start();
        page.close.complete(hasResult ? std::optional(RemoteWebcamPageResult{code}) : std::nullopt);
        // The error is expected while the tap may still be busy, because in the "unpaired-devices"
        // case the model goes on to wait before it asks.
        if (!error.isEmpty())
            QTRY_COMPARE(errorShown(*root.container), error);
        if (!pairsAgain) {
            QTRY_VERIFY(!tab.model->busy());
            // Checked again once the model is idle. For "no result" this is the one check that no
            // error came up.
            QCOMPARE(errorShown(*root.container), error);
            QVERIFY(prompts->asked.isEmpty());
            return;
        }
        // Pairing is offered again for the same device, no sooner than 2 s later.
        QTRY_COMPARE_WITH_TIMEOUT(prompts->asked.size(), 1, 20000);
        // Coarse timers may fire up to 5 % early.
        QVERIFY(sinceClose.elapsed() >= WebcamTabModel::repairDelay.count() * 9 / 10);
        QCOMPARE(prompts->asked[0].fingerprint, fp(QLatin1Char('a')));
        QTRY_VERIFY(!tab.model->busy());
        // The scripted answer is no, so the second question must not lead to another open page.
        QCOMPARE(page.opened.size(), 1);
    }

    // The re-pair after "unpaired-devices" pairs with the device as it is listed after the wait.
    void repairLooksTheDeviceUpAgain_data() {
        QTest::addColumn<bool>("left");
        QTest::newRow("left the list") << true;
        QTest::newRow("moved to another address") << false;
    }
    void repairLooksTheDeviceUpAgain() {
        QFETCH(bool, left);
        TapFixture f(QStringLiteral("a:mac"), QStringLiteral("a"));
        QmlTestRoot &root = f.root;
        TestRemotePage &page = f.page;
        const auto &prompts = f.prompts;
        Tab tab(root);
        root.click(QStringLiteral("deviceTile-") + fp(QLatin1Char('a')));
        QTRY_COMPARE(page.opened.size(), 1);
        page.close.complete(RemoteWebcamPageResult{QStringLiteral("unpaired-devices")});
        // A visible error shows that the result has been handled and the wait before pairing has
        // begun. The list changes below then fall inside that wait, which is the case under test.
        QTRY_VERIFY(!errorShown(*root.container).isEmpty());
        NearbyDevicesNotifier &list = root.container->get<NearbyDevicesNotifier>();
        QVERIFY(list.removeDevice(QStringLiteral("10.0.0.1")));
        // The same fingerprint at a new address: the device can be found again by its fingerprint,
        // while the address it had at the tap is out of date.
        Device moved = nearbyOf(QStringLiteral("a:mac")).first();
        moved.ip = QStringLiteral("10.0.0.77");
        if (!left)
            list.upsertDevice(moved);
        // The limit leaves ample room for the wait before pairing, which is part of the time the
        // model stays busy.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.model->busy(), 20000);
        if (left) {
            QVERIFY(prompts->asked.isEmpty());
        } else {
            QCOMPARE(prompts->asked.size(), 1);
            QCOMPARE(prompts->asked[0].ip, QStringLiteral("10.0.0.77"));
        }
    }

    // A tab that goes away while its page is open does nothing when the page closes.
    void tabGoneWhilePageOpen() {
        TapFixture f(QStringLiteral("a:mac"), QStringLiteral("a"));
        QmlTestRoot &root = f.root;
        TestRemotePage &page = f.page;
        const auto &prompts = f.prompts;
        // A second tab that the test owns, so that it can be deleted while the root, its container
        // and the open page live on.
        QQuickItem *own = root.create(QStringLiteral("webcam/WebcamTab.qml"));
        QVERIFY(own);
        auto *model = own->property("model").value<WebcamTabModel *>();
        QVERIFY(model);
        // The model is called directly, with the fingerprint of the device, so no click has to
        // land on this extra tab.
        model->onWebcamTabDeviceTap(fp(QLatin1Char('a')));
        QTRY_COMPARE(page.opened.size(), 1);
        delete own;
        // This code would lead both to an error and to a pairing question if the handler went on,
        // so it makes either effect visible.
        page.close.complete(RemoteWebcamPageResult{QStringLiteral("unpaired-devices")});
        // The handler resumes from the event loop; an error would be shown at once.
        for (int pass = 0; pass < 10; ++pass)
            QCoreApplication::processEvents();
        QCOMPARE(errorShown(*root.container), QString());
        QVERIFY(prompts->asked.isEmpty());
    }

    // This computer's tile opens the local webcam page, one tap at a time like the others.
    void thisDeviceOpensTheLocalPage() {
        TapFixture f(QStringLiteral("a:mac"), QStringLiteral("a"));
        QList<Device> opened;
        Completer<> close;
        f.container().get<WebcamPages>().setLocalWebcamPage([&](Device own) -> QCoro::Task<> {
            opened.append(own);
            // The same pattern as in TestRemotePage: the open page waits on its own copy, which
            // shares its completion with the test's Completer.
            Completer<> closing = close;
            co_await closing;
        });
        Tab tab(f.root);
        f.root.click(QStringLiteral("thisDeviceTile"));
        QTRY_COMPARE(opened.size(), 1);
        // The page must be given this computer's own device, the same identity that the discovery
        // client uses.
        QCOMPARE(opened[0].fingerprint,
                 f.container().get<DiscoveryService>().client().ownDevice().fingerprint);
        QVERIFY(tab.model->busy());
        // Local and remote pages share one busy state, so a tap on another computer is dropped
        // while the local page is open.
        f.root.click(QStringLiteral("deviceTile-") + fp(QLatin1Char('a')));
        QCoreApplication::processEvents();
        QVERIFY(f.page.opened.isEmpty());
        close.complete();
        QTRY_VERIFY(!tab.model->busy());
    }

    // Nothing needs setting up for the tab to reach the live pages: each is pushed as a page and completes
    // when popped, the remote page with the code it was popped with.
    void livePagesArePushed() {
        // Declared before the container, so the folder is removed after the container has been
        // destroyed. No window is needed here, as the navigator's own state is checked.
        QTemporaryDir dir;
        const std::unique_ptr<AppContainer> container = makeTestContainer(dir);
        Navigator &navigator = container->get<Navigator>();
        WebcamPages &pages = container->get<WebcamPages>();
        // Both live pages rise from the bottom.
        const auto risesFromBottom = [&navigator] {
            return navigator.data(navigator.index(navigator.depth() - 1), Navigator::TransitionRole)
                       .toInt() == int(Navigator::Transition::FromBottom);
        };
        // A QCoro task runs as soon as it is called, up to its first wait, so the page is already
        // on the stack here although nothing has awaited the task yet.
        QCoro::Task<> local = pages.openLocalWebcamPage(nearbyOf(QStringLiteral("a:mac")).first());
        QCOMPARE(navigator.topSource(), QStringLiteral("live/LocalWebcamPage.qml"));
        QVERIFY(risesFromBottom());
        QVERIFY(navigator.pop());
        // Awaited after the pop, not before: the task ends when its page is popped, and waiting
        // first would leave nobody to pop it.
        awaitTask(std::move(local));

        const FavoriteDevice paired = pairedOf(QStringLiteral("a")).first();
        const Device target = nearbyOf(QStringLiteral("a:mac")).first();
        // One pass pops with a code, the other with an invalid QVariant, which must come back as
        // no result and not as an empty code.
        for (const QVariant &popped : {QVariant(QStringLiteral("device-offline")), QVariant()}) {
            QCoro::Task<std::optional<RemoteWebcamPageResult>> remote =
                pages.openRemoteWebcamPage(paired, target);
            QCOMPARE(navigator.topSource(), QStringLiteral("live/RemoteWebcamPage.qml"));
            QVERIFY(risesFromBottom());
            QVERIFY(navigator.pop(popped));
            const std::optional<RemoteWebcamPageResult> result = awaitTask(std::move(remote));
            QCOMPARE(result.has_value(), popped.isValid());
            if (result)
                QCOMPARE(result->code, popped.toString());
        }
        // Each page that was pushed has been popped again, and nothing else was left on the stack.
        QCOMPARE(navigator.depth(), 0);
    }
};

int main(int argc, char *argv[]) {
    // Must be set before the first Quick window is created, because Qt Quick picks its renderer
    // then. The software renderer draws without a GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestWebcamTab test;
    // The return value is the exit code: zero when the tests pass, otherwise not zero, so a test
    // runner can see the failure.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webcam_tab.moc"
