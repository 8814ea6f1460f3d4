/*
 * Checks that what is entered in the discovery and accent colour dialogs reaches the settings
 * state, the preference store, the snack bar and the opener's result, or leaves them as they were.
 * The table tests for ports, groups, ranges and colour codes call the save or parse function
 * directly, without opening a dialog. The others go through a fixture, whose constructor starts
 * the dialog's coroutine and waits for the OK button, and whose destructor closes what is still
 * open and waits for that coroutine to end. The store's before-commit hook is the shared
 * instrument: it counts stores, presses Escape in the middle of a save or makes a store fail.
 */
#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "core/settings_notifier.h"
#include "core/theme/color_scheme.h"
#include "core/theme/theme_notifier.h"
#include "support/await_task.h"
#include "support/qml_test_root.h"
#include "ui/common/icons.h"
#include "ui/common/snack_bars.h"
#include "ui/settings/accent_color_dialog_model.h"
#include "ui/settings/accent_color_writer.h"
#include "ui/settings/discovery_settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QSignalSpy>

namespace {

const QString discoverySource = QStringLiteral("settings/DiscoverySettingsDialog.qml");
const QString accentSource = QStringLiteral("settings/AccentColorDialog.qml");

// The settings before a save: another port, group, range and switches than the dialog will save.
void storeEarlierSettings(SettingsNotifier &settings) {
    awaitTask(settings.setPort(5000));
    awaitTask(settings.setMulticastGroup(QStringLiteral("224.0.0.1")));
    awaitTask(settings.setMulticastPort(7000));
    awaitTask(settings.setScanIpRange(QStringLiteral("10.0.0.1-20")));
    awaitTask(settings.setMulticastScan(true));
    awaitTask(settings.setMdnsScan(true));
    awaitTask(settings.setFullNetScan(false));
}

// Builds the input a dialog would hand over, with all three switches opposite to
// storeEarlierSettings. A test that names only a port therefore still changes the group and the
// switches, which shows whether a bad field stops the rest from being saved.
DiscoverySettingsInput typed(QString port, QString group = QStringLiteral("224.0.0.192"),
                             QString range = QString()) {
    return DiscoverySettingsInput{.portText = std::move(port),
                                  .groupText = std::move(group),
                                  .rangeText = std::move(range),
                                  .multicastScan = false,
                                  .mdnsScan = false,
                                  .fullNetScan = true};
}

// The "Port & Discovery" flow as the settings page starts it, and what it completed with.
struct DiscoveryFlow {
    // Set after the port, so a test that has waited for this can read the port as final.
    bool done = false;
    std::optional<int> port;
};
// Keeps both references across the co_await, so the container and the result must outlive the
// coroutine.
QCoro::Task<> runDiscoveryFlow(AppContainer &container, DiscoveryFlow &out) {
    out.port = co_await editDiscoverySettings(container);
    out.done = true;
}

// Runs the discovery dialog over the earlier settings. The order of the members matters: they are
// destroyed in reverse, so the flow that the coroutine writes to goes last, after the task and the
// root.
struct DiscoveryFixture {
    DiscoveryFlow flow;
    QmlTestRoot root;
    QCoro::Task<> running;

    DiscoveryFixture() {
        // Stored before the flow starts, because the dialog takes its field texts and switches
        // from the settings when it opens.
        storeEarlierSettings(settings());
        running = runDiscoveryFlow(*root.container, flow);
        QTRY_VERIFY(root.shown(QStringLiteral("okButton")));
    }
    ~DiscoveryFixture() {
        // A failed check returns from a test with the dialog still open. Popping every route lets
        // the waiting coroutine finish, and the wait below keeps the members alive until it has
        // written its result.
        while (root.navigator().depth() > 0)
            root.navigator().pop();
        if (!QTest::qWaitFor([this] { return flow.done; }))
            qWarning("The discovery flow never ended");
    }
    SettingsNotifier &settings() const { return root.container->get<SettingsNotifier>(); }
    void setText(const QString &field, const QString &text) const {
        auto *item = root.find(field);
        QVERIFY(item);
        item->setProperty("text", text);
        // As typed: the dialog's edits follow textEdited, which a property write does not emit.
        QMetaObject::invokeMethod(item, "textEdited");
    }
    void flip(const QString &tile) const { root.click(tile); }
};

// Runs the accent colour dialog as a route of its own. The outcome is declared first so that it is
// destroyed last, since the pushed route reports into it.
struct AccentFixture {
    RouteOutcome outcome;
    QmlTestRoot root;
    QCoro::Task<> pushed;
    int stores = 0;

    explicit AccentFixture(std::optional<QColor> stored) {
        // A fresh store starts with the default colour.
        awaitTask(settings().setPrimaryColor(stored));
        QVariantMap properties;
        // The property is left out when no colour is stored, so the dialog sees "none" and not
        // some placeholder colour.
        if (stored)
            properties.insert(QStringLiteral("initialColor"), *stored);
        // Installed after the setup store above, so the count begins at zero with the dialog's own
        // stores.
        root.container->persistence().preferences().setBeforeCommitHookForTesting([this] { ++stores; });
        pushed = pushRoute(root.navigator(), Navigator::RouteKind::Dialog, accentSource, properties, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("okButton")));
    }
    ~AccentFixture() {
        // The hook captures this fixture, so it is taken out before the members go. Stores made
        // while the routes close are no longer counted.
        root.container->persistence().preferences().setBeforeCommitHookForTesting({});
        while (root.navigator().depth() > 0)
            root.navigator().pop();
        if (!QTest::qWaitFor([this] { return outcome.done; }))
            qWarning("A dialog route never ended");
    }
    SettingsNotifier &settings() const { return root.container->get<SettingsNotifier>(); }
    AccentColorDialogModel *model() const {
        // Looks the model up below the dialog item, so it exists only while the dialog does.
        // Calling this after the dialog has closed would dereference what find returns for a
        // missing item.
        return root.find(QStringLiteral("accentColorDialog"))->findChild<AccentColorDialogModel *>();
    }
    std::optional<QColor> stored() const { return root.container->persistence().readPrimaryColor(); }
    // Asks for the key itself, which tells a removed colour from a stored one without relying on
    // how the value reads back.
    bool keyStored() const {
        return root.container->persistence().preferences().contains(QStringLiteral("primary_color"));
    }
};

// Colours are compared as RGBA numbers because QColor equality also compares the colour model: the
// same colour built from HSV and read back as RGB would differ. No colour gives 0, which cannot
// equal an opaque colour, whose alpha is 0xFF.
QRgb rgbOf(const std::optional<QColor> &color) {
    return color ? color->rgba() : 0;
}

} // namespace

// The "Port & Discovery" and the accent colour dialog, driven through the real root view.
class TestSettingsDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests; if the fonts do not load, Qt Test runs none of the others.
    void initTestCase() { QVERIFY(loadIconFonts()); }

    // A port is 1..65535 in plain digits; anything else keeps the stored port (never the default, never
    // wrapped) and says so.
    void port_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("error");
        QTest::newRow("lowest") << "1" << 1 << false;
        QTest::newRow("highest") << "65535" << 65535 << false;
        QTest::newRow("default") << "41291" << 41291 << false;
        QTest::newRow("trimmed") << " 8080 " << 8080 << false;
        QTest::newRow("0") << "0" << 5000 << true;
        QTest::newRow("65536") << "65536" << 5000 << true;
        // Cut to 16 bits, 99999 would become 34463, a valid port. Expecting 5000 shows that the
        // range is checked on the full number.
        QTest::newRow("99999 does not wrap") << "99999" << 5000 << true;
        QTest::newRow("letters") << "12a" << 5000 << true;
        QTest::newRow("empty") << "" << 5000 << true;
        QTest::newRow("sign") << "+80" << 5000 << true;
    }
    void port() {
        QFETCH(QString, text);
        QFETCH(int, port);
        QFETCH(bool, error);
        QmlTestRoot root;
        SettingsNotifier &settings = root.container->get<SettingsNotifier>();
        storeEarlierSettings(settings);
        // The result is the port in force after the save, not simply the one typed: "8080" gives
        // 8080, while "12a" gives the earlier 5000.
        const std::optional<int> saved = awaitTask(saveDiscoverySettings(*root.container, typed(text)));
        QCOMPARE(saved, std::optional<int>(port));
        QCOMPARE(settings.state().port, port);
        // Read back through the persistence service as well, so a state that changed without being
        // stored would not pass.
        QCOMPARE(root.container->persistence().readPort(), port);
        const auto &snack = root.container->get<SnackBarMessenger>().current();
        // Checked in both directions: a refused port must show a message and an accepted one must
        // show none.
        QCOMPARE(snack.has_value(), error);
        if (error) {
            QVERIFY(snack->error);
            QCOMPARE(snack->message, QStringLiteral("Invalid port. The port was not changed."));
        }
        // The rest is saved all the same.
        QCOMPARE(settings.state().multicastGroup, QStringLiteral("224.0.0.192"));
        QVERIFY(settings.state().fullNetScan);
    }

    // The group text up to the first colon is the group, unchecked; a port after it counts when it is
    // 1..65535, else none.
    void multicastGroup_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("port"); // 0: none
        QTest::newRow("group only") << "224.0.0.192"
                                    << "224.0.0.192" << 0;
        QTest::newRow("group and port") << "224.0.0.192:5000"
                                        << "224.0.0.192" << 5000;
        QTest::newRow("highest port") << "224.0.0.192:65535"
                                      << "224.0.0.192" << 65535;
        QTest::newRow("port above 65535") << "224.0.0.192:65536"
                                          << "224.0.0.192" << 0;
        QTest::newRow("lowest port") << "224.0.0.192:1"
                                     << "224.0.0.192" << 1;
        QTest::newRow("port 0") << "224.0.0.192:0"
                                << "224.0.0.192" << 0;
        QTest::newRow("colon and nothing") << "224.0.0.192:"
                                           << "224.0.0.192" << 0;
        // Only the part between the first and second colon counts as the port, so 80 is used and
        // 90 is dropped without making the text invalid.
        QTest::newRow("further parts ignored") << "224.0.0.192:80:90"
                                               << "224.0.0.192" << 80;
        QTest::newRow("trimmed") << "  239.1.2.3:6000  "
                                 << "239.1.2.3" << 6000;
        QTest::newRow("not checked") << "anything"
                                     << "anything" << 0;
    }
    void multicastGroup() {
        QFETCH(QString, text);
        QFETCH(QString, group);
        QFETCH(int, port);
        QmlTestRoot root;
        SettingsNotifier &settings = root.container->get<SettingsNotifier>();
        storeEarlierSettings(settings);
        QCOMPARE(awaitTask(saveDiscoverySettings(*root.container, typed(QStringLiteral("41291"), text))),
                 std::optional<int>(41291));
        QCOMPARE(settings.state().multicastGroup, group);
        // The earlier multicast port was 7000, so expecting none proves that a group without a
        // usable port removes the stored one. This differs from the main port field, where a bad
        // entry keeps the old value.
        QCOMPARE(settings.state().multicastPort, port ? std::optional<int>(port) : std::nullopt);
        QCOMPARE(root.container->persistence().readMulticastPort(),
                 port ? std::optional<int>(port) : std::nullopt);
    }

    // A range is what the scan itself can read; anything else keeps the stored range, says "Invalid IP
    // range" and still saves the rest and returns the port.
    void range_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // empty: the key is removed
        QTest::addColumn<bool>("error");
        QTest::newRow("last octet") << "192.168.0.1-99"
                                    << "192.168.0.1-99" << false;
        QTest::newRow("two addresses") << "192.168.0.1-192.168.0.99"
                                       << "192.168.0.1-192.168.0.99" << false;
        QTest::newRow("trimmed") << "  192.168.0.1-99 "
                                 << "192.168.0.1-99" << false;
        // Start and end are both included, so equal octets make a range of one address.
        QTest::newRow("one address") << "192.168.0.7-7"
                                     << "192.168.0.7-7" << false;
        QTest::newRow("end before start") << "192.168.0.99-1"
                                          << "10.0.0.1-20" << true;
        QTest::newRow("largest range") << "10.0.0.0-10.0.255.255"
                                       << "10.0.0.0-10.0.255.255" << false;
        QTest::newRow("one address too many") << "10.0.0.0-10.1.0.0"
                                              << "10.0.0.1-20" << true;
        QTest::newRow("octet 256") << "192.168.0.1-256"
                                   << "10.0.0.1-20" << true;
        QTest::newRow("no end") << "192.168.0.1"
                                << "10.0.0.1-20" << true;
        QTest::newRow("empty removes") << ""
                                       << "" << false;
        QTest::newRow("blanks remove") << "   "
                                       << "" << false;
    }
    void range() {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(bool, error);
        QmlTestRoot root;
        SettingsNotifier &settings = root.container->get<SettingsNotifier>();
        storeEarlierSettings(settings);
        const DiscoverySettingsInput input =
            typed(QStringLiteral("6000"), QStringLiteral("224.0.0.192"), text);
        // The port comes back even in the rows with a bad range, since that error does not stop
        // the save.
        QCOMPARE(awaitTask(saveDiscoverySettings(*root.container, input)), std::optional<int>(6000));
        const std::optional<QString> expected =
            stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
        QCOMPARE(settings.state().scanIpRange, expected);
        QCOMPARE(root.container->persistence().readScanIpRange(), expected);
        const auto &snack = root.container->get<SnackBarMessenger>().current();
        QCOMPARE(snack.has_value(), error);
        if (error)
            QCOMPARE(snack->message, QStringLiteral("Invalid IP range"));
        QCOMPARE(settings.state().port, 6000);
        QVERIFY(settings.state().fullNetScan);
    }

    // The dialog opens with the settings; its switches change only its own edits (and the fields they
    // enable) until OK, which stores everything and gives the port to the opener.
    void switchesChangeOnlyTheDialog() {
        DiscoveryFixture f;
        QCOMPARE(f.root.find(QStringLiteral("portField"))->property("text").toString(),
                 QStringLiteral("5000"));
        QCOMPARE(f.root.find(QStringLiteral("groupField"))->property("text").toString(),
                 QStringLiteral("224.0.0.1:7000"));
        QCOMPARE(f.root.find(QStringLiteral("rangeField"))->property("text").toString(),
                 QStringLiteral("10.0.0.1-20"));
        // The field states follow the stored switches: multicast scan is on, so the group can be
        // edited; full net scan is off, so the range cannot.
        QVERIFY(f.root.find(QStringLiteral("groupField"))->isEnabled());
        QVERIFY(!f.root.find(QStringLiteral("rangeField"))->isEnabled());

        // A copy, not a reference, so the later comparison is with the values at open.
        const SettingsState before = f.settings().state();
        int stores = 0;
        f.root.container->persistence().preferences().setBeforeCommitHookForTesting([&] { ++stores; });
        // The three clicks turn on, on, off into off, off, on. The range field becomes enabled and
        // the group field disabled, the reverse of how the dialog opened.
        f.flip(QStringLiteral("multicastSwitch"));
        f.flip(QStringLiteral("mdnsSwitch"));
        f.flip(QStringLiteral("fullNetScanSwitch"));
        QTRY_VERIFY(f.root.find(QStringLiteral("rangeField"))->isEnabled());
        QVERIFY(!f.root.find(QStringLiteral("groupField"))->isEnabled());
        QCOMPARE(stores, 0);
        QVERIFY(f.settings().state() == before);

        f.root.click(QStringLiteral("okButton"));
        QTRY_VERIFY(f.flow.done);
        // The hook refers to a local counter that is destroyed before the fixture, whose
        // destructor still runs the event loop, so the hook must be gone by then.
        f.root.container->persistence().preferences().setBeforeCommitHookForTesting({});
        QCOMPARE(f.flow.port, std::optional<int>(5000));
        QVERIFY(!f.settings().state().multicastScan);
        QVERIFY(!f.settings().state().mdnsScan);
        QVERIFY(f.settings().state().fullNetScan);
        // The disabled group field's text is saved too.
        QCOMPARE(f.settings().state().multicastGroup, QStringLiteral("224.0.0.1"));
        QCOMPARE(f.settings().state().multicastPort, std::optional<int>(7000));
    }

    void cancelStoresNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelStoresNothing() {
        QFETCH(bool, escape);
        DiscoveryFixture f;
        const SettingsState before = f.settings().state();
        // Both a text and a switch are changed, so the comparison at the end would notice either
        // kind of edit leaking into the settings.
        f.setText(QStringLiteral("portField"), QStringLiteral("6000"));
        f.flip(QStringLiteral("mdnsSwitch"));
        if (escape)
            QTest::keyClick(f.root.window, Qt::Key_Escape);
        else
            f.root.click(QStringLiteral("cancelButton"));
        QTRY_VERIFY(f.flow.done);
        // No port at all, not the unchanged 5000: the opener can tell a cancelled dialog from one
        // confirmed without a change.
        QCOMPARE(f.flow.port, std::nullopt);
        QVERIFY(f.settings().state() == before);
    }

    // Enter in a field is OK.
    void enterSaves() {
        DiscoveryFixture f;
        f.setText(QStringLiteral("portField"), QStringLiteral("6001"));
        auto *range = f.root.find(QStringLiteral("rangeField"));
        // The range field starts disabled because the stored full net scan is off. It has to be
        // enabled before it can take the focus, and the Return key sent to the window goes to the
        // item that has the focus.
        f.flip(QStringLiteral("fullNetScanSwitch"));
        QTRY_VERIFY(range->isEnabled());
        f.setText(QStringLiteral("rangeField"), QStringLiteral("192.168.1.10-20"));
        range->forceActiveFocus();
        QTest::keyClick(f.root.window, Qt::Key_Return);
        QTRY_VERIFY(f.flow.done);
        QCOMPARE(f.flow.port, std::optional<int>(6001));
        QCOMPARE(f.settings().state().scanIpRange, std::optional<QString>(QStringLiteral("192.168.1.10-20")));
    }

    // Escape while the save runs closes nothing of it: every setting is stored and the opener still gets
    // the port to restart the server with.
    void escapeDuringSaveStoresEverything() {
        DiscoveryFixture f;
        f.setText(QStringLiteral("portField"), QStringLiteral("6002"));
        f.setText(QStringLiteral("groupField"), QStringLiteral("239.0.0.9:6100"));
        // Only this switch is flipped; multicast and mDNS scan stay on as stored, which is why all
        // three are expected to be on at the end.
        f.flip(QStringLiteral("fullNetScanSwitch"));
        f.setText(QStringLiteral("rangeField"), QStringLiteral("192.168.5.1-50"));
        bool escaped = false;
        // The first commit of the save sends Escape, which puts the key press between the click on
        // OK and the end of the save. The flag is set before the key is sent, so a commit reached
        // from within the key handling would not send a second one.
        f.root.container->persistence().preferences().setBeforeCommitHookForTesting([&] {
            if (!escaped) {
                escaped = true;
                QTest::keyClick(f.root.window, Qt::Key_Escape);
            }
        });
        f.root.click(QStringLiteral("okButton"));
        QTRY_VERIFY(f.flow.done);
        f.root.container->persistence().preferences().setBeforeCommitHookForTesting({});
        // Without this the test would also pass if the hook had never run and Escape had never
        // been pressed.
        QVERIFY(escaped);
        QCOMPARE(f.flow.port, std::optional<int>(6002));
        const SettingsState &s = f.settings().state();
        QCOMPARE(s.port, 6002);
        QCOMPARE(s.multicastGroup, QStringLiteral("239.0.0.9"));
        QCOMPARE(s.multicastPort, std::optional<int>(6100));
        QVERIFY(s.multicastScan);
        QVERIFY(s.mdnsScan);
        QVERIFY(s.fullNetScan);
        QCOMPARE(s.scanIpRange, std::optional<QString>(QStringLiteral("192.168.5.1-50")));
        QCOMPARE(f.root.container->persistence().readScanIpRange(), s.scanIpRange);
    }

    // How the accent colour dialog ends: OK and Escape keep the pick, Cancel puts back the colour at
    // open, or removes the key when none was stored.
    void accentClose_data() {
        QTest::addColumn<QString>("close");
        QTest::addColumn<QColor>("atOpen"); // invalid: none stored
        QTest::addColumn<bool>("keeps");
        QTest::newRow("OK, colour at open") << "okButton" << QColor(0xFF112233) << true;
        QTest::newRow("OK, none at open") << "okButton" << QColor() << true;
        QTest::newRow("Escape keeps") << "escape" << QColor(0xFF112233) << true;
        QTest::newRow("Cancel restores the colour") << "cancelButton" << QColor(0xFF112233) << false;
        QTest::newRow("Cancel removes the key") << "cancelButton" << QColor() << false;
    }
    void accentClose() {
        QFETCH(QString, close);
        QFETCH(QColor, atOpen);
        QFETCH(bool, keeps);
        const std::optional<QColor> initial = atOpen.isValid() ? std::optional<QColor>(atOpen) : std::nullopt;
        AccentFixture f(initial);
        // With no stored colour the dialog opens in dynamic mode; with one it does not.
        QCOMPARE(f.model()->dynamicColor(), !initial);
        f.root.click(QStringLiteral("swatch3")); // deep purple
        // The pick is stored while the dialog is still open. That is why Cancel has something to
        // undo, and why Escape can keep the pick without saving anything itself.
        QTRY_COMPARE(rgbOf(f.stored()), QRgb(0xFF673AB7));
        QCOMPARE(rgbOf(f.settings().state().primaryColor), QRgb(0xFF673AB7));
        if (close == QLatin1String("escape"))
            QTest::keyClick(f.root.window, Qt::Key_Escape);
        else
            f.root.click(close);
        QTRY_VERIFY(f.outcome.done);
        // Only OK completes the route with a value. Escape gives none, like Cancel, though the
        // picked colour stays stored.
        QCOMPARE(f.outcome.value.has_value(), close == QLatin1String("okButton"));
        if (keeps) {
            QCOMPARE(rgbOf(f.stored()), QRgb(0xFF673AB7));
        } else {
            QCOMPARE(rgbOf(f.stored()), rgbOf(initial));
            // Where no colour was stored at open, Cancel must remove the key and not write a
            // default in its place. The key check shows this directly.
            QCOMPARE(f.keyStored(), initial.has_value());
            QCOMPARE(rgbOf(f.settings().state().primaryColor), rgbOf(initial));
        }
    }

    // "Dynamic color" from a custom colour: first no colour (dynamic), then the default colour.
    void dynamicColorTwice() {
        AccentFixture f(QColor(0xFF112233));
        QVERIFY(!f.model()->dynamicColor());
        f.root.click(QStringLiteral("dynamicColorButton"));
        // Waits for the key to go, since the store follows the click with a delay. The model and
        // the state are checked after that without waiting.
        QTRY_VERIFY(!f.keyStored());
        QVERIFY(f.model()->dynamicColor());
        QCOMPARE(f.settings().state().primaryColor, std::nullopt);
        f.root.click(QStringLiteral("dynamicColorButton"));
        // The second click stores an explicit colour, so the key exists again and dynamic mode is
        // off.
        QTRY_COMPARE(rgbOf(f.stored()), QRgb(0xFF546E7A));
        QVERIFY(!f.model()->dynamicColor());
    }

    // A drag's burst of changes makes few stores; the theme shows each change at once, the last one is
    // stored, also when the dialog closes before its turn came.
    void dragStoresCoalesced_data() {
        QTest::addColumn<bool>("closeMidDrag");
        QTest::newRow("drag ends") << false;
        QTest::newRow("dialog closed mid-drag") << true;
    }
    void dragStoresCoalesced() {
        QFETCH(bool, closeMidDrag);
        AccentFixture f(std::nullopt);
        AccentColorDialogModel *model = f.model();
        const ThemeNotifier &theme = f.root.container->get<ThemeNotifier>();
        QColor last;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 200; ++i) {
            // Spreads 200 picks over the hue circle: step 0 gives hue 0, step 100 gives 35900 /
            // 199 = 180 and step 199 gives 359, the highest hue fromHsv accepts.
            last = QColor::fromHsv(i * 359 / 199, 200, 200);
            model->pick(last);
            // Compared without waiting, so the preview must be in the theme by the time pick
            // returns. It cannot depend on a store or on a turn of the event loop.
            QCOMPARE(theme.state().light.colorScheme.primary,
                     seedColorScheme(Brightness::light, last, nullptr).primary);
        }
        // About ten stores a second at most, the first at once.
        const qint64 allowed = 1 + clock.elapsed() / 100;
        QVERIFY2(f.stores <= allowed,
                 qPrintable(QStringLiteral("%1 stores, %2 allowed").arg(f.stores).arg(allowed)));
        // The limit above grows with the time taken, so this fixed bound still demands fewer than
        // one store for every two picks.
        QVERIFY(f.stores < 100);
        if (closeMidDrag) {
            // The last pick is stored by the time the dialog's view goes, not at the next turn of the
            // store timer.
            std::optional<QRgb> storedAtClose;
            // QObject emits destroyed from its destructor, so the lambda reads the store at the
            // moment the model goes. Reading it only after the route has ended could not tell a
            // store made on closing from a later one by the timer.
            connect(model, &QObject::destroyed, this, [&] { storedAtClose = rgbOf(f.stored()); });
            QTest::keyClick(f.root.window, Qt::Key_Escape);
            QTRY_VERIFY(f.outcome.done);
            // Waited for separately, because the route can report its end before the dialog's
            // objects are deleted.
            QTRY_VERIFY(storedAtClose);
            QCOMPARE(*storedAtClose, last.rgba());
        }
        QTRY_COMPARE(rgbOf(f.stored()), last.rgba());
        // Stored, the theme follows the setting again, with the same colour.
        QVERIFY(!theme.accentPreview());
        QCOMPARE(theme.state().light.colorScheme.primary,
                 seedColorScheme(Brightness::light, last, nullptr).primary);
    }

    // A store that fails is logged and shown; nothing escapes, and no port goes to the opener.
    void failedStoreIsShown() {
        QmlTestRoot root;
        PreferenceStore &store = root.container->persistence().preferences();
        // Throwing before the commit stands in for a disk that cannot be written, so every store
        // in this test fails until the hook is cleared.
        store.setBeforeCommitHookForTesting([] { throw PreferenceStoreError(QStringLiteral("disk full")); });
        // The port 6000 is valid; no result comes back because storing failed. An invalid port, in
        // contrast, still returns the stored one.
        QCOMPARE(awaitTask(saveDiscoverySettings(*root.container, typed(QStringLiteral("6000")))),
                 std::nullopt);
        const auto &snack = root.container->get<SnackBarMessenger>().current();
        QVERIFY(snack && snack->error);
        QCOMPARE(snack->message, QStringLiteral("Could not save the settings"));

        // Removes the first message, so the one awaited below must come from the accent colour
        // store, which uses the same text.
        root.container->get<SnackBarMessenger>().dismiss();
        root.container->get<AccentColorWriter>().change(QColor(0xFF112233));
        // The change is not awaited as a task here, so its failure can only be seen by waiting for
        // the message.
        QTRY_VERIFY(root.container->get<SnackBarMessenger>().current());
        QCOMPARE(root.container->get<SnackBarMessenger>().current()->message,
                 QStringLiteral("Could not save the settings"));
        // The theme goes back to what is stored.
        QTRY_VERIFY(!root.container->get<ThemeNotifier>().accentPreview());
        store.setBeforeCommitHookForTesting({});
    }

    // A code is six hexadecimal digits, '#' allowed; anything else picks nothing.
    void colorCode_data() {
        QTest::addColumn<QString>("text");
        // 0 can mark a refused code because each accepted one gets full alpha: even black would be
        // 0xFF000000.
        QTest::addColumn<uint>("rgb"); // 0: refused
        QTest::newRow("digits") << "1A2B3C" << 0xFF1A2B3Cu;
        QTest::newRow("hash and lower case") << "#ff5722" << 0xFFFF5722u;
        QTest::newRow("five digits") << "12345" << 0u;
        QTest::newRow("seven digits") << "1234567" << 0u;
        QTest::newRow("not hexadecimal") << "12345G" << 0u;
        // Eight digits are refused even with '#', a form QColor itself would read as alpha and
        // colour.
        QTest::newRow("with alpha") << "#FF123456" << 0u;
    }
    void colorCode() {
        QFETCH(QString, text);
        QFETCH(uint, rgb);
        // Parsing is a static function, so these rows need neither a root view nor a store.
        const std::optional<QColor> parsed = AccentColorDialogModel::parseColorCode(text);
        QCOMPARE(parsed.has_value(), rgb != 0);
        if (parsed)
            QCOMPARE(parsed->rgba(), QRgb(rgb));
    }
};

int main(int argc, char *argv[]) {
    // Set before any Qt Quick window exists, because the scene graph backend is chosen when the
    // first one is set up. The software backend draws without a GPU, so the tests also run on
    // machines that have none.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestSettingsDialogs test;
    // Returns the number of failed tests, so the process exits with 0 only when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_dialogs.moc"
