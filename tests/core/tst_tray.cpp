/*
 * Drives TrayHelper with fakes for the icon, window, sessions, host channel and exit, whose logs
 * of the calls they receive are then compared. Session state flows one way: a changed signal or a
 * direct updateTrayState rebuilds the tray's menu. Clicks flow the other way, from the tray's
 * signals or onTrayMenuItemClick to the window, the sessions or the exit. The chosen platform and
 * the registered services are shared by the whole process, so they are set and reset around the
 * tests. The last test runs the real QtTrayIcon instead of the fake.
 */
#include "core/completer.h"
#include "core/host_channel.h"
#include "core/platform.h"
#include "core/platform_services.h"
#include "core/tray/incoming_session_watch.h"
#include "core/tray/tray_helper.h"
#include "core/tray/tray_icon.h"
#include "core/window/app_exit.h"
#include "core/window/window_manager.h"
#include "platform/qt_tray_icon.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

using Items = QList<TrayMenuItem>;
// Test data columns are stored by meta type, so addColumn does not compile for these two types
// without the declarations.
Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A row that can be clicked: it carries a key, and its last flag is true.
TrayMenuItem item(TrayEntry key, const char *label) {
    return TrayMenuItem{key, false, QString::fromUtf8(label), true};
}
// A row of plain text: no key, so a click has nothing to dispatch, and the last flag is false.
TrayMenuItem line(const char *label) {
    return TrayMenuItem{std::nullopt, false, QString::fromUtf8(label), false};
}
const TrayMenuItem separator{std::nullopt, true, QString(), false};

// Keeps one text log for calls of different kinds, so a single comparison covers their order and
// their arguments. The menu contents go to a list of their own, one entry per successful build.
class FakeTray : public TrayIcon {
public:
    QList<Items> menus;
    QStringList calls;
    bool failMenu = false;
    void destroy() override { calls << QStringLiteral("destroy"); }
    void setIcon(const QString &path, bool isTemplate) override {
        // The flag is written as a number, so a template icon ends in " 1".
        calls << QStringLiteral("icon %1 %2").arg(path).arg(isTemplate);
    }
    void setContextMenu(const Items &items) override {
        // Throws before anything is noted, so a failed build leaves no trace in calls or menus.
        if (failMenu)
            throw StateError(QStringLiteral("no menu"));
        calls << QStringLiteral("menu");
        menus << items;
    }
    void setToolTip(const QString &text) override { calls << QStringLiteral("tooltip ") + text; }
    void popUpContextMenu() override { calls << QStringLiteral("popup"); }
};

// Logs just hide, bringToFront and setSkipTaskbar; the other setters do nothing. The calls do not
// alter the three flags: after hide() the window still reports itself visible and focused until
// the test changes that.
class FakeWindow : public WindowManager {
public:
    // These defaults describe a window that is shown but lacks focus, which counts as not on top
    // when there is no host to ask.
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    QStringList calls;
    void setMinimumSize(QSizeF) override {}
    void setBounds(std::optional<QPointF>, std::optional<QSizeF>) override {}
    QPointF position() const override { return {}; }
    QSizeF size() const override { return {}; }
    void center() override {}
    void hide() override { calls << QStringLiteral("hide"); }
    void bringToFront() override { calls << QStringLiteral("bringToFront"); }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    bool isFocused() const override { return focused; }
    void minimize() override {}
    void setSkipTaskbar(bool skip) override { calls << QStringLiteral("skipTaskbar %1").arg(skip); }
    void setPreventClose(bool) override {}
    void setBrightness(Brightness) override {}
    QList<DisplayArea> displays() const override { return {}; }
};

class FakeSessions : public IncomingSessionWatch {
public:
    std::optional<QString> peer;
    bool recording = false;
    QStringList calls;
    // The call is logged before the throw, so a test can see that the stop was attempted. The
    // exception is held in the task and reaches whoever awaits it.
    bool failStop = false;
    std::optional<QString> incomingPeer() const override { return peer; }
    bool incomingRecording() const override { return recording; }
    QCoro::Task<> stopIncomingRecording() override {
        calls << QStringLiteral("stopRecording");
        if (failStop)
            throw StateError(QStringLiteral("recording-not-active"));
        co_return;
    }
    QCoro::Task<> endIncomingSession() override {
        calls << QStringLiteral("endSession");
        co_return;
    }
    // Writes both values before the signal, so a listener that reads them back gets the new pair.
    // It signals even when nothing differs, which sessionWatch uses to show that a repeat causes
    // no rebuild.
    void set(std::optional<QString> p, bool r) {
        peer = std::move(p);
        recording = r;
        Q_EMIT changed();
    }
};

// The host as the tray asks it: one scripted reply, every method name written down.
class FakeHost : public HostChannel {
public:
    HostReply reply;
    QStringList calls;
    QCoro::Task<HostReply> invokeMethod(QString method, QVariant arguments) override {
        calls << method;
        // An extra log entry, so comparing calls with the bare method name also shows that no
        // arguments were passed.
        if (arguments.isValid())
            calls << QStringLiteral("with arguments");
        // A copy: co_return moves from what it is given.
        const HostReply answer = reply;
        co_return answer;
    }
};

class RecordingExit : public AppExit {
public:
    QList<bool> calls;
    QCoro::Task<> exitApplication(bool hidden) override {
        calls << hidden;
        co_return;
    }
};

// Members are built in order, so exit is already filled when the helper's initialiser reads it.
// The helper is destroyed first, while the tray, window and sessions it was given still exist.
struct Fixture {
    FakeTray tray;
    FakeWindow window;
    FakeSessions sessions;
    std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
    TrayHelper helper{tray, window, exit};
};

} // namespace

class TestTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every table row. Pinning one desktop platform keeps the results
    // independent of the machine the tests run on.
    void init() { setCurrentPlatformForTesting(Platform::MacOS); }
    // Without this, a host registered by one windowOnTop row would still answer in the later "no
    // host" rows.
    void cleanup() {
        resetCurrentPlatformForTesting();
        registerPlatformServices({});
    }

    void menuRows_data() {
        QTest::addColumn<std::optional<QString>>("peer");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<Items>("items");
        const TrayMenuItem show = item(TrayEntry::open, "Show Lumivex");
        const TrayMenuItem quit = item(TrayEntry::close, "Quit");
        const TrayMenuItem end = item(TrayEntry::endSession, "End session");
        QTest::newRow("no session") << std::optional<QString>() << false << Items{show, separator, quit};
        // Recording counts only together with a peer; without one the menu keeps its three plain
        // rows.
        QTest::newRow("recording without a session")
            << std::optional<QString>() << true << Items{show, separator, quit};
        QTest::newRow("viewing") << std::optional<QString>(QStringLiteral("Kitchen iPad")) << false
                                 << Items{show, separator, line("Kitchen iPad is viewing your webcam."),
                                          end,  separator, quit};
        QTest::newRow("recording") << std::optional<QString>(QStringLiteral("Kitchen iPad")) << true
                                   << Items{show,
                                            separator,
                                            line("Kitchen iPad is recording video from your webcam."),
                                            item(TrayEntry::stopRecording, "Stop recording"),
                                            end,
                                            separator,
                                            quit};
        QTest::newRow("markup in a name stays text")
            << std::optional<QString>(QStringLiteral("<b>x</b>")) << false
            << Items{show, separator, line("<b>x</b> is viewing your webcam."), end, separator, quit};
    }
    void menuRows() {
        QFETCH(std::optional<QString>, peer);
        QFETCH(bool, recording);
        QFETCH(Items, items);
        Fixture f;
        f.helper.updateTrayState(peer, recording);
        QCOMPARE(f.tray.menus.size(), 1);
        QCOMPARE(f.tray.menus.last(), items);
        // For "recording without a session" this expects false although true was passed in.
        QCOMPARE(f.helper.trayRecording(), recording && peer.has_value());
        // The old icon goes first, then icon, menu and tooltip are set, each once per rebuild.
        QCOMPARE(f.tray.calls,
                 (QStringList{"destroy", "icon assets/img/menubar-36.png 1", "menu", "tooltip Lumivex"}));
    }

    // The session watch rebuilds only when the controller or its recording state changes.
    void sessionWatch() {
        Fixture f;
        f.helper.watchSessions(&f.sessions);
        QCOMPARE(f.tray.menus.size(), 0); // no session: the menu built at start stays
        f.sessions.set(QStringLiteral("Kitchen iPad"), false);
        QCOMPARE(f.tray.menus.size(), 1);
        f.sessions.set(QStringLiteral("Kitchen iPad"), false); // a camera switch, a new revision
        QCOMPARE(f.tray.menus.size(), 1);
        f.sessions.set(QStringLiteral("Kitchen iPad"), true);
        QCOMPARE(f.tray.menus.size(), 2);
        // Seven rows: show, separator, status line, stop, end, separator, quit. Once recording
        // ends, the stop row goes and six remain.
        QCOMPARE(f.tray.menus.last().size(), 7);
        f.sessions.set(QStringLiteral("Kitchen iPad"), false);
        QCOMPARE(f.tray.menus.last().size(), 6);
        // The peer leaves while the recording flag is still up: the fourth rebuild, back to three
        // rows.
        f.sessions.set(std::nullopt, true);
        QCOMPARE(f.tray.menus.size(), 4);
        QCOMPARE(f.tray.menus.last().size(), 3);
        // The flag drops with no peer present. The effective recording state was already false, so
        // the count stays at 4.
        f.sessions.set(std::nullopt, false);
        QCOMPARE(f.tray.menus.size(), 4);
    }

    // An exception from the tray must not escape updateTrayState, which is called here without a
    // catch.
    void rebuildFailureIsLogged() {
        Fixture f;
        f.tray.failMenu = true;
        f.helper.updateTrayState(QStringLiteral("A"), false);
        // The log ends at the icon: the menu threw, and the tooltip step after it was not reached.
        QCOMPARE(f.tray.calls, (QStringList{"destroy", "icon assets/img/menubar-36.png 1"}));
        // The peer is remembered although its menu could not be built.
        QCOMPARE(f.helper.trayPeer(), std::optional<QString>(QStringLiteral("A")));
    }

    // The platform is switched before the helper exists, overriding the one from init(). initTray
    // must then leave the tray alone, without even a destroy.
    void notOnMobile() {
        setCurrentPlatformForTesting(Platform::Android);
        Fixture f;
        f.helper.initTray();
        QVERIFY(f.tray.calls.isEmpty());
    }

    void clicks() {
        Fixture f;
        f.helper.watchSessions(&f.sessions);
        f.sessions.set(QStringLiteral("Kitchen iPad"), true);
        // This click goes through the signal, to cover the connection as well; the ones below call
        // the handler directly so that its task can be awaited.
        Q_EMIT f.tray.menuItemClicked(TrayEntry::open);
        f.sessions.failStop = true;
        awaitTask(f.helper.onTrayMenuItemClick(TrayEntry::stopRecording)); // its failure is swallowed
        awaitTask(f.helper.onTrayMenuItemClick(TrayEntry::endSession));
        // Checked before the close click, so that an exit caused by one of the earlier entries
        // would show up.
        QVERIFY(f.exit->calls.isEmpty());
        awaitTask(f.helper.onTrayMenuItemClick(TrayEntry::close));
        QCOMPARE(f.window.calls, QStringList{"bringToFront"});
        QCOMPARE(f.sessions.calls, (QStringList{"stopRecording", "endSession"}));
        QCOMPARE(f.exit->calls, QList<bool>{false});

        // Left click toggles (without a host the focus tells whether the window is on top), right click
        // opens the menu.
        f.window.calls.clear();
        f.window.focused = true;
        Q_EMIT f.tray.leftMouseDown();
        // The signal returns no task to await, so the check is repeated until the handler has
        // finished.
        QTRY_COMPARE(f.window.calls, (QStringList{"hide", "skipTaskbar 1"}));
        // The fake's hide() leaves the focus as it was, so the test takes it away to make the next
        // click show the window.
        f.window.focused = false;
        Q_EMIT f.tray.leftMouseDown();
        // The log was not cleared in between, so the second click adds one entry to the first two.
        QTRY_COMPARE(f.window.calls, (QStringList{"hide", "skipTaskbar 1", "bringToFront"}));
        Q_EMIT f.tray.rightMouseDown();
        QCOMPARE(f.tray.calls.last(), QStringLiteral("popup"));
    }

    // Whether the window is on top: a hidden or minimised window is not, and the host is not asked; else
    // the host's answer counts (no Boolean is a no); only when the host cannot answer, the window's focus.
    void windowOnTop_data() {
        // Holds the words for the flags to set; "hidden focused" gives an invisible window with
        // focus.
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("onTop");
        // Focus and host would both say yes here, so the false can only come from the visibility
        // check. The minimised row works the same way.
        QTest::newRow("hidden") << "hidden focused"
                                << "true" << false << false;
        QTest::newRow("minimised") << "minimized focused"
                                   << "true" << false << false;
        QTest::newRow("host says on top, no focus") << ""
                                                    << "true" << true << true;
        QTest::newRow("host says behind, focused") << "focused"
                                                   << "false" << true << false;
        QTest::newRow("host answers nothing, focused") << "focused"
                                                       << "nothing" << true << false;
        // The reply is the string "true", not a Boolean, so it counts as no despite the focus.
        QTest::newRow("host answers a text, focused") << "focused"
                                                      << "text" << true << false;
        // This row and the next differ only in focus, and the result follows it: a failed call
        // falls back to the window.
        QTest::newRow("host fails, focused") << "focused"
                                             << "error" << true << true;
        QTest::newRow("host fails, no focus") << ""
                                              << "error" << true << false;
        QTest::newRow("host lacks the method, focused") << "focused"
                                                        << "missing" << true << true;
        QTest::newRow("no host, focused") << "focused"
                                          << "none" << false << true;
        QTest::newRow("no host, no focus") << ""
                                           << "none" << false << false;
    }
    void windowOnTop() {
        QFETCH(QString, window);
        QFETCH(QString, host);
        QFETCH(bool, asked);
        QFETCH(bool, onTop);
        Fixture f;
        f.window.visible = !window.contains(u"hidden");
        f.window.minimized = window.contains(u"minimized");
        f.window.focused = window.contains(u"focused");
        // Created even when it is not registered, so the call log can be compared in every row;
        // for "none" it must stay empty.
        const auto channel = std::make_shared<FakeHost>();
        // "nothing" matches no branch and keeps the default reply, while "none" also skips the
        // registration below.
        if (host == u"true" || host == u"false")
            channel->reply = HostReply::success(host == u"true");
        else if (host == u"text")
            channel->reply = HostReply::success(QStringLiteral("true"));
        else if (host == u"error")
            channel->reply = HostReply::failure(QStringLiteral("failed"), QStringLiteral("no window list"));
        else if (host == u"missing")
            channel->reply = HostReply::notImplemented();
        if (host != u"none") {
            PlatformServices services;
            services.hostChannel = channel;
            registerPlatformServices(services);
        }
        QCOMPARE(awaitTask(f.helper.isWindowOnTop()), onTop);
        // Compared before the click below, which needs the answer again and could add to this log.
        QCOMPARE(channel->calls, asked ? QStringList{"isAppWindowOnTop"} : QStringList());

        // A click on the icon acts on the same answer.
        Q_EMIT f.tray.leftMouseDown();
        QTRY_COMPARE(f.window.calls,
                     onTop ? QStringList({"hide", "skipTaskbar 1"}) : QStringList{"bringToFront"});
    }

    // The platform tray: the icon ships inside the app (the working folder may be anywhere), and a peer's
    // '&' is shown, not taken for a shortcut marker.
    void platformTray() {
        QTemporaryDir elsewhere;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        // Declared after the temporary folder, so it runs first and the process has left the
        // folder before it is removed. It also runs when a check fails and returns early.
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        QtTrayIcon tray;
        tray.setIcon(QString::fromLatin1(TrayHelper::iconAsset), true);
        // The size comes from the loaded image, so it shows that the relative path was found from
        // a foreign working folder.
        QCOMPARE(tray.icon().availableSizes(), QList<QSize>{QSize(36, 36)});

        tray.setContextMenu(trayMenuItems(QStringLiteral("Tom & Jerry's && Co"), false));
        QVERIFY(tray.menu());
        QStringList shown;
        // iconText() strips shortcut markers: a lone '&' vanishes and "&&" becomes '&'. The name
        // reads back unchanged only if each '&' was doubled; passed on raw, "Tom & Jerry's && Co"
        // would lose its first '&' and keep one of the other two.
        for (const QAction *action : tray.menu()->actions())
            if (!action->isSeparator())
                shown << action->iconText();
        QCOMPARE(shown, (QStringList{"Show Lumivex", "Tom & Jerry's && Co is viewing your webcam.",
                                     "End session", "Quit"}));
    }
};

// The application object has to exist before platformTray creates its icon and menu.
QTEST_MAIN(TestTray)
#include "tst_tray.moc"
