// The keyboard's way through each page, by real Tab presses through the X server: the order of the stops,
// that each stop shows its focus, and that a stop outside its scrolled view is brought into it.
#include "core/platform.h"
#include "core/platform_services.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "records/records_notifier.h"
#include "support/await_task.h"
#include "support/private_display.h"
#include "support/probe_channel.h"
#include "support/qml_test_root.h"
#include "support/x_input.h"
#include "ui/common/icons.h"
#include "ui/live/local_webcam_page_model.h"
#include "ui/webcam/webcam_pages.h"
#include "webcam/session/webcam_session_coordinator.h"

#include <QApplication>
#include <QTest>
#include <functional>

namespace {

void walk(QQuickItem *item, const std::function<void(QQuickItem *)> &visit) {
    visit(item);
    for (QQuickItem *child : item->childItems())
        walk(child, visit);
}

// Names shared by every instance of a part: the stop is told by its owner's name too.
const QStringList sharedNames{QStringLiteral("deviceTileButton"), QStringLiteral("stripItemTap"),
                              QStringLiteral("tileSwitch"), QStringLiteral("unpairButton")};

// The focused item's own name or its nearest named ancestor's, "owner/part" for a shared part.
QString stopName(QQuickItem *item) {
    QString name;
    for (QQuickItem *up = item; up; up = up->parentItem()) {
        if (up->objectName().isEmpty())
            continue;
        if (name.isEmpty()) {
            name = up->objectName();
            if (!sharedNames.contains(name))
                return name;
        } else {
            return up->objectName() + QLatin1Char('/') + name;
        }
    }
    return name.isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : name;
}

// The focus overlay drawn on the stop: ours, or the style's own state layer.
bool showsFocus(QQuickItem *stop) {
    bool shown = false;
    walk(stop, [&](QQuickItem *item) {
        if (!item->isVisible() || item->opacity() <= 0)
            return;
        if (item->objectName() == QLatin1String("focusOverlay") &&
            item->property("control").value<QObject *>() == stop)
            shown = true;
        if (item->inherits("QQuickMaterialRipple") && item->property("active").toBool())
            shown = true;
    });
    return shown;
}

// Whole inside every scrolled view around it.
bool inView(QQuickItem *stop) {
    for (QQuickItem *up = stop->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        const QRectF r = stop->mapRectToItem(up, QRectF(0, 0, stop->width(), stop->height()));
        if (r.top() < -0.5 || r.bottom() > up->height() + 0.5 || r.left() < -0.5 ||
            r.right() > up->width() + 0.5)
            return false;
    }
    return true;
}

} // namespace

class TestKeyboardFocus : public QObject {
    Q_OBJECT

    std::unique_ptr<QmlTestRoot> root_;

    QQuickWindow *window() const { return root_->window; }

    void openRoot(QSize size) {
        root_ = std::make_unique<QmlTestRoot>(true, size);
        QVERIFY(root_->window);
        QVERIFY(x_input::focus(window()));
        // The pointer rests off the controls, so that no hover layer stands in for the focus.
        QVERIFY(x_input::move(window(), QPointF(110, size.height() - 10)));
    }

    // One Tab (or Shift+Tab): the stop it reached, once it shows its focus in view.
    QQuickItem *tab(bool back = false) {
        QQuickItem *before = window()->activeFocusItem();
        if (!x_input::key(back ? QStringLiteral("shift+Tab") : QStringLiteral("Tab")))
            return nullptr;
        if (!QTest::qWaitFor([&] { return window()->activeFocusItem() != before; }, 5000))
            return nullptr;
        QQuickItem *stop = window()->activeFocusItem();
        (void)QTest::qWaitFor([stop] { return showsFocus(stop) && inView(stop); }, 2000);
        return stop;
    }

    // Tabs (or Shift+Tabs) until the stop named `last`; every stop on the way must show its focus, in view.
    QStringList tabUntil(const QString &last, bool back = false, int most = 40) {
        QStringList names;
        for (int i = 0; i < most; ++i) {
            QQuickItem *stop = tab(back);
            if (!stop)
                return names << QStringLiteral("(no move)");
            const QString name = stopName(stop);
            names << name;
            if (!showsFocus(stop))
                names << QStringLiteral("(no focus shown)");
            if (!inView(stop))
                names << QStringLiteral("(out of view)");
            if (name == last)
                break;
        }
        return names;
    }

    // Tabs from wherever the focus is to the stop named `name`.
    bool tabTo(const QString &name) {
        for (int i = 0; i < 60; ++i) {
            QQuickItem *stop = tab();
            if (!stop)
                return false;
            if (stopName(stop) == name)
                return true;
        }
        return false;
    }

    static QStringList sideEntries() {
        return {QStringLiteral("sideEntry0"), QStringLiteral("sideEntry1"), QStringLiteral("sideEntry2"),
                QStringLiteral("sideEntry3"), QStringLiteral("sideEntry4")};
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(loadIconFonts());
        registerPlatformServices({std::make_shared<ProbeChannel>(), nullptr, nullptr});
        setCurrentPlatformForTesting(Platform::MacOS);
        if (!x_input::available())
            QSKIP("needs the test's own X server and xdotool");
    }
    void cleanup() {
        if (root_ && root_->container->get<WebcamSessionCoordinator>().local())
            awaitTask(root_->container->get<WebcamSessionCoordinator>().endLocalSession(),
                      std::chrono::seconds(60));
        root_.reset();
        qunsetenv("LUMIVEX_SYNTHETIC_CAMERAS");
    }

    // The side navigation, then the webcam tab's tiles (this computer's opens its page by Space), then the
    // floating button.
    void homeAndWebcamTab() {
        openRoot({960, 640});
        NearbyDevicesNotifier &nearby = root_->container->get<NearbyDevicesNotifier>();
        nearby.upsertDevice(Device{.ip = QStringLiteral("10.0.0.1"),
                                   .port = 41291,
                                   .fingerprint = QString(40, QLatin1Char('a')),
                                   .alias = QStringLiteral("Peer a"),
                                   .deviceModel = std::nullopt,
                                   .deviceType = DeviceType::mac});
        QList<Device> opened;
        root_->container->get<WebcamPages>().setLocalWebcamPage([&opened](Device own) -> QCoro::Task<> {
            opened.append(own);
            co_return;
        });
        QTRY_VERIFY(root_->shown(QStringLiteral("deviceTile-") + QString(40, QLatin1Char('a'))));

        const QStringList stops = tabUntil(QStringLiteral("floatingButton"));
        const QStringList expected =
            sideEntries() + QStringList{QStringLiteral("scanButton"),
                                        QStringLiteral("deviceTypeFilter"),
                                        QStringLiteral("deviceTile-") + QString(40, QLatin1Char('a')) +
                                            QStringLiteral("/deviceTileButton"),
                                        QStringLiteral("thisDeviceTile/deviceTileButton"),
                                        QStringLiteral("showMoreToggle"),
                                        QStringLiteral("floatingButton")};
        QCOMPARE(stops, expected);
        // Back to this computer's tile; Space opens its page.
        QVERIFY(tab(true));
        QCOMPARE(stopName(tab(true)), QStringLiteral("thisDeviceTile/deviceTileButton"));
        QVERIFY(x_input::key(QStringLiteral("space")));
        QTRY_COMPARE(opened.size(), 1);
    }

    // The devices tab: the pencil, each paired device's row and its unpair button, then "+".
    void devicesTab() {
        openRoot({960, 640});
        FavoriteDevicesNotifier &favorites = root_->container->get<FavoriteDevicesNotifier>();
        for (const QChar c : {QLatin1Char('a'), QLatin1Char('b')})
            awaitTask(favorites.addOrReplaceFavorite(FavoriteDevice{.id = QStringLiteral("id-") + c,
                                                                    .fingerprint = QString(40, c),
                                                                    .ip = QStringLiteral("10.9.9.9"),
                                                                    .port = 41291,
                                                                    .alias = QStringLiteral("Paired ") + c,
                                                                    .deviceType = DeviceType::mac,
                                                                    .pairId = QStringLiteral("pair-") + c}));
        QVERIFY(tabTo(QStringLiteral("sideEntry2")));
        QVERIFY(x_input::key(QStringLiteral("space")));
        QTRY_VERIFY(root_->shown(QStringLiteral("pairedDevice_1")));

        QCOMPARE(
            tabUntil(QStringLiteral("floatingButton")),
            (QStringList{QStringLiteral("sideEntry3"), QStringLiteral("sideEntry4"),
                         QStringLiteral("editOwnNameButton"), QStringLiteral("pairedDevice_0"),
                         QStringLiteral("pairedDevice_0/unpairButton"), QStringLiteral("pairedDevice_1"),
                         QStringLiteral("pairedDevice_1/unpairButton"), QStringLiteral("floatingButton")}));
    }

    // The settings in a window too low for them: every row that opens something is a stop, each switch
    // is one, and each is scrolled into view on the way down and on the way back up.
    void settingsPage() {
        openRoot({960, 480});
        QVERIFY(tabTo(QStringLiteral("sideEntry3")));
        QVERIFY(x_input::key(QStringLiteral("space")));
        QTRY_VERIFY(root_->shown(QStringLiteral("settingsScroller")));

        const QString sw = QStringLiteral("/tileSwitch");
        const QStringList rows{QStringLiteral("preferredWebcamTile"),
                               QStringLiteral("highQualityTile") + sw,
                               QStringLiteral("limitPreviewTo720pTile") + sw,
                               QStringLiteral("previewMirrorTile") + sw,
                               QStringLiteral("fullScreenTile") + sw,
                               QStringLiteral("gridViewTile") + sw,
                               QStringLiteral("filePreviewsTile") + sw,
                               QStringLiteral("keepLocalCopiesTile") + sw,
                               QStringLiteral("deviceNameTile"),
                               QStringLiteral("portAndDiscoveryTile"),
                               QStringLiteral("hideUnpairedTile") + sw,
                               QStringLiteral("blockUnpairedTile") + sw,
                               QStringLiteral("networkLogTile"),
                               QStringLiteral("languageTile"),
                               QStringLiteral("themeMode1"),
                               QStringLiteral("themeMode0"),
                               QStringLiteral("themeMode2"),
                               QStringLiteral("accentColorTile"),
                               QStringLiteral("autostartTile") + sw,
                               QStringLiteral("closeToTrayTile") + sw,
                               QStringLiteral("showWelcomeTile"),
                               QStringLiteral("sendFeedbackTile"),
                               QStringLiteral("homepageTile")};
        QCOMPARE(tabUntil(rows.last()), QStringList{QStringLiteral("sideEntry4")} + rows);
        auto *scroller = root_->find(QStringLiteral("settingsScroller"));
        QVERIFY(scroller->property("contentY").toReal() > 0);

        QStringList up = rows.mid(0, rows.size() - 1);
        std::reverse(up.begin(), up.end());
        QCOMPARE(tabUntil(rows.first(), true), up);
    }

    // The live page's controls under the preview, reached from the webcam tab by the keyboard alone: a
    // photo taken by Space brings the strip, whose items are stops too.
    void livePage() {
        qputenv("LUMIVEX_SYNTHETIC_CAMERAS", "Front Camera [640x480],Back Camera [640x480]");
        openRoot({960, 640});
        QVERIFY(tabTo(QStringLiteral("thisDeviceTile/deviceTileButton")));
        QVERIFY(x_input::key(QStringLiteral("space")));
        QTRY_VERIFY(root_->find(QStringLiteral("localWebcamPage")));
        auto *model = qobject_cast<LocalWebcamPageModel *>(
            root_->find(QStringLiteral("localWebcamPage"))->property("model").value<QObject *>());
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(!model->isStarting(), 30000);
        QTRY_VERIFY(root_->shown(QStringLiteral("liveShutterButton")));

        QCOMPARE(tabUntil(QStringLiteral("liveShutterButton")),
                 (QStringList{QStringLiteral("liveCloseButton"), QStringLiteral("liveRecordButton"),
                              QStringLiteral("liveShutterButton")}));
        QVERIFY(x_input::key(QStringLiteral("space")));
        WebcamSessionCoordinator &sessions = root_->container->get<WebcamSessionCoordinator>();
        QTRY_COMPARE_WITH_TIMEOUT(sessions.local()->capturedRecordIds.size(), 1, 30000);
        // Opened once its file is there.
        const QString photo = sessions.local()->capturedRecordIds[0];
        RecordsNotifier &records = root_->container->get<RecordsNotifier>();
        QTRY_VERIFY_WITH_TIMEOUT(
            records.recordById(photo) && records.recordById(photo)->status == RecordStatus::complete, 30000);
        QTRY_VERIFY(root_->shown(QStringLiteral("stripItem1")));

        QCOMPARE(tabUntil(QStringLiteral("stripItem1/stripItemTap")),
                 (QStringList{QStringLiteral("switchWebcamChip"), QStringLiteral("mirrorChip"),
                              QStringLiteral("fullscreenChip"), QStringLiteral("stripItem0/stripItemTap"),
                              QStringLiteral("stripItem1/stripItemTap")}));
        QVERIFY(x_input::key(QStringLiteral("space")));
        QTRY_COMPARE(sessions.local()->openedRecordId, std::optional(photo));
    }
};

int main(int argc, char *argv[]) {
    // Real key events need a window system: the test's own X server.
    const PrivateDisplay display;
    QApplication app(argc, argv);
    TestKeyboardFocus test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keyboard_focus.moc"
