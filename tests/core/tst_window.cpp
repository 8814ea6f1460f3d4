/*
 * Exercises saved window geometry, the close button and the Qt window layer, using row tables for
 * the decisions and signal waits for the timed parts. Cases about the watcher build a Watched, in
 * which a WindowWatcher listens to a fake window that records the calls made on it, while the
 * settings and the preferences file are real and live in a temporary directory. Such a case moves
 * the window or calls onWindowClose(), then compares the recorded calls, the exit requests and the
 * text read back from disk. The last two cases put a QtWindowManager on a real QWindow, so they
 * need a display that can show windows.
 */
#include "core/completer.h"
#include "core/persistence_service.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/theme/platform_brightness.h"
#include "core/window/app_exit.h"
#include "core/window/window_geometry_service.h"
#include "core/window/window_manager.h"
#include "core/window/window_watcher.h"
#include "platform/qt_window_manager.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using Displays = QList<DisplayArea>;
using Entries = QList<std::pair<QString, PreferenceStore::Value>>;
// QtTest columns hold their values by meta type. The macro takes a single argument, so the comma
// inside the pair type would split it if Entries were written out here.
Q_DECLARE_METATYPE(Displays)
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(std::optional<QPointF>)

namespace {

// Left out, the available area is a null rectangle. The "small visible area" row passes one to cap
// the window height at 600 on a display that is 720 high.
DisplayArea screen(qreal x, qreal y, qreal w, qreal h, bool primary = false, QRectF available = {}) {
    return DisplayArea{QRectF(x, y, w, h), available, primary};
}

// The window manager as the tests drive it: injected displays, recorded calls, failures on demand.
class FakeWindowManager : public WindowManager {
public:
    // With this one display a corner is on screen from (0, 0) up to, but not including, x 1920 and
    // y 1080.
    Displays screens{screen(0, 0, 1920, 1080, true)};
    QPointF pos{10, 10};
    // Cases that only move the window find this size in the saved record, as 820.0 and 680.0.
    QSizeF sz{820, 680};
    QStringList calls;
    bool failHide = false;

    void setMinimumSize(QSizeF size) override {
        calls << QStringLiteral("min %1x%2").arg(size.width()).arg(size.height());
    }
    // Within one call the size is recorded before the position, so the expected lists read "size"
    // and then "move". An empty optional leaves the old value alone and records nothing.
    void setBounds(std::optional<QPointF> position, std::optional<QSizeF> size) override {
        if (size) {
            sz = *size;
            calls << QStringLiteral("size %1x%2").arg(size->width()).arg(size->height());
        }
        if (position) {
            pos = *position;
            calls << QStringLiteral("move %1,%2").arg(position->x()).arg(position->y());
        }
    }
    QPointF position() const override { return pos; }
    QSizeF size() const override { return sz; }
    void center() override { calls << QStringLiteral("center"); }
    // Throws before recording, so a refused hide leaves no trace in calls. A row with failHide
    // therefore sees only what was done instead, or an empty list.
    void hide() override {
        if (failHide)
            throw StateError(QStringLiteral("cannot hide"));
        calls << QStringLiteral("hide");
    }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void bringToFront() override { calls << QStringLiteral("bringToFront"); }
    // These three answers are fixed: hide() and minimize() do not change them. A case has to judge
    // by the recorded calls and not by the window's state.
    bool isVisible() const override { return true; }
    bool isMinimized() const override { return false; }
    bool isFocused() const override { return true; }
    // arg() formats the bool as a number, so true is recorded as "skipTaskbar 1".
    void setSkipTaskbar(bool skip) override { calls << QStringLiteral("skipTaskbar %1").arg(skip); }
    void setPreventClose(bool prevent) override { calls << QStringLiteral("preventClose %1").arg(prevent); }
    void setBrightness(Brightness b) override {
        calls << (b == Brightness::dark ? QStringLiteral("brightness dark")
                                        : QStringLiteral("brightness light"));
    }
    Displays displays() const override { return screens; }

    // Sets pos before emitting, so a slot that asks position() already gets the new corner.
    // Nothing goes into calls, which keeps a simulated move out of the lists that closeRequest
    // compares.
    void moveTo(QPointF p) {
        pos = p;
        Q_EMIT moved();
    }
};

class RecordingExit : public AppExit {
public:
    // One entry for each request: true if the window was already hidden when the exit was asked
    // for, false if it was still showing.
    QList<bool> calls;
    bool fail = false;
    QCoro::Task<> exitApplication(bool windowAlreadyHidden) override {
        // Recorded ahead of the throw, so a refused exit still counts as a request.
        calls << windowAlreadyHidden;
        if (fail)
            throw StateError(QStringLiteral("exit refused"));
        co_return;
    }
};

// The directory is declared first, so it exists before the store is opened in it and is removed
// only after this struct has let go of persistence.
struct Env {
    QTemporaryDir dir;
    std::shared_ptr<PersistenceService> persistence;
    Env() {
        auto store = PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json")));
        persistence = std::make_shared<PersistenceService>(store, dir.filePath(QStringLiteral("Records")),
                                                           dir.filePath(QStringLiteral("capture-temp")));
    }
    // What a later start reads back from the file.
    std::optional<QString> storedOnDisk() const {
        // Opens a second store on the same file, so the answer comes from what was written and not
        // from values that persistence holds in memory. The optional is empty while the key has
        // not been saved.
        return PreferenceStore::open(dir.filePath(QStringLiteral("prefs.json")))
            ->getString(QStringLiteral("window_dimensions"));
    }
};

// A watcher over a fake window, with the real settings, store and exit interface.
struct Watched {
    // The declaration order carries the lifetimes. env comes first because geometry and settings
    // are built on its persistence; watcher comes last so that it is destroyed before the window
    // and services it works with.
    Env env;
    FakeWindowManager window;
    WindowGeometryService geometry{*env.persistence};
    SettingsNotifier settings{*env.persistence};
    // A connection object made from a name under which nothing was connected is a disconnected
    // one, so no session bus is needed here.
    PlatformBrightness brightness{QDBusConnection(QStringLiteral("none"))};
    std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
    bool tray = true;
    std::unique_ptr<WindowWatcher> watcher;

    Watched() {
        // The lambda reads the tray field when it is called, so closeRequest can change it after
        // the watcher has been built.
        watcher = std::make_unique<WindowWatcher>(WindowWatcher::Services{
            window, geometry, settings, brightness, exit, [this] { return tray; }, {}});
    }
};

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs init() and cleanup() around each data row, not just each function. The platform
    // override is global, so a row that picks another platform must not leave it behind for the
    // next.
    void init() { setCurrentPlatformForTesting(Platform::MacOS); }
    void cleanup() { resetCurrentPlatformForTesting(); }

    // Each display counts with its own position: a corner on a display above, left of or beside the
    // primary one is on screen; one in a gap between displays or past the right and bottom edges is not.
    void onAnyDisplay_data() {
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<std::optional<QPointF>>("position");
        QTest::addColumn<bool>("on");
        const Displays one{screen(0, 0, 1920, 1080, true)};
        const Displays sideBySide{screen(0, 0, 1920, 1080, true), screen(1920, 0, 1280, 1024)};
        // The left display covers y 0 to 1024 and the upper one x 0 to 1920. That leaves the
        // corner region where both coordinates are negative uncovered, and (-50, -300) falls into
        // it.
        const Displays leftAndAbove{screen(0, 0, 1920, 1080, true), screen(-1280, 0, 1280, 1024),
                                    screen(0, -1200, 1920, 1200)};
        // The second display covers x 1920 to 3000 and y 0 to 1920. So (2000, 1800) is on it,
        // while (100, 1500) has only the primary above it, which ends at 1080.
        const Displays tallBeside{screen(0, 0, 1920, 1080, true), screen(1920, 0, 1080, 1920)};
        QTest::newRow("none stored") << one << std::optional<QPointF>() << false;
        QTest::newRow("origin") << one << std::optional<QPointF>(QPointF(0, 0)) << true;
        QTest::newRow("last pixel") << one << std::optional<QPointF>(QPointF(1919, 1079)) << true;
        // The far edges are exclusive: x 1919 is the last column inside, and 1920 belongs to
        // whatever display comes next, of which there is none here.
        QTest::newRow("right edge") << one << std::optional<QPointF>(QPointF(1920, 10)) << false;
        QTest::newRow("bottom edge") << one << std::optional<QPointF>(QPointF(10, 1080)) << false;
        QTest::newRow("negative x, one display") << one << std::optional<QPointF>(QPointF(-50, 80)) << false;
        QTest::newRow("second display") << sideBySide << std::optional<QPointF>(QPointF(2000, 500)) << true;
        // y 1050 would fit the primary's height of 1080 but not the second display's 1024. Each x
        // range has to be paired with the height of its own display.
        QTest::newRow("below the shorter second display")
            << sideBySide << std::optional<QPointF>(QPointF(2000, 1050)) << false;
        QTest::newRow("display on the left")
            << leftAndAbove << std::optional<QPointF>(QPointF(-50, 80)) << true;
        QTest::newRow("display above") << leftAndAbove << std::optional<QPointF>(QPointF(100, -300)) << true;
        QTest::newRow("gap above the left display")
            << leftAndAbove << std::optional<QPointF>(QPointF(-50, -300)) << false;
        // Adding heights up would count (100, 2500) as on screen: no display is there.
        QTest::newRow("below the primary, beside a tall one")
            << tallBeside << std::optional<QPointF>(QPointF(100, 1500)) << false;
        QTest::newRow("on the tall display low down")
            << tallBeside << std::optional<QPointF>(QPointF(2000, 1800)) << true;
        QTest::newRow("no displays") << Displays{} << std::optional<QPointF>(QPointF(0, 0)) << false;
    }
    void onAnyDisplay() {
        QFETCH(Displays, displays);
        QFETCH(std::optional<QPointF>, position);
        QFETCH(bool, on);
        QCOMPARE(WindowGeometryService::isOnAnyDisplay(position, displays), on);
    }

    // What start-up does with the stored values and the displays it finds.
    void restore_data() {
        // calls is the complete list in order, so an extra or a swapped call fails the row as
        // well.
        QTest::addColumn<Entries>("stored");
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<QStringList>("calls");
        using V = PreferenceStore::Value;
        auto text = [](const char *s) { return V(QString::fromLatin1(s)); };
        const Displays fullHd{screen(0, 0, 1920, 1080, true)};
        // Each row expects the minimum size first, before any size or position is set.
        const QString min = QStringLiteral("min 400x500");
        QTest::newRow("first start") << Entries{} << fullHd
                                     << QStringList{min, QStringLiteral("size 820x680"),
                                                    QStringLiteral("center")};
        // The available area limits the size, not the whole display: the height of 680 is cut to
        // 600, while the width of 820 fits into 1280 and stays.
        QTest::newRow("small visible area")
            << Entries{} << Displays{screen(0, 0, 1280, 720, true, QRectF(0, 0, 1280, 600))}
            << QStringList{min, QStringLiteral("size 820x600"), QStringLiteral("center")};
        // The default is larger than this display, and the display is smaller than the minimum.
        // The minimum wins, so the window gets 400x500 although only 300x400 is there.
        QTest::newRow("tiny display")
            << Entries{} << Displays{screen(0, 0, 300, 400, true)}
            << QStringList{min, QStringLiteral("size 400x500"), QStringLiteral("center")};
        QTest::newRow("stored")
            << Entries{{QStringLiteral("window_dimensions"),
                        text(R"({"x": 100.0, "y": 80.0, "width": 1000.0, "height": 700.0})")}}
            << fullHd << QStringList{min, QStringLiteral("size 1000x700"), QStringLiteral("move 100,80")};
        // x -50 lies left of the only display, so the whole record is dropped. The stored 1000x700
        // is not kept either: the default size is centred.
        QTest::newRow("stored off screen")
            << Entries{{QStringLiteral("window_dimensions"),
                        text(R"({"x": -50.0, "y": 80.0, "width": 1000.0, "height": 700.0})")}}
            << fullHd << QStringList{min, QStringLiteral("size 820x680"), QStringLiteral("center")};
        // A negative x is fine when a display is there: -1000 lies between -1280 and 0.
        QTest::newRow("stored on the display left of the primary")
            << Entries{{QStringLiteral("window_dimensions"),
                        text(R"({"x": -1000.0, "y": 80.0, "width": 900.0, "height": 700.0})")}}
            << Displays{screen(0, 0, 1920, 1080, true), screen(-1280, 0, 1280, 1024)}
            << QStringList{min, QStringLiteral("size 900x700"), QStringLiteral("move -1000,80")};
        const Entries legacy{{QStringLiteral("window_pos_x"), V(200.0)},
                             {QStringLiteral("window_pos_y"), V(100.0)},
                             {QStringLiteral("window_width"), V(900.0)},
                             {QStringLiteral("window_height"), V(600.0)}};
        // Four ways for the record to be unusable: no JSON, an array, a missing height, and text
        // where a number belongs. Each one falls back to the separate legacy keys, not to the
        // default size.
        for (const char *corrupt : {"not json", "[1, 2]", R"({"x": 1.0, "y": 2.0, "width": 3.0})",
                                    R"({"x": "1", "y": 2.0, "width": 3.0, "height": 4.0})"}) {
            Entries entries = legacy;
            entries.append({QStringLiteral("window_dimensions"), text(corrupt)});
            QTest::addRow("legacy after %s", corrupt)
                << entries << fullHd
                << QStringList{min, QStringLiteral("size 900x600"), QStringLiteral("move 200,100")};
        }
        // Without the two position keys the legacy size is not used on its own, so 900x600 gives
        // way to the centred default.
        QTest::newRow("legacy size only")
            << Entries{{QStringLiteral("window_width"), V(900.0)},
                       {QStringLiteral("window_height"), V(600.0)}}
            << fullHd << QStringList{min, QStringLiteral("size 820x680"), QStringLiteral("center")};
        QTest::newRow("integers are numbers too")
            << Entries{{QStringLiteral("window_dimensions"),
                        text(R"({"x": 5, "y": 6, "width": 700, "height": 650})")}}
            << fullHd << QStringList{min, QStringLiteral("size 700x650"), QStringLiteral("move 5,6")};
    }
    void restore() {
        QFETCH(Entries, stored);
        QFETCH(Displays, displays);
        QFETCH(QStringList, calls);
        Env env;
        // Written straight into the preference store, so that corrupt and legacy values reach the
        // service exactly as the row gives them.
        for (const auto &[key, value] : stored)
            env.persistence->preferences().set(key, value);
        FakeWindowManager window;
        window.screens = displays;
        WindowGeometryService(*env.persistence).restoreWindowGeometry(window);
        QCOMPARE(window.calls, calls);
    }

    // Moves restart the 300 ms wait; one write follows the last one, as real numbers in the key's order.
    void debouncedSave() {
        Watched w;
        QVERIFY(!w.watcher->savePending());
        // Attached before the first move, so that a write made too early would be counted.
        QSignalSpy saved(w.watcher.get(), &WindowWatcher::geometrySaved);
        w.window.moveTo(QPointF(100, 80));
        w.window.moveTo(QPointF(110, 90));
        w.window.moveTo(QPointF(120, 95));
        QVERIFY(w.watcher->savePending());
        // The event loop has not run since the first move, so a timed write cannot have happened
        // yet, however slow the machine is.
        QCOMPARE(saved.count(), 0);
        QVERIFY(!w.env.storedOnDisk());
        // The 20 seconds are only an upper limit for slow machines; wait() returns at the first
        // signal.
        QVERIFY(saved.wait(20000));
        QCOMPARE(saved.count(), 1);
        // Only the last of the three corners is stored, with the size the fake has had all along.
        // Comparing the raw text also pins the ".0" on whole numbers.
        QCOMPARE(*w.env.storedOnDisk(),
                 QStringLiteral(R"({"x":120.0,"y":95.0,"width":820.0,"height":680.0})"));
        QVERIFY(!w.watcher->savePending());

        // A move that leaves the corner off every display keeps what was stored.
        w.window.moveTo(QPointF(-400, 95));
        // This move starts the wait as well. The pending flag has to drop while the signal count
        // stays at 1, which shows that the wait ended without a write.
        QTRY_VERIFY_WITH_TIMEOUT(!w.watcher->savePending(), 20000);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(*w.env.storedOnDisk(),
                 QStringLiteral(R"({"x":120.0,"y":95.0,"width":820.0,"height":680.0})"));
    }

    // The close button, by setting, tray and platform.
    void closeRequest_data() {
        // calls lists what the window was asked to do, and exits the flags handed to the exit. An
        // empty exits list means that the app goes on running.
        QTest::addColumn<bool>("closeToTray");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<bool>("failHide");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<bool>>("exits");
        QTest::newRow("to tray on macOS") << true << true << Platform::MacOS << false
                                          << QStringList{"hide", "skipTaskbar 1"} << QList<bool>{};
        QTest::newRow("to tray on Windows")
            << true << true << Platform::Windows << false << QStringList{"hide"} << QList<bool>{};
        // The hide throws before it is recorded, so only the fallback appears. The taskbar entry
        // stays too: a minimised window is reached through it.
        QTest::newRow("to tray, hide fails")
            << true << true << Platform::MacOS << true << QStringList{"minimize"} << QList<bool>{};
        // Without a tray icon there would be nothing to bring a hidden window back with, so it is
        // minimised.
        QTest::newRow("to tray without a tray")
            << true << false << Platform::MacOS << false << QStringList{"minimize"} << QList<bool>{};
        QTest::newRow("exit") << false << true << Platform::MacOS << false << QStringList{"hide"}
                              << QList<bool>{true};
        QTest::newRow("exit without a tray")
            << false << false << Platform::MacOS << false << QStringList{"hide"} << QList<bool>{true};
        // A failed hide does not stop the exit. It only turns the flag to false, as the window is
        // still showing.
        QTest::newRow("exit, hide fails")
            << false << true << Platform::MacOS << true << QStringList{} << QList<bool>{false};
        QTest::newRow("not on mobile")
            << false << true << Platform::Android << false << QStringList{} << QList<bool>{};
    }
    void closeRequest() {
        QFETCH(bool, closeToTray);
        QFETCH(bool, tray);
        QFETCH(Platform, platform);
        QFETCH(bool, failHide);
        QFETCH(QStringList, calls);
        QFETCH(QList<bool>, exits);
        // Set before Watched is built, so that the watcher sees the row's platform from its
        // constructor on.
        setCurrentPlatformForTesting(platform);
        Watched w;
        awaitTask(w.settings.setCloseToTray(closeToTray));
        w.tray = tray;
        w.window.failHide = failHide;
        // Leaves a save waiting, so that the close has one to replace. (300, 200) differs from the
        // fake's starting corner and can be recognised in the file.
        w.window.moveTo(QPointF(300, 200));
        QVERIFY(w.watcher->savePending());

        awaitTask(w.watcher->onWindowClose());
        QCOMPARE(w.window.calls, calls);
        QCOMPARE(w.exit->calls, exits);
        // closing() may stay true only where an exit was asked for. After a hide or minimise it
        // must be false again, or the next press of the close button would be ignored.
        QVERIFY(!w.watcher->closing() || !exits.isEmpty());
        if (platform != Platform::Android) {
            // The pending save was replaced by the one the close makes at once.
            QVERIFY(!w.watcher->savePending());
            QCOMPARE(*w.env.storedOnDisk(),
                     QStringLiteral(R"({"x":300.0,"y":200.0,"width":820.0,"height":680.0})"));
        }
    }

    // While a close runs, a second request and further moves do nothing; a failed exit ends the close.
    void closeRunsOnce() {
        // Holds the first close open until the case completes release, and only then fails.
        class PendingExit : public AppExit {
        public:
            int calls = 0;
            Completer<> release;
            QCoro::Task<> exitApplication(bool) override {
                ++calls;
                co_await release;
                throw StateError(QStringLiteral("exit refused"));
            }
        };
        Watched w;
        auto exit = std::make_shared<PendingExit>();
        // Replaces the watcher that Watched made, because the exit is handed over at construction.
        // The assignment destroys the old one, so just one watcher follows the fake window.
        w.watcher = std::make_unique<WindowWatcher>(WindowWatcher::Services{
            w.window, w.geometry, w.settings, w.brightness, exit, [] { return true; }, {}});
        // With close to tray off, the close takes the path that ends in exitApplication().
        awaitTask(w.settings.setCloseToTray(false));
        LogCapture logs;

        // A QCoro task starts running at once, so the close is already under way when the call
        // returns. Awaiting it here would block, since release is completed only further down.
        auto first = w.watcher->onWindowClose();
        QVERIFY(w.watcher->closing());
        // The second request has to finish by itself while the first is still held, and without
        // reaching the exit: the count below stays at 1.
        awaitTask(w.watcher->onWindowClose());
        w.window.moveTo(QPointF(50, 50));
        QVERIFY(!w.watcher->savePending());
        QCOMPARE(exit->calls, 1);

        exit->release.complete();
        // The refusal is expected to end as one logged warning with closing() back at false. After
        // that, moves must lead to saves again, which the last two lines check.
        awaitTask(std::move(first));
        QVERIFY(!w.watcher->closing());
        QCOMPARE(logs.messages(QStringLiteral("WindowWatcher"), LogLevel::Warning),
                 QStringList{QStringLiteral("Failed to close window")});
        w.window.moveTo(QPointF(60, 60));
        QVERIFY(w.watcher->savePending());
    }

    // The Qt layer on a real window: moves reach the watcher and the store, and the close button only
    // reports once prevent-close is on.
    void qtWindow() {
        Watched w;
        QWindow window;
        window.resize(640, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QtWindowManager manager(&window);
        // A second watcher, on the real window. The one inside w stays on the fake window, which
        // is not moved here, so it does not write to the store they share.
        WindowWatcher watcher(WindowWatcher::Services{
            manager, w.geometry, w.settings, w.brightness, w.exit, [] { return true; }, {}});
        QSignalSpy saved(&watcher, &WindowWatcher::geometrySaved);
        manager.setBounds(QPointF(120, 90), QSizeF(700, 600));
        // Position and size change in one call, and this is expected to end in a single save.
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 20000);
        // The corner is read back because a window manager may place the window elsewhere than
        // asked. It is in whole pixels, so a 120 is printed without a fraction and the ".0" in the
        // pattern completes it.
        const QPointF corner = window.framePosition();
        QCOMPARE(*w.env.storedOnDisk(), QStringLiteral(R"({"x":%1.0,"y":%2.0,"width":700.0,"height":600.0})")
                                            .arg(corner.x())
                                            .arg(corner.y()));

        QSignalSpy closeRequested(&manager, &WindowManager::closeRequested);
        watcher.setPreventCloseOnStart();
        // close() returns false when the close event was not accepted. The request must come out
        // as one closeRequested signal instead.
        QVERIFY(!window.close());
        QCOMPARE(closeRequested.count(), 1);
        // Close to tray is on by default: the window hides and the app runs on.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
        QVERIFY(w.exit->calls.isEmpty());
        QCOMPARE(manager.displays().size(), QGuiApplication::screens().size());
    }

    // Leaving fullscreen gives back the window's state from before, whether the app or the desktop
    // entered it: a maximised window stays maximised. Each change is reported once.
    void fullScreenRestoresTheWindowState_data() {
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("byDesktop");
        QTest::newRow("normal") << false << false;
        QTest::newRow("maximised") << true << false;
        QTest::newRow("maximised, the desktop's fullscreen") << true << true;
    }
    void fullScreenRestoresTheWindowState() {
        QFETCH(bool, maximized);
        QFETCH(bool, byDesktop);
        QWindow window;
        window.resize(640, 520);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QtWindowManager manager(&window);
        QSignalSpy changes(&manager, &WindowManager::fullScreenChanged);
        if (maximized)
            window.showMaximized();
        // The platform may apply the state later. Going to fullscreen before it has arrived would
        // leave the wrong state to return to.
        QTRY_COMPARE(window.windowStates(), maximized ? Qt::WindowMaximized : Qt::WindowNoState);
        // showFullScreen() goes past the manager, which then has to learn of the change, and of
        // the state before it, from the window itself.
        if (byDesktop)
            window.showFullScreen();
        else
            manager.setFullScreen(true);
        QTRY_VERIFY(manager.isFullScreen());
        manager.setFullScreen(false);
        QTRY_VERIFY(!manager.isFullScreen());
        // An exact comparison: the fullscreen flag must be gone, and the maximised flag must be
        // there only if it was before.
        QCOMPARE(window.windowStates(), maximized ? Qt::WindowMaximized : Qt::WindowNoState);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
