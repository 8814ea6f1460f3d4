#include "core/app_container.h"
#include "core/lifecycle.h"
#include "core/peer_text.h"
#include "core/tray/tray_helper.h"
#include "core/window/app_exit.h"
#include "i18n/app_locale.h"
#include "i18n/app_locale_settings.h"
#include "net/discovery/network_state_notifier.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/netns_pair.h"
#include "support/qml_root.h"
#include "support/test_container.h"
#include "ui/app_lifecycle_targets.h"
#include "ui/app_shell.h"
#include "ui/common/icons.h"
#include "ui/common/layout_rules.h"
#include "ui/common/snack_bars.h"
#include "ui/desktop_shell.h"
#include "ui/shell/home_page_model.h"
#include "ui/shell/navigator.h"
#include "ui/shell/qml_setup.h"
#include "webcam/session/coordinator_outgoing_slot.h"
#include "webcam/session/incoming_session_runtime.h"
#include "webcam/session/outgoing_sessions.h"
#include "webcam/session/webcam_routes.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <cmath>

#include <sched.h>

using namespace std::chrono_literals;

namespace {

struct Root : QmlRoot {
    using QmlRoot::QmlRoot;
    Navigator &navigator() const { return container->get<Navigator>(); }
    // A route that pops itself with a value when asked and can decline Escape.
    QUrl fixture() const {
        const QString path = dir.filePath(QStringLiteral("TestRoute.qml"));
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(R"(import QtQuick
import Lumivex
Rectangle {
    objectName: "testRoute"
    property int routeId: 0
    property bool popDisabled: false
    implicitWidth: 200
    implicitHeight: 100
    color: Theme.surfaceContainerHigh
    function choose(value) { Navigator.pop(value); }
}
)");
        return QUrl::fromLocalFile(path);
    }
};

// Starts a push and keeps its outcome for the test to look at.
struct PushOutcome {
    bool done = false;
    std::optional<QVariant> value;
};
QCoro::Task<> pushInto(Navigator &navigator, Navigator::RouteKind kind, QString source, PushOutcome &out,
                       Navigator::Transition transition = Navigator::Transition::Standard) {
    out.value = co_await navigator.push(kind, source, {}, transition);
    out.done = true;
}
// The same for a route the shell raises over whatever is shown.
QCoro::Task<> raiseInto(Navigator &navigator, Navigator::RouteKind kind, QString source, PushOutcome &out) {
    out.value = co_await navigator.raise(kind, source);
    out.done = true;
}

// The desktop shell's way out, which these tests never take.
struct NoExit : AppExit {
    QCoro::Task<> exitApplication(bool) override { co_return; }
};

// The app's exit targets, but the process and its event loop go on.
struct StayingTargets : AppLifecycleTargets {
    using AppLifecycleTargets::AppLifecycleTargets;
    void destroyWindow() override {}
    void endProcess(int) override {}
};

// The root view after its first frame, with the desktop shell around its window as the app makes it.
struct DesktopRoot : Root {
    std::unique_ptr<DesktopShell> desktop;
    int frames = 0;

    DesktopRoot() : Root(true, {1000, 640}) {
        if (window)
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window, [this] { ++frames; }, Qt::QueuedConnection);
    }
    bool firstFrame() {
        if (!window || !QTest::qWaitFor([this] { return frames >= 1; }, 20000))
            return false;
        desktop = std::make_unique<DesktopShell>(*container, window, std::make_shared<NoExit>());
        desktop->windowShown();
        return true;
    }
    WebcamSessionCoordinator *coordinator() const { return container->find<WebcamSessionCoordinator>(); }
    QString cardText() const {
        return find(QStringLiteral("connectionStatusText"))->property("text").toString();
    }
};

} // namespace

class TestUiShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    // ---- Layout rules ----

    void contentLayout_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("padding");
        QTest::addColumn<double>("column");
        QTest::addColumn<double>("margin");
        QTest::newRow("narrow keeps only the padding") << 300.0 << 0.0 << 300.0 << 0.0;
        QTest::newRow("exactly the column") << 540.0 << 20.0 << 500.0 << 20.0;
        QTest::newRow("wide centres the column") << 1000.0 << 20.0 << 500.0 << 250.0;
        QTest::newRow("padding wider than the view") << 30.0 << 20.0 << 0.0 << 20.0;
        QTest::newRow("unbounded") << double(INFINITY) << 20.0 << 500.0 << 20.0;
        QTest::newRow("not a number") << double(NAN) << 0.0 << 500.0 << 0.0;
    }
    void contentLayout() {
        QFETCH(double, width);
        QFETCH(double, padding);
        QFETCH(double, column);
        QFETCH(double, margin);
        const layout::ContentLayout l = layout::contentLayout(width, QMarginsF(padding, 0, padding, 0));
        QCOMPARE(l.width, column);
        QCOMPARE(l.left, margin);
        QCOMPARE(l.right, margin);
    }

    void insetsAndBottomBar() {
        // Side margins never go below minSide, and extra comes on top of them.
        const QMarginsF narrow = layout::contentInsets(layout::contentLayout(300), 4, 1, 2, 16);
        QCOMPARE(narrow, QMarginsF(20, 1, 20, 2));
        const QMarginsF wide = layout::contentInsets(layout::contentLayout(1000), 4, 0, 0, 16);
        QCOMPARE(wide, QMarginsF(254, 0, 254, 0));
        // The keyboard open: an inset of 8 whatever the padding; else at least 16.
        QCOMPARE(layout::bottomBarMetrics(28, 300, 34), (layout::BottomBarMetrics{60, 8}));
        QCOMPARE(layout::bottomBarMetrics(10, 0, 34), (layout::BottomBarMetrics{48, 34}));
        QCOMPARE(layout::bottomBarMetrics(10, 0, 0), (layout::BottomBarMetrics{48, 16}));
    }

    // The home page by window width: compact below 700 (app bar, bottom bar, pages under them), wide from
    // 700 on (side panel, pages beside it).
    void homeLayoutByWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::newRow("phone") << 360 << true;
        QTest::newRow("just below") << 699 << true;
        QTest::newRow("exactly 700") << 700 << false;
        QTest::newRow("desktop") << 1280 << false;
    }
    void homeLayoutByWidth() {
        QFETCH(int, width);
        QFETCH(bool, compact);
        Root root(true, {width, 640});
        QVERIFY(root.window);
        QQuickItem *home = root.find(QStringLiteral("homePage"));
        QVERIFY(home);
        QTRY_COMPARE(home->width(), double(width));
        QCOMPARE(home->property("compact").toBool(), compact);
        QCOMPARE(root.shown(QStringLiteral("sidePanel")), !compact);
        QCOMPARE(root.shown(QStringLiteral("appBar")), compact);
        QCOMPARE(root.shown(QStringLiteral("bottomBar")), compact);
        QQuickItem *pages = root.find(QStringLiteral("homePages"));
        QVERIFY(pages);
        if (compact) {
            QCOMPARE(pages->width(), double(width));
            QCOMPARE(pages->y(), 56.0);
            QCOMPARE(pages->height(), 640.0 - 56 - 80);
        } else {
            QCOMPARE(pages->x(), 220.0);
            QCOMPARE(pages->width(), double(width) - 220);
        }
    }

    void narrowingFallsBackToTheWebcamTab() {
        Root root(true, {1000, 640});
        auto *home = root.find(QStringLiteral("homePage"));
        QVERIFY(home);
        auto *model = home->property("model").value<HomePageModel *>();
        QVERIFY(model);
        model->selectHomeTab(4);
        QCOMPARE(model->currentTab(), 4);
        root.window->resize(600, 640);
        QTRY_COMPARE(model->currentTab(), 0);
        // In the compact layout the bottom bar offers the first three tabs only.
        QVERIFY(root.find(QStringLiteral("bottomItem2")));
        QVERIFY(!root.find(QStringLiteral("bottomItem3")));
    }

    // Only the shown tab's page is made with the home page; another tab's page is made the first time its
    // tab is shown, works at once, and stays the same page (with its state) while other tabs are up.
    void tabPagesAreMadeOnFirstUse_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("page");    // the page's root item
        QTest::addColumn<QString>("content"); // something the working page shows
        QTest::newRow("devices") << 2 << "devicesTab"
                                 << "ownDeviceAlias";
        QTest::newRow("settings") << 3 << "settingsPage"
                                  << "gridViewTile";
        QTest::newRow("about") << 4 << "versionLine"
                               << "versionLine";
    }
    void tabPagesAreMadeOnFirstUse() {
        QFETCH(int, tab);
        QFETCH(QString, page);
        QFETCH(QString, content);
        Root root(true, {1000, 640});
        auto *model = root.find(QStringLiteral("homePage"))->property("model").value<HomePageModel *>();
        QVERIFY(model);
        QVERIFY(root.shown(QStringLiteral("webcamTab")));
        QVERIFY(!root.find(page));
        model->selectHomeTab(tab);
        QTRY_VERIFY(root.shown(content));
        const QPointer<QQuickItem> made = root.find(page);
        QVERIFY(made);
        made->setProperty("visitedBefore", true);
        model->selectHomeTab(0);
        QTRY_VERIFY(!root.shown(content));
        QVERIFY(made);
        model->selectHomeTab(tab);
        QTRY_VERIFY(root.shown(content));
        QCOMPARE(root.find(page), made.data());
        QVERIFY(made->property("visitedBefore").toBool());
    }

    // The restart offer waits for the post-launch work; with no server after it, it shows.
    void restartOfferAfterStartup() {
        Root root(true, {1000, 640});
        auto *model = root.find(QStringLiteral("homePage"))->property("model").value<HomePageModel *>();
        QVERIFY(!model->showRestartServer());
        QVERIFY(!root.shown(QStringLiteral("sideRestartServer")));
        root.container->get<HomeStartupState>().markFinished();
        QVERIFY(model->showRestartServer());
        QTRY_VERIFY(root.shown(QStringLiteral("sideRestartServer")));
    }

    // In a right-to-left language the side panel moves to the right and the pages to its left.
    void rightToLeftMirrorsTheSidePanel() {
        Root root(true, {1000, 640});
        awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::ar));
        QQuickItem *home = root.find(QStringLiteral("homePage"));
        QTRY_VERIFY(home->property("rightToLeft").toBool());
        QTRY_COMPARE(root.find(QStringLiteral("sidePanel"))->x(), 1000.0 - 220);
        QCOMPARE(root.find(QStringLiteral("homePages"))->x(), 0.0);
        awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::en));
        QTRY_COMPARE(root.find(QStringLiteral("sidePanel"))->x(), 0.0);
        QCOMPARE(root.find(QStringLiteral("homePages"))->x(), 220.0);
    }

    // Dismissing the server-error sheet changes nothing: no restart, no message.
    void cancelledRestartChangesNothing() {
        Root root(true, {1000, 640});
        auto *model = root.find(QStringLiteral("homePage"))->property("model").value<HomePageModel *>();
        root.container->get<HomeStartupState>().markFinished();
        model->restartServerFlow();
        QCOMPARE(root.navigator().topSource(), QStringLiteral("common/ConfirmActionSheet.qml"));
        QCOMPARE(root.navigator().topKind(), std::optional(Navigator::RouteKind::Sheet));
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_COMPARE(root.navigator().depth(), 0);
        QCoreApplication::processEvents();
        QVERIFY(!root.container->get<SnackBarMessenger>().visible());
        QVERIFY(!root.container->get<ServerNotifier>().state().has_value());
        QVERIFY(model->showRestartServer());
    }

    void welcomeCoversHomeUntilCompleted() {
        Root fresh(false);
        QVERIFY(fresh.window);
        QVERIFY(fresh.find(QStringLiteral("homePage")));
        QTRY_VERIFY(fresh.shown(QStringLiteral("welcomeLayer")));
        Root returning(true);
        QVERIFY(!returning.shown(QStringLiteral("welcomeLayer")));
    }

    // The welcome gate and the about tab show their real pages, made without a warning of the module's QML:
    // a page that cannot be made is a fault of the build, and nothing stands in for it.
    void gatePagesLoadCleanly() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/qt/qml/Lumivex/")));
        Root root(false, {1000, 640});
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingPage")));
        auto *welcome = root.find(QStringLiteral("welcomeLayer"));
        QCOMPARE(welcome->property("status").toInt(), 1); // Loader.Ready
        QCOMPARE(welcome->property("item").value<QQuickItem *>(),
                 root.find(QStringLiteral("onboardingPage")));

        auto *model = root.find(QStringLiteral("homePage"))->property("model").value<HomePageModel *>();
        model->selectHomeTab(4);
        auto *about = root.find(QStringLiteral("aboutTab"));
        QTRY_COMPARE(about->property("status").toInt(), 1);
        QTRY_VERIFY(root.find(QStringLiteral("versionLine")));
        QVERIFY(about->property("item").value<QQuickItem *>()->isAncestorOf(
            root.find(QStringLiteral("versionLine"))));
    }

    // ---- Snack bars ----

    void snackBarDurationsAndReplacement() {
        SnackBarMessenger messenger(nullptr);
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
        messenger.setSchedulerForTesting([&](std::chrono::milliseconds after, std::function<void()> run) {
            timers.emplace_back(after, run);
        });

        messenger.showErrorSnackBar(QStringLiteral("Could not start the server"));
        QCOMPARE(timers.back().first, 10000ms);
        QVERIFY(messenger.error());
        QVERIFY(messenger.showCloseIcon());
        QCOMPARE(messenger.icon(), 0xF02A0);

        // The next one replaces it at once; the first one's time running out leaves the second alone.
        messenger.showMessage(QStringLiteral("Server restarted"));
        QCOMPARE(timers.back().first, 4000ms);
        QCOMPARE(messenger.message(), QStringLiteral("Server restarted"));
        QVERIFY(!messenger.error());
        QCOMPARE(messenger.icon(), 0xF128);
        timers.front().second();
        QVERIFY(messenger.visible());
        timers.back().second();
        QVERIFY(!messenger.visible());

        // A message with an action has no close icon, still goes after 4 s, and its action closes it.
        int pressed = 0;
        messenger.showMessage(QStringLiteral("Saved"),
                              SnackBarAction{QStringLiteral("Open"), [&] { ++pressed; }});
        QCOMPARE(timers.back().first, 4000ms);
        QVERIFY(!messenger.showCloseIcon());
        QCOMPARE(messenger.actionLabel(), QStringLiteral("Open"));
        messenger.triggerAction();
        QCOMPARE(pressed, 1);
        QVERIFY(!messenger.visible());

        messenger.showAppSnackBar(QStringLiteral("Custom"), std::nullopt, 0xF128, false,
                                  SnackBarOptions{QColor(Qt::white), QColor(Qt::black), 1500ms});
        QCOMPARE(timers.back().first, 1500ms);
        QVERIFY(messenger.hasTextColor());
        QCOMPARE(messenger.backgroundColor(), QColor(Qt::black));
    }

    // The real snack bar shows the latest message only and a peer's markup as text.
    void snackBarInTheRootView() {
        Root root;
        SnackBarMessenger &messenger = root.container->get<SnackBarMessenger>();
        messenger.showErrorSnackBar(QStringLiteral("first"));
        const QString markup = QStringLiteral("<b>Desk</b> <img src=\"http://192.0.2.1/x.png\">");
        messenger.showMessage(markup);
        QTRY_VERIFY(root.shown(QStringLiteral("snackBar")));
        auto *label = root.find(QStringLiteral("snackBarMessage"));
        QCOMPARE(label->property("text").toString(), markup);
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(root.shown(QStringLiteral("snackBarClose")));
        messenger.dismiss();
        QTRY_VERIFY(!root.shown(QStringLiteral("snackBar")));
    }

    // ---- Navigator ----

    void navigatorResults() {
        Root root;
        Navigator &navigator = root.navigator();
        const QString source = root.fixture().toString();

        // Popped with a value from QML: the awaiting caller gets it.
        PushOutcome chosen;
        auto first = pushInto(navigator, Navigator::RouteKind::Dialog, source, chosen);
        QTRY_VERIFY(root.find(QStringLiteral("testRoute")));
        QCOMPARE(navigator.depth(), 1);
        QMetaObject::invokeMethod(root.find(QStringLiteral("testRoute")), "choose",
                                  Q_ARG(QVariant, QVariant(QStringLiteral("picked"))));
        QTRY_VERIFY(chosen.done);
        QCOMPARE(chosen.value, std::optional<QVariant>(QStringLiteral("picked")));
        QCOMPARE(navigator.depth(), 0);

        // Escape closes the top route only, without a value.
        PushOutcome page;
        PushOutcome dialog;
        auto second = pushInto(navigator, Navigator::RouteKind::Page, source, page);
        auto third = pushInto(navigator, Navigator::RouteKind::Dialog, source, dialog);
        QTRY_COMPARE(root.count(QStringLiteral("testRoute")), 2);
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_VERIFY(dialog.done);
        QVERIFY(!dialog.value);
        QCOMPARE(navigator.depth(), 1);
        QVERIFY(!page.done);
        navigator.pop(QVariant(7));
        QTRY_VERIFY(page.done);
        QCOMPARE(page.value, std::optional<QVariant>(7));

        // Escape on the first page does nothing.
        QTest::keyClick(root.window, Qt::Key_Escape);
        QCOMPARE(navigator.depth(), 0);
        QVERIFY(root.shown(QStringLiteral("homePage")));
    }

    // What a page covers is hidden once the page has faded in (it would still be drawn on every frame), and
    // shown again when the page goes; a dialog or sheet covers nothing.
    void coveredContentIsHiddenUnderAPage() {
        Root root;
        Navigator &navigator = root.navigator();
        const QString source = root.fixture().toString();
        PushOutcome dialog;
        auto first = pushInto(navigator, Navigator::RouteKind::Dialog, source, dialog);
        QTRY_COMPARE(root.count(QStringLiteral("testRoute")), 1);
        QTest::qWait(400); // past the dialog's fade-in
        QVERIFY(root.shown(QStringLiteral("homePage")));
        PushOutcome page;
        auto second = pushInto(navigator, Navigator::RouteKind::Page, source, page);
        QTRY_VERIFY(!root.shown(QStringLiteral("homePage")));
        QTRY_VERIFY(!root.shown(QStringLiteral("route1")));
        QVERIFY(root.shown(QStringLiteral("route2")));
        navigator.pop(QVariant());
        QTRY_VERIFY(page.done);
        QTRY_VERIFY(root.shown(QStringLiteral("homePage")));
        QVERIFY(root.shown(QStringLiteral("route1")));
        navigator.pop(QVariant());
        QTRY_VERIFY(dialog.done);
    }

    // Where a route lies, frame by frame, as it comes in: a page without a transition of its own slides in
    // from the right edge (also in a right-to-left language); a live page rises from the bottom; dialogs,
    // sheets and pages that name a fade (pair requests) come in where they stand.
    void routeTransitions_data() {
        QTest::addColumn<Navigator::RouteKind>("kind");
        QTest::addColumn<Navigator::Transition>("transition");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<bool>("fromRight");
        QTest::addColumn<bool>("fromBottom");
        using K = Navigator::RouteKind;
        using T = Navigator::Transition;
        QTest::newRow("page") << K::Page << T::Standard << false << true << false;
        QTest::newRow("page, right-to-left") << K::Page << T::Standard << true << true << false;
        QTest::newRow("live page") << K::Page << T::FromBottom << false << false << true;
        QTest::newRow("pair request") << K::Page << T::Fade << false << false << false;
        QTest::newRow("dialog") << K::Dialog << T::Standard << false << false << false;
        QTest::newRow("sheet") << K::Sheet << T::Standard << false << false << false;
    }
    void routeTransitions() {
        QFETCH(Navigator::RouteKind, kind);
        QFETCH(Navigator::Transition, transition);
        QFETCH(bool, rightToLeft);
        QFETCH(bool, fromRight);
        QFETCH(bool, fromBottom);
        PushOutcome outcome; // before the root, whose navigator completes it when it goes
        Root root(true, {1000, 640});
        awaitTask(AppLocaleSettings::instance().setAppLocale(rightToLeft ? AppLocale::ar : AppLocale::en));
        const auto restoreLocale =
            qScopeGuard([] { awaitTask(AppLocaleSettings::instance().setAppLocale(AppLocale::en)); });
        QTRY_VERIFY(root.window->isExposed());

        QList<QPointF> frames;
        QPointer<QQuickItem> route;
        QObject::connect(root.window, &QQuickWindow::afterAnimating, root.window, [&] {
            route = root.find(QStringLiteral("route1"));
            if (route)
                frames.append(route->mapToScene(QPointF(0, 0)));
        });
        auto task = pushInto(root.navigator(), kind, root.fixture().toString(), outcome, transition);
        QTRY_VERIFY(route && route->property("settled").toBool());
        QVERIFY2(frames.size() >= 3, qPrintable(QString::number(frames.size())));
        QCOMPARE(route->mapToScene(QPointF(0, 0)), QPointF(0, 0));

        qreal maxX = 0, maxY = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            maxX = std::max(maxX, frames[i].x());
            maxY = std::max(maxY, frames[i].y());
            QVERIFY(frames[i].x() >= 0 && frames[i].x() <= root.window->width());
            QVERIFY(frames[i].y() >= 0 && frames[i].y() <= root.window->height());
            // Only ever towards its place.
            if (i > 0)
                QVERIFY(frames[i].x() <= frames[i - 1].x() && frames[i].y() <= frames[i - 1].y());
        }
        QCOMPARE(maxX > 0, fromRight);
        QCOMPARE(maxY > 0, fromBottom);
        root.navigator().pop();
        QTRY_VERIFY(outcome.done);
    }

    void routeMayDeclineEscape() {
        Root root;
        Navigator &navigator = root.navigator();
        PushOutcome outcome;
        auto task = pushInto(navigator, Navigator::RouteKind::Sheet, root.fixture().toString(), outcome);
        QTRY_VERIFY(root.find(QStringLiteral("testRoute")));
        root.find(QStringLiteral("testRoute"))->setProperty("popDisabled", true);
        QTest::keyClick(root.window, Qt::Key_Escape);
        QCoreApplication::processEvents();
        QCOMPARE(navigator.depth(), 1);
        QVERIFY(!outcome.done);
        root.find(QStringLiteral("testRoute"))->setProperty("popDisabled", false);
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.value);
    }

    // A route whose view cannot be built does not stay on the stack as an invisible barrier.
    void brokenRouteIsCancelled() {
        Root root;
        PushOutcome outcome;
        auto task = pushInto(root.navigator(), Navigator::RouteKind::Dialog,
                             QStringLiteral("nowhere/Missing.qml"), outcome);
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.value);
        QCOMPARE(root.navigator().depth(), 0);
    }

    // A page that closes itself takes the dialogs it opened (and theirs) with it, but not a route the shell
    // raised over it meanwhile, nor what that route opened: those wait for their own answer.
    void closingPageLeavesRaisedRoutes() {
        Navigator navigator(nullptr);
        PushOutcome page, pageDialog, pageDialogSheet, raised, raisedDialog, last;
        const QString source = QStringLiteral("x.qml");
        auto a = pushInto(navigator, Navigator::RouteKind::Page, source, page);
        const int pageId = navigator.data(navigator.index(0), Navigator::RouteIdRole).toInt();
        auto b = pushInto(navigator, Navigator::RouteKind::Dialog, source, pageDialog);
        auto c = pushInto(navigator, Navigator::RouteKind::Sheet, source, pageDialogSheet);
        auto d = raiseInto(navigator, Navigator::RouteKind::Page, source, raised);
        auto e = pushInto(navigator, Navigator::RouteKind::Dialog, source, raisedDialog);
        QCOMPARE(navigator.depth(), 5);

        QVERIFY(navigator.popRoute(pageId, QVariant(QStringLiteral("ended"))));
        QTRY_VERIFY(page.done && pageDialog.done && pageDialogSheet.done);
        QCOMPARE(page.value, std::optional<QVariant>(QStringLiteral("ended")));
        QVERIFY(!pageDialog.value && !pageDialogSheet.value);
        QCOMPARE(navigator.depth(), 2);
        QVERIFY(!raised.done && !raisedDialog.done);
        QCOMPARE(navigator.topKind(), std::optional(Navigator::RouteKind::Dialog));

        // The raised page still answers, and closing it takes its own dialog.
        const int raisedId = navigator.data(navigator.index(0), Navigator::RouteIdRole).toInt();
        auto f = pushInto(navigator, Navigator::RouteKind::Sheet, source, last);
        QVERIFY(navigator.closeRoute(raisedId));
        QTRY_VERIFY(raised.done && raisedDialog.done && last.done);
        QVERIFY(!raised.value);
        QCOMPARE(navigator.depth(), 0);
        QVERIFY(!navigator.closeRoute(raisedId));
    }

    // Waiters of routes still open when the navigator goes learn that they ended without a value.
    void teardownCancels() {
        auto navigator = std::make_unique<Navigator>(nullptr);
        PushOutcome outcome;
        auto task = pushInto(*navigator, Navigator::RouteKind::Page, QStringLiteral("x.qml"), outcome);
        navigator.reset();
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.value);
    }

    // ---- Icons ----

    void everyIconExistsInItsFont() {
        for (const IconTableEntry &entry : iconTable()) {
            QFont font(iconFontFamily(entry.glyph.font));
            font.setPixelSize(24);
            const QRawFont raw = QRawFont::fromFont(font);
            QVERIFY2(raw.familyName() == iconFontFamily(entry.glyph.font), qPrintable(raw.familyName()));
            QVERIFY2(raw.supportsCharacter(uint(entry.glyph.glyph)), entry.name);
        }
        QVERIFY(iconForCode(0xE16A).has_value());
        QVERIFY(!iconForCode(0x1234).has_value());
        QCOMPARE(iconForCode(0xF050E, IconFont::community)->glyph, char32_t(0xF050E));
    }

    // ---- The session coordinator ----

    // The first frame makes no session coordinator (it brings up the media engine): the connection card shows
    // the hint until the desktop makes the coordinator after the server's start, and from then on the
    // incoming session, as the tray does.
    void coordinatorComesAfterTheFirstFrame() {
        DesktopRoot root;
        QVERIFY(root.firstFrame());
        QTRY_VERIFY(root.shown(QStringLiteral("connectionStatusCard")));
        QVERIFY(!root.coordinator());
        const QString hint = root.cardText();
        QCOMPARE(hint, QStringLiteral("Select a device to view and record its webcam."));

        root.desktop->serverStarted();
        QTRY_VERIFY(root.coordinator());
        QCOMPARE(root.cardText(), hint);
        IncomingWebcamSession session;
        session.sessionId = QStringLiteral("0123456789abcdef0123456789abcdef");
        session.controller.alias = QStringLiteral("Phone");
        session.runtime = std::make_shared<IncomingSessionRuntime>();
        root.coordinator()->updateSessions({.incoming = session});
        QTRY_COMPARE(root.cardText(),
                     isolatePeerText(QStringLiteral("Phone")) + QStringLiteral(" is viewing your webcam."));
        QCOMPARE(root.desktop->tray().trayPeer(), std::optional<QString>(QStringLiteral("Phone")));
        root.coordinator()->updateSessions({.clearIncoming = true});
        QTRY_COMPARE(root.cardText(), hint);
    }

    // The app exits before the coordinator was made (also with the server's start ending meanwhile): the
    // exit's steps and the teardown make none.
    void exitBeforeTheCoordinatorExists() {
        auto root = std::make_unique<DesktopRoot>();
        QVERIFY(root->firstFrame());
        QVERIFY(!root->coordinator());
        Lifecycle &lifecycle = root->container->get<Lifecycle>();
        lifecycle.setTargets(std::make_shared<StayingTargets>(*root->container, root->window));
        root->desktop->serverStarted();
        awaitTask(lifecycle.exitApplication(false));
        QTest::qWait(0);
        QVERIFY(!root->coordinator());
        root->desktop.reset();
        QVERIFY(!root->coordinator());
        root.reset();
    }

    // The server's start with every route of the app makes no session coordinator: the session routes reach
    // it with their first request. The port is apart from the ports of the other server tests.
    void serverStartMakesNoCoordinator() {
        QTemporaryDir dir;
        const auto container = makeTestContainer(dir);
        installWebcamRoutes(*container);
        installControllerRoutes(*container);
        QVERIFY(awaitTask(container->get<ServerNotifier>().startServer(QStringLiteral("Desk"), 41399)));
        QVERIFY(!container->find<WebcamSessionCoordinator>());
        awaitTask(container->get<ServerNotifier>().stopServer(true));
    }

    // ---- Network change ----

    // This device's addresses change: the session in progress is interrupted (it goes to reconnecting)
    // before discovery restarts. Last here: it moves the process into a network namespace of its own.
    void networkChangeInterruptsTheSession() {
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "needs root to create a network namespace");
        QVERIFY(runCommand({"ip", "link", "set", "lo", "up"}));
        QVERIFY(runCommand({"ip", "link", "add", "shv0", "type", "veth", "peer", "name", "shv1"}));
        QVERIFY(runCommand({"ip", "link", "set", "shv0", "up"}));
        QVERIFY(runCommand({"ip", "link", "set", "shv1", "up"}));
        QTemporaryDir dir;
        const auto container = makeTestContainer(dir);
        AppShell shell(*container);
        NetworkStateNotifier &network = container->get<NetworkStateNotifier>();
        network.refreshNetworkState();
        QVERIFY(network.state().localIps.isEmpty());

        WebcamSessionCoordinator &coordinator = container->get<WebcamSessionCoordinator>();
        container->get<OutgoingSessions>();
        OutgoingWebcamSession session;
        session.sessionId = QStringLiteral("0123456789abcdef0123456789abcdef");
        session.device.ip = QStringLiteral("10.231.8.9");
        session.device.port = 1;
        session.remoteState.sessionId = session.sessionId;
        session.remoteState.phase = WebcamSessionPhase::previewing;
        session.phase = WebcamSessionPhase::previewing;
        session.connected = true;
        session.starting = false;
        session.runtime = std::make_shared<OutgoingSessionRuntime>();
        coordinator.updateSessions({.outgoing = session});

        QVERIFY(runCommand({"ip", "addr", "add", "10.231.8.2/24", "dev", "shv0"}));
        QTRY_COMPARE_WITH_TIMEOUT(network.state().localIps, QStringList{QStringLiteral("10.231.8.2")}, 20000);
        QVERIFY(coordinator.state().outgoing);
        QCOMPARE(coordinator.state().outgoing->phase, WebcamSessionPhase::reconnecting);
        QVERIFY(!coordinator.state().outgoing->connected);
    }
};

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestUiShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_shell.moc"
