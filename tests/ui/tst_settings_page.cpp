/*
 * Clicks through the settings page and the quick options sheet as a user would, then compares what
 * the items show with what the settings notifier holds and, in some tests, with what the
 * persistence layer has stored. Test functions create their own root object on the stack, so
 * window, view models and services live as long as one data row. A platform override or a camera
 * list has to be in place before that root is built, and cleanup() takes both away after the row.
 * Changes arrive asynchronously: the tests wait for the first visible effect and then check the
 * rest directly. The server tests listen on real local ports and recognise a restart by a
 * different HttpServer pointer.
 */
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "net/discovery/discovery_http_client.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/multicast_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/http/http_server.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/opened_urls.h"
#include "support/qml_test_root.h"
#include "support/test_container.h"
#include "ui/common/icons.h"
#include "ui/common/snack_bars.h"
#include "ui/settings/settings_page_model.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace {

// An opaque ARGB value, used both as the stored colour of one test row and as the swatch colour
// expected when nothing is stored. Adding 1 changes only the blue channel, from 7A to 7B, which is
// enough to count as a custom colour.
constexpr QRgb defaultAccent = 0xFF546E7A;

// Goes depth first and visits a parent before its children, so results come out in tree order. The
// visitor cannot stop the walk; a caller that wants just the first match has to ignore later ones
// itself. The start item must not be null.
void walk(QQuickItem *item, const std::function<void(QQuickItem *)> &visit) {
    visit(item);
    for (QQuickItem *child : item->childItems())
        walk(child, visit);
}

// The home page in a window wide enough for the side panel (or narrow: the compact layout), with the
// settings page either as its tab or pushed as a page of its own.
struct SettingsRoot : QmlTestRoot {
    // Stays null until the constructor has found the visible page. The lookups by name in this
    // struct start from here.
    QQuickItem *page = nullptr;
    // Borrowed from the page and gone when the page is destroyed. A test that leaves the page has
    // to watch it through a QPointer.
    SettingsPageModel *model = nullptr;

    // The window size picks the layout: 960 wide gives the side panel, 420 the compact form. A
    // failed check in here ends only the constructor, so the test function carries on with a null
    // page and model; sectionTiles() checks the model for that reason before it goes on.
    explicit SettingsRoot(bool standalone = false)
        : QmlTestRoot(true, standalone ? QSize{420, 800} : QSize{960, 1400}) {
        if (standalone) {
            // The compact layout: its app bar's settings button pushes the page.
            QTRY_COMPARE(find(QStringLiteral("homePage"))->width(), qreal(420));
            // The button is looked for only after the home page has taken the compact width, so
            // the click cannot meet the layout of an earlier size.
            QTRY_VERIFY(shown(QStringLiteral("settingsButton")));
            click(QStringLiteral("settingsButton"));
        } else {
            click(QStringLiteral("sideEntry3"));
        }
        // The page appears some time after the click. The lookup is repeated until it succeeds and
        // then done once more to keep the pointer.
        QTRY_VERIFY(pageWith(standalone));
        page = pageWith(standalone);
        model = page->property("model").value<SettingsPageModel *>();
    }
    // The object name alone does not tell the tab from the pushed page, so the "standalone"
    // property must match as well. isVisible() also takes hidden parents into account, which rules
    // out a page that exists but is not on screen. With several matches the first in tree order
    // wins.
    QQuickItem *pageWith(bool standalone) const {
        QQuickItem *found = nullptr;
        walk(window->contentItem(), [&](QQuickItem *item) {
            if (!found && item->objectName() == QLatin1String("settingsPage") &&
                item->property("standalone").toBool() == standalone && item->isVisible())
                found = item;
        });
        return found;
    }
    // Searches below the settings page only; items of dialogs and sheets are reached through
    // find() on the root instead. The result is null for an unknown name, and a hidden tile is
    // still returned, which lets tests ask it for isVisible().
    QQuickItem *tile(const QString &name) const {
        return qobject_cast<QQuickItem *>(qml_items::findItem(page, name));
    }
    // A tile may lie outside the visible part of the page, above all in the window that is 800
    // high, so it is scrolled into view before the click. A missing item fails the test, but the
    // check returns from this helper only and the caller continues.
    void tap(const QString &name) const {
        QQuickItem *item = tile(name);
        QVERIFY2(item, qPrintable(name));
        scrollIntoView(item);
        clickItem(item);
    }
    QString subtitle(const QString &name) const {
        QObject *label = qml_items::findItem(tile(name), QStringLiteral("tileSubtitle"));
        return label ? label->property("text").toString() : QStringLiteral("<none>");
    }
    // The visible tiles of a section, in order, by name.
    QStringList tilesOf(const QString &section) const {
        // The match is case sensitive and looks at the end of the name: "autostartTile" counts,
        // while the inner "tileSwitch" and "tileSubtitle" do not. The section itself must exist,
        // as the walk starts from it.
        QStringList out;
        walk(tile(section), [&](QQuickItem *item) {
            if (item->objectName().endsWith(QLatin1String("Tile")) && item->isVisible())
                out << item->objectName();
        });
        return out;
    }
    // Returns the container's own instance, so a value set through it is the one the page under
    // test sees.
    SettingsNotifier &settings() const { return container->get<SettingsNotifier>(); }
    SnackBarMessenger &snackBars() const { return container->get<SnackBarMessenger>(); }
    // The topmost route's source, or empty.
    QString topSource() const {
        // The navigator is a list model with the topmost route in its last row: at depth 2 that is
        // row 1. Depth 0 means no route lies over the home page, and there is no row to read.
        Navigator &nav = navigator();
        if (nav.depth() == 0)
            return QString();
        return nav.data(nav.index(nav.depth() - 1), Navigator::SourceRole).toString();
    }
};

// The open choice dialog's rows: label and whether it is marked.
QStringList choiceRows(const QmlTestRoot &root) {
    // Rows are named choice0, choice1 and so on, and the first missing number ends the list, so
    // the names must have no gap. With the second of two rows marked the result is "Automatic",
    // "Front Camera*". Without an open dialog the list is empty.
    QStringList out;
    for (int i = 0;; ++i) {
        QQuickItem *row = root.find(QStringLiteral("choice%1").arg(i));
        if (!row)
            return out;
        out << row->property("text").toString() +
                   (row->property("checked").toBool() ? QStringLiteral("*") : QString());
    }
}

} // namespace

// The settings page and the quick options sheet, driven through the real home page and view models.
class TestSettingsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. If the fonts fail to load here, Qt Test does not go on to the
    // test functions.
    void initTestCase() { QVERIFY(loadIconFonts()); }
    // Qt Test calls this after every data row, also after a failed one, so an override set by one
    // row cannot reach the next.
    void cleanup() {
        resetCurrentPlatformForTesting();
        qunsetenv("LUMIVEX_SYNTHETIC_CAMERAS");
    }

    // Which tiles each section shows: all of them on a desktop, the desktop-only ones left out elsewhere.
    void sectionTiles_data() {
        // The counts follow the order of the section list in sectionTiles(): webcam, records,
        // network, colors, application. They add up to 21 on a desktop and 17 elsewhere, and the
        // difference of four matches the four tiles that sectionTiles() also checks by name.
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("standalone");
        QTest::addColumn<QList<int>>("counts");
        const QList<int> desktop{5, 3, 5, 3, 5};
        const QList<int> handheld{4, 2, 5, 3, 3};
        QTest::newRow("macOS, tab") << int(Platform::MacOS) << false << desktop;
        QTest::newRow("macOS, own page") << int(Platform::MacOS) << true << desktop;
        QTest::newRow("Windows, tab") << int(Platform::Windows) << false << desktop;
        QTest::newRow("Android, own page") << int(Platform::Android) << true << handheld;
        QTest::newRow("iOS, tab") << int(Platform::IOS) << false << handheld;
    }
    void sectionTiles() {
        QFETCH(int, platform);
        QFETCH(bool, standalone);
        QFETCH(QList<int>, counts);
        // Comes before the root so that the page is already created under the chosen platform.
        setCurrentPlatformForTesting(Platform(platform));
        SettingsRoot root(standalone);
        QVERIFY(root.model);
        const QStringList sections{QStringLiteral("webcamSection"), QStringLiteral("recordsSection"),
                                   QStringLiteral("networkSection"), QStringLiteral("colorsSection"),
                                   QStringLiteral("applicationSection")};
        QList<int> shown;
        for (const QString &section : sections)
            shown << int(root.tilesOf(section).size());
        QCOMPARE(shown, counts);
        // Takes the platform kind from the first count, 5 on a desktop and 4 elsewhere. If the
        // webcam section gains or loses a tile, this number has to change together with the rows.
        const bool desktop = counts.first() == 5;
        // These tiles must exist on each tested platform and merely be hidden where they do not
        // apply, because the lookup result is used without a null check. The same goes for the
        // back button, which is present but hidden in the tab.
        QCOMPARE(root.tile(QStringLiteral("preferredWebcamTile"))->isVisible(), desktop);
        QCOMPARE(root.tile(QStringLiteral("keepLocalCopiesTile"))->isVisible(), desktop);
        QCOMPARE(root.tile(QStringLiteral("autostartTile"))->isVisible(), desktop);
        QCOMPARE(root.tile(QStringLiteral("closeToTrayTile"))->isVisible(), desktop);
        QCOMPARE(root.tile(QStringLiteral("settingsBack"))->isVisible(), standalone);
    }

    // A tap on a switch tile stores the flipped value under its setting, and the switch shows it.
    void switchTiles_data() {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("setting");
        // One name serves three purposes: it is the key in the settings' JSON, the key in the
        // model's switches() map and, with "Tile" added, the object name. Thus "gridView" is
        // tapped as "gridViewTile". A new switch fits in here only if it keeps to this scheme.
        for (const char *name :
             {"highQuality", "limitPreviewTo720p", "previewMirror", "fullScreen", "gridView", "filePreviews",
              "keepLocalCopies", "hideUnpaired", "blockUnpaired", "closeToTray"})
            QTest::newRow(name) << QString::fromLatin1(name) + QStringLiteral("Tile")
                                << QString::fromLatin1(name);
    }
    void switchTiles() {
        QFETCH(QString, tile);
        QFETCH(QString, setting);
        SettingsRoot root;
        // Reads the setting through the JSON form so that one function can handle settings by
        // name. It fetches the state anew on each call, as the retrying comparison below needs.
        const auto valueOf = [&] {
            return root.settings().state().toJson()[setting.toStdString()].get<bool>();
        };
        // The starting value is read, not written down, so the test holds for settings that are on
        // by default as well as for those that are off.
        const bool before = valueOf();
        QCOMPARE(root.model->switches().value(setting).toBool(), before);
        root.tap(tile);
        QTRY_COMPARE(valueOf(), !before);
        // "tileSwitch" is the same name in each of these tiles, so the search has to start from
        // the tapped tile.
        QQuickItem *toggle =
            qobject_cast<QQuickItem *>(qml_items::findItem(root.tile(tile), QStringLiteral("tileSwitch")));
        QTRY_COMPARE(toggle->property("checked").toBool(), !before);
        QVERIFY(!root.snackBars().visible());
    }

    // Start at login that cannot follow the switch: the message, and the stored choice stays the new one.
    void autostartFailure() {
        // This build reaches start at login only through the host, which a test has none of.
        SettingsRoot root;
        // The switch has to start off, since the tap flips it and the checks below expect it on.
        QVERIFY(!root.settings().state().autostart);
        root.tap(QStringLiteral("autostartTile"));
        // The message is the effect to wait for. By the time it is visible the new choice must
        // already be in the state, so that is checked without a retry.
        QTRY_VERIFY(root.snackBars().visible());
        QVERIFY(root.snackBars().error());
        QCOMPARE(root.snackBars().message(), QStringLiteral("Failed to edit startup settings"));
        QVERIFY(root.settings().state().autostart);
        QQuickItem *toggle = qobject_cast<QQuickItem *>(
            qml_items::findItem(root.tile(QStringLiteral("autostartTile")), QStringLiteral("tileSwitch")));
        QTRY_VERIFY(toggle->property("checked").toBool());
    }

    // The device name dialog: a new name restarts the server under it; the same name does so only while no
    // server runs (so that saving starts it); blanks and Cancel change nothing.
    void deviceName_data() {
        // "restarted" also covers a first start when nothing was running. The row with " Studio "
        // expects "Studio", so surrounding blanks are dropped, and a name of blanks alone leaves
        // "Desk" in place.
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("new name, server runs") << true << " Studio " << true << true << "Studio";
        QTest::newRow("new name, no server") << false << "Studio" << true << true << "Studio";
        QTest::newRow("same name, server runs") << true << "Desk" << true << false << "Desk";
        QTest::newRow("same name, no server") << false << "Desk" << true << true << "Desk";
        QTest::newRow("blanks") << false << "  " << true << false << "Desk";
        QTest::newRow("cancel") << false << "Studio" << false << false << "Desk";
    }
    void deviceName() {
        QFETCH(bool, running);
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(bool, restarted);
        QFETCH(QString, stored);
        // Each server test uses port numbers of its own, so one test cannot collide with the
        // server of another.
        constexpr quint16 port = 31493;
        SettingsRoot root;
        ServerNotifier &server = root.container->get<ServerNotifier>();
        awaitTask(root.settings().setDeviceName(QStringLiteral("Desk")));
        awaitTask(root.settings().setPort(port));
        if (running)
            QVERIFY(awaitTask(server.startServer(QStringLiteral("Desk"), port)));
        // Null when no server runs, which makes the later "not the same server" check hold for
        // whichever server gets started.
        const HttpServer *before = running ? server.state()->httpServer.get() : nullptr;
        // The tile must show the new name before the dialog is opened, as the dialog's field is
        // expected to start with it.
        QTRY_COMPARE(root.subtitle(QStringLiteral("deviceNameTile")), QStringLiteral("Desk"));

        root.tap(QStringLiteral("deviceNameTile"));
        QTRY_VERIFY(root.shown(QStringLiteral("textEditField")));
        QCOMPARE(root.find(QStringLiteral("textEditField"))->property("text").toString(),
                 QStringLiteral("Desk"));
        // Writes the text directly instead of typing it. Unlike the port dialog further down, this
        // field is read on OK without an edit signal.
        root.find(QStringLiteral("textEditField"))->setProperty("text", typed);
        root.click(ok ? QStringLiteral("okButton") : QStringLiteral("cancelButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        if (restarted) {
            QTRY_VERIFY(server.state() && server.state()->alias == stored);
            QVERIFY(server.state()->httpServer.get() != before);
            QCOMPARE(server.state()->port, qint64(port));
            QTRY_COMPARE(root.subtitle(QStringLiteral("deviceNameTile")), stored);
        } else {
            // Lets pending events run once, so a restart that was wrongly queued gets a chance to
            // show before the server is compared.
            QTest::qWait(0);
            QCOMPARE(server.state().has_value(), running);
            if (running)
                QCOMPARE(server.state()->httpServer.get(), before);
        }
        QCOMPARE(root.settings().state().deviceName, stored);
        QVERIFY(!root.snackBars().visible());
        // Frees the port for the next row, which uses the same number. Some rows end without a
        // server, hence the condition.
        if (server.state())
            awaitTask(server.stopServer(true));
    }

    // "Preferred webcam": the label of the stored camera when it is connected, else "Automatic"; the dialog
    // lists "Automatic" and the cameras; a tap stores the camera, or removes the setting for "Automatic".
    void preferredWebcam_data() {
        // Synthetic cameras get their ids by position, counted from 1: with "Front Camera,Back
        // Camera" the id "synthetic:2" is the back camera, and "synthetic:9" matches none. "tap"
        // is a row index in the dialog, where 0 is "Automatic", so camera ids and row numbers
        // agree.
        QTest::addColumn<QString>("cameras");
        QTest::addColumn<QString>("storedId");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("tap");
        // Empty: the key is removed. "open": the dialog stays.
        QTest::addColumn<QString>("after");
        QTest::newRow("no camera") << ""
                                   << ""
                                   << "Automatic" << QStringList{"Automatic*"} << 0 << "open";
        QTest::newRow("stored camera not connected")
            << "Front Camera"
            << "synthetic:9"
            << "Automatic" << QStringList{"Automatic*", "Front Camera"} << 0 << "";
        // Tapping row 2 moves the choice from "synthetic:1" to "synthetic:2" and closes the
        // dialog. In the rows where the tapped entry equals the stored choice, the dialog stays
        // open instead.
        QTest::newRow("stored camera connected, pick another")
            << "Front Camera,Back Camera"
            << "synthetic:1"
            << "Front Camera" << QStringList{"Automatic", "Front Camera*", "Back Camera"} << 2
            << "synthetic:2";
        QTest::newRow("stored camera connected, tapped again")
            << "Front Camera,Back Camera"
            << "synthetic:2"
            << "Back Camera" << QStringList{"Automatic", "Front Camera", "Back Camera*"} << 2 << "open";
        QTest::newRow("nothing stored, Automatic tapped")
            << "Front Camera"
            << ""
            << "Automatic" << QStringList{"Automatic*", "Front Camera"} << 0 << "open";
    }
    void preferredWebcam() {
        QFETCH(QString, cameras);
        QFETCH(QString, storedId);
        QFETCH(QString, label);
        QFETCH(QStringList, rows);
        QFETCH(int, tap);
        QFETCH(QString, after);
        // Set before the root is created, so the cameras are known by the time the page asks for
        // them.
        qputenv("LUMIVEX_SYNTHETIC_CAMERAS", cameras.toUtf8());
        if (cameras.isEmpty())
            qputenv("LUMIVEX_SYNTHETIC_CAMERAS", "0");
        SettingsRoot root;
        if (!storedId.isEmpty())
            awaitTask(root.settings().setDefaultWebcamId(storedId));
        // The page lists the cameras once it is shown.
        if (label != QLatin1String("Automatic"))
            QTRY_COMPARE_WITH_TIMEOUT(root.subtitle(QStringLiteral("preferredWebcamTile")), label, 20000);
        QCOMPARE(root.subtitle(QStringLiteral("preferredWebcamTile")), label);

        root.tap(QStringLiteral("preferredWebcamTile"));
        // The choices may take a while to appear, hence the long limit. The rows are then read
        // once, without a retry, so the whole list has to be there together with its first entry.
        QTRY_VERIFY_WITH_TIMEOUT(root.find(QStringLiteral("choice0")), 20000);
        QCOMPARE(root.find(QStringLiteral("dialogCard"))->property("title").toString(),
                 QStringLiteral("Preferred webcam"));
        QCOMPARE(choiceRows(root), rows);
        root.click(QStringLiteral("choice%1").arg(tap));
        if (after == QLatin1String("open")) {
            // Nothing is expected to happen, so there is no effect to wait for. The short wait
            // gives a wrong close or store the time to show up; depth 1 means the dialog is still
            // the top route.
            QTest::qWait(50);
            QCOMPARE(root.navigator().depth(), 1);
            QCOMPARE(root.settings().state().defaultWebcamId,
                     storedId.isEmpty() ? std::nullopt : std::optional<QString>(storedId));
            return;
        }
        QTRY_COMPARE(root.navigator().depth(), 0);
        QTRY_COMPARE(root.settings().state().defaultWebcamId,
                     after.isEmpty() ? std::nullopt : std::optional<QString>(after));
        // Removed from the store, not written as an empty value.
        QCOMPARE(root.container->persistence().readDefaultWebcamId(),
                 root.settings().state().defaultWebcamId);
    }

    void accentSubtitle_data() {
        // The colour in the "none" row is a filler that is not read, because "stored" is false
        // there.
        QTest::addColumn<bool>("stored");
        QTest::addColumn<quint32>("argb");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << false << 0u << "Dynamic";
        QTest::newRow("the default colour") << true << quint32(defaultAccent) << "Default";
        QTest::newRow("one off the default") << true << quint32(defaultAccent + 1) << "Custom";
    }
    void accentSubtitle() {
        QFETCH(bool, stored);
        QFETCH(quint32, argb);
        QFETCH(QString, subtitle);
        SettingsRoot root;
        awaitTask(root.settings().setPrimaryColor(stored ? std::optional<QColor>(QColor::fromRgba(argb))
                                                         : std::nullopt));
        QTRY_COMPARE(root.subtitle(QStringLiteral("accentColorTile")), subtitle);
        // The swatch shows the colour in effect: the stored one, else the default (no platform colours here).
        QCOMPARE(root.tile(QStringLiteral("accentSwatch"))->property("color").value<QColor>().rgba(),
                 stored ? argb : defaultAccent);
    }

    void languageSubtitle_data() {
        // A negative number stands for no chosen locale, since the test column holds plain
        // integers. It is turned into an empty optional before it reaches the settings.
        QTest::addColumn<int>("locale");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("automatic") << -1 << "Automatic";
        QTest::newRow("German") << int(AppLocale::de) << "Deutsch";
    }
    void languageSubtitle() {
        QFETCH(int, locale);
        QFETCH(QString, subtitle);
        SettingsRoot root;
        awaitTask(root.settings().changeLocale(locale < 0 ? std::nullopt
                                                          : std::optional<AppLocale>(AppLocale(locale))));
        QTRY_COMPARE(root.subtitle(QStringLiteral("languageTile")), subtitle);
        awaitTask(root.settings().changeLocale(std::nullopt));
    }

    void themeMode_data() {
        // Only light and dark are listed because the mode starts as system: tapping that button
        // would change nothing that could be observed.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::newRow("light") << "themeMode1" << int(ThemeMode::light);
        QTest::newRow("dark") << "themeMode2" << int(ThemeMode::dark);
    }
    void themeMode() {
        QFETCH(QString, button);
        QFETCH(int, mode);
        SettingsRoot root;
        QCOMPARE(root.settings().state().themeMode, ThemeMode::system);
        root.tap(button);
        QTRY_COMPARE(int(root.settings().state().themeMode), mode);
        // The buttons exclude one another, so the new one must be marked and the button of the
        // starting mode must have lost its mark.
        QTRY_VERIFY(root.tile(button)->property("checked").toBool());
        QVERIFY(!root.tile(QStringLiteral("themeMode0"))->property("checked").toBool());
    }

    // Tiles that open another route, and the two web pages.
    void openedRoutes_data() {
        // "source" is the end of the route's path, compared with endsWith(), so the folder or
        // scheme in front of it does not matter. The transition is kept as an integer to match
        // what the model role returns.
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("transition");
        QTest::newRow("network log") << "networkLogTile"
                                     << "network/NetworkInfoPage.qml" << int(Navigator::Transition::Standard);
        QTest::newRow("language") << "languageTile"
                                  << "settings/LanguageDialog.qml" << int(Navigator::Transition::Standard);
        QTest::newRow("welcome") << "showWelcomeTile"
                                 << "welcome/OnboardingPage.qml" << int(Navigator::Transition::Fade);
    }
    void openedRoutes() {
        QFETCH(QString, tile);
        QFETCH(QString, source);
        QFETCH(int, transition);
        SettingsRoot root;
        const QColor stored = QColor::fromRgba(0xFF009688);
        awaitTask(root.settings().setPrimaryColor(stored));
        root.tap(tile);
        QTRY_COMPARE(root.navigator().depth(), 1);
        QVERIFY(root.topSource().endsWith(source));
        Navigator &nav = root.navigator();
        QCOMPARE(nav.data(nav.index(0), Navigator::TransitionRole).toInt(), transition);
        if (tile == QLatin1String("accentColorTile")) {
            // The dialog opens with the stored colour, which its "Cancel" restores.
            const QVariantMap properties = nav.data(nav.index(0), Navigator::PropertiesRole).toMap();
            QCOMPARE(properties.value(QStringLiteral("initialColor")).value<QColor>(), stored);
        }
    }

    // "Port & Discovery": the dialog stores the discovery settings; every save then restarts the server on
    // the port it returns, empties the nearby list and rescans, also when the port stayed the same. A new
    // port is where other sockets reach the server from then on.
    void portAndDiscovery_data() {
        // The cancel row types a different port but expects the old one. The unchanged row is the
        // case where only the server pointer, and not the port number, can prove a restart.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("expectedPort");
        QTest::newRow("port unchanged") << "31494" << true << 31494;
        QTest::newRow("new port") << "31495" << true << 31495;
        QTest::newRow("cancel") << "31495" << false << 31494;
    }
    void portAndDiscovery() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(int, expectedPort);
        constexpr quint16 port = 31494;
        SettingsRoot root;
        ServerNotifier &server = root.container->get<ServerNotifier>();
        NearbyDevicesNotifier &nearby = root.container->get<NearbyDevicesNotifier>();
        awaitTask(root.settings().setDeviceName(QStringLiteral("Desk")));
        awaitTask(root.settings().setPort(port));
        QVERIFY(awaitTask(server.startServer(QStringLiteral("Desk"), port)));
        // Kept for comparison only: once the restart has taken place the object behind it may be
        // gone, so it must not be dereferenced.
        const HttpServer *before = server.state()->httpServer.get();
        // A made-up peer that shows whether the list is emptied. Devices are looked up by
        // fingerprint, so the same 40 letters are used as the key further down.
        nearby.upsertDevice(Device{.ip = QStringLiteral("10.0.0.7"),
                                   .port = 41291,
                                   .fingerprint = QString(40, QLatin1Char('e')),
                                   .alias = QStringLiteral("Peer"),
                                   .deviceType = DeviceType::windows});
        QTRY_COMPARE(nearby.state().devices.size(), 1);
        // scanningNow can be true for just a moment and be false again before the test looks.
        // Collecting it at each change keeps a short scan from being missed.
        bool scanned = false;
        connect(&nearby, &Notifier::changed, this, [&] { scanned = scanned || nearby.state().scanningNow; });
        QTRY_COMPARE(root.subtitle(QStringLiteral("portAndDiscoveryTile")), QString::number(port));

        root.tap(QStringLiteral("portAndDiscoveryTile"));
        QTRY_VERIFY(root.shown(QStringLiteral("portField")));
        QCOMPARE(root.find(QStringLiteral("portField"))->property("text").toString(), QString::number(port));
        root.find(QStringLiteral("portField"))->setProperty("text", typed);
        // Setting the text from code does not emit textEdited, which Qt Quick keeps for user
        // input. The signal is raised by hand so that the dialog takes the value as typed.
        QMetaObject::invokeMethod(root.find(QStringLiteral("portField")), "textEdited");
        root.click(ok ? QStringLiteral("okButton") : QStringLiteral("cancelButton"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        if (ok) {
            // Waits for a server that is there and is a different object. During the restart the
            // state is empty for a while, so both parts of the condition are needed.
            QTRY_VERIFY_WITH_TIMEOUT(server.state() && server.state()->httpServer.get() != before, 20000);
            QCOMPARE(server.state()->port, qint64(expectedPort));
            QCOMPARE(server.state()->alias, QStringLiteral("Desk"));
            QTRY_VERIFY_WITH_TIMEOUT(scanned, 20000);
            // Asks for the made-up peer and not for an empty list, because the rescan may already
            // have added devices it found.
            QVERIFY(!nearby.state().devices.contains(QString(40, QLatin1Char('e'))));
        } else {
            QTest::qWait(50);
            QCOMPARE(server.state()->httpServer.get(), before);
            QVERIFY(!scanned);
        }
        QCOMPARE(root.settings().state().port, expectedPort);
        QTRY_COMPARE(root.subtitle(QStringLiteral("portAndDiscoveryTile")), QString::number(expectedPort));
        QVERIFY(!root.snackBars().visible());

        // Another device's probe finds this one on the port it now has, and nothing on the one it left.
        QTemporaryDir otherDir;
        // A second container with a directory of its own plays the other device. The directory is
        // declared first and so outlives the container that uses it.
        const std::unique_ptr<AppContainer> other = makeTestContainer(otherDir);
        DiscoveryHttpClient &probe = other->get<DiscoveryService>().client();
        const std::optional<Device> found = awaitTask(
            probe.probePeerInfo(false, QStringLiteral("127.0.0.1"), quint16(expectedPort), std::nullopt));
        QVERIFY(found);
        QCOMPARE(found->alias, QStringLiteral("Desk"));
        QCOMPARE(found->port, expectedPort);
        // When the port did not change there is no abandoned port to probe.
        if (expectedPort != port)
            QVERIFY(!awaitTask(probe.probePeerInfo(false, QStringLiteral("127.0.0.1"), port, std::nullopt)));
        // Each row starts on port 31494 again, so it has to be free by then.
        awaitTask(server.stopServer(true));
    }

    // In the compact layout the page is left with its back button while the server restarts on the new
    // port: the restart still goes to its end. The multicast listener moves to the new group and port, the
    // nearby list empties and a quick scan runs.
    void portAndDiscoveryLeftMeanwhile() {
        // Three different numbers, so that the old server port, the new one and the multicast port
        // cannot be mistaken for each other in the checks.
        constexpr quint16 port = 31496;
        constexpr quint16 newPort = 31497;
        constexpr quint16 multicastPort = 31498;
        SettingsRoot root(true);
        ServerNotifier &server = root.container->get<ServerNotifier>();
        NearbyDevicesNotifier &nearby = root.container->get<NearbyDevicesNotifier>();
        MulticastService &multicast = root.container->get<MulticastService>();
        awaitTask(root.settings().setDeviceName(QStringLiteral("Desk")));
        awaitTask(root.settings().setPort(port));
        QVERIFY(awaitTask(server.startServer(QStringLiteral("Desk"), port)));
        awaitTask(multicast.startMulticastListener());
        // Before the save the listener uses the server's port, 31496. This starting point makes
        // the later move to 31498 meaningful.
        QCOMPARE(multicast.listenerPort(), port);
        nearby.upsertDevice(Device{.ip = QStringLiteral("10.0.0.7"),
                                   .port = 41291,
                                   .fingerprint = QString(40, QLatin1Char('e')),
                                   .alias = QStringLiteral("Peer"),
                                   .deviceType = DeviceType::windows});
        bool scanned = false;
        connect(&nearby, &Notifier::changed, this, [&] { scanned = scanned || nearby.state().scanningNow; });
        // Back as soon as the old server is down; the new one is not up yet.
        QPointer<SettingsPageModel> model = root.model;
        bool left = false;
        bool goneBeforeStart = false;
        // Follows the restart in two steps. The first change without a server marks the moment the
        // old one is down and triggers the way back; a later change with a server records whether
        // the model was gone by then. The "left" flag keeps the back button from being clicked
        // twice.
        connect(&server, &Notifier::changed, this, [&] {
            if (!server.state() && !left) {
                left = true;
                // The click is put off to the event loop, so the page is not torn down from within
                // the notification that reports the server's stop.
                QTimer::singleShot(0, this, [&] { root.click(QStringLiteral("settingsBack")); });
            } else if (server.state() && left) {
                goneBeforeStart = !model;
            }
        });

        root.tap(QStringLiteral("portAndDiscoveryTile"));
        QTRY_VERIFY(root.shown(QStringLiteral("portField")));
        root.find(QStringLiteral("portField"))->setProperty("text", QString::number(newPort));
        QMetaObject::invokeMethod(root.find(QStringLiteral("portField")), "textEdited");
        // This field takes group and port as one text, separated by a colon. After the save they
        // are checked apart: the group in the settings, the port on the multicast listener.
        root.find(QStringLiteral("groupField"))
            ->setProperty("text", QStringLiteral("224.0.0.193:%1").arg(multicastPort));
        QMetaObject::invokeMethod(root.find(QStringLiteral("groupField")), "textEdited");
        root.click(QStringLiteral("okButton"));

        // The port number alone identifies the new server here, because it differs from the old
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(server.state() && server.state()->port == newPort, 20000);
        QVERIFY(left);
        QTRY_COMPARE(root.navigator().depth(), 0);
        // Proves that the restart really finished without the page's model. If the server came up
        // before the page had closed, the other checks could pass without covering this case.
        QVERIFY(goneBeforeStart);
        QTRY_COMPARE(multicast.listenerPort(), multicastPort);
        QTRY_VERIFY_WITH_TIMEOUT(scanned, 20000);
        QVERIFY(!nearby.state().devices.contains(QString(40, QLatin1Char('e'))));
        QCOMPARE(root.settings().state().port, int(newPort));
        QCOMPARE(root.settings().state().multicastGroup, QStringLiteral("224.0.0.193"));
        awaitTask(server.stopServer(true));
    }

    void webPages_data() {
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("url");
        QTest::newRow("feedback") << "sendFeedbackTile" << LUMIVEX_TEST_FEEDBACK_URL;
        QTest::newRow("homepage") << "homepageTile" << LUMIVEX_TEST_HOMEPAGE_URL;
    }
    void webPages() {
        QFETCH(QString, tile);
        QFETCH(QString, url);
        OpenedUrls opened;
        // Sends https addresses to the "open" slot of the local object instead of a browser. The
        // slot is found by its name at run time, so renaming it would not be caught by the
        // compiler.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        SettingsRoot root;
        root.tap(tile);
        QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl(url)});
        // The handler is registered for the whole process, so it is removed again once the
        // expected address has arrived.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // The webcam tab's "Quick Options": the 720p switch, and on a desktop the local copies switch, each
    // stored at once; "Close" ends it with nothing else changed.
    void quickOptions_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("keepShown");
        QTest::newRow("desktop") << int(Platform::MacOS) << true;
        QTest::newRow("Android") << int(Platform::Android) << false;
    }
    void quickOptions() {
        QFETCH(int, platform);
        QFETCH(bool, keepShown);
        setCurrentPlatformForTesting(Platform(platform));
        // Uses the plain root, not SettingsRoot: the sheet is opened from the webcam tab and the
        // settings page is not needed.
        QmlTestRoot root(true, {960, 720});
        SettingsNotifier &settings = root.container->get<SettingsNotifier>();
        // A copy, not a reference, as it has to keep the old values while the switches are being
        // changed.
        const SettingsState before = settings.state();
        root.click(QStringLiteral("floatingButton"));
        QTRY_VERIFY(root.shown(QStringLiteral("quickOptionsClose")));
        QCOMPARE(root.find(QStringLiteral("sheetTitle"))->property("text").toString(),
                 QStringLiteral("Quick Options"));
        QCOMPARE(root.shown(QStringLiteral("quickKeepLocalCopies")), keepShown);

        root.click(QStringLiteral("quickLimitPreviewTo720p"));
        QTRY_COMPARE(settings.state().limitPreviewTo720p, !before.limitPreviewTo720p);
        if (keepShown) {
            root.click(QStringLiteral("quickKeepLocalCopies"));
            QTRY_COMPARE(settings.state().keepLocalCopies, !before.keepLocalCopies);
        }
        // Stored at once: the store holds them while the sheet is still open.
        QCOMPARE(root.container->persistence().readLimitPreviewTo720p(), !before.limitPreviewTo720p);
        // Without the local copies switch the stored value must stay as it was; with it, the
        // flipped value is expected.
        QCOMPARE(root.container->persistence().readKeepLocalCopies(),
                 keepShown ? !before.keepLocalCopies : before.keepLocalCopies);
        QTRY_COMPARE(qml_items::findItem(root.find(QStringLiteral("quickLimitPreviewTo720p")),
                                         QStringLiteral("tileSwitch"))
                         ->property("checked")
                         .toBool(),
                     !before.limitPreviewTo720p);
        root.click(QStringLiteral("quickOptionsClose"));
        QTRY_COMPARE(root.navigator().depth(), 0);
        // Puts the two switched fields back to their old values and compares the whole state. Any
        // further field changed by the sheet would make the comparison fail, without having to be
        // named here.
        QCOMPARE(settings.state().copyWith({.limitPreviewTo720p = before.limitPreviewTo720p,
                                            .keepLocalCopies = before.keepLocalCopies}),
                 before);
    }
};

int main(int argc, char *argv[]) {
    // Has to be set before the first Qt Quick window exists, since the backend is chosen then. The
    // software renderer lets the tests run without a usable graphics card.
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestSettingsPage test;
    // The result is 0 when the tests pass and something else otherwise, so it can serve directly
    // as the exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_page.moc"
