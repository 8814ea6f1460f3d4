// Where the keys go, with real key events through the X server of the test's own display: the top route
// holds the keyboard (Tab goes round inside it, nothing behind it hears a key, the focus comes back when it
// closes), and Return, the keypad's Enter and Select activate the focused control while text fields keep
// Enter for their own submit.
#include "core/settings_notifier.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/server_notifier.h"
#include "support/await_task.h"
#include "support/private_display.h"
#include "support/qml_test_root.h"
#include "support/x_input.h"
#include "ui/common/icons.h"

#include <QApplication>
#include <QTest>

namespace {

bool within(const QQuickItem *item, const QQuickItem *outer) {
    return item && outer && (item == outer || outer->isAncestorOf(item));
}

// The home page with its settings tab open, in a window that has the keyboard.
struct SettingsWindow : QmlTestRoot {
    QQuickItem *page = nullptr;

    SettingsWindow() : QmlTestRoot(true, {960, 900}) {
        click(QStringLiteral("sideEntry3"));
        QTRY_VERIFY(find(QStringLiteral("settingsPage")) &&
                    find(QStringLiteral("settingsPage"))->isVisible());
        page = find(QStringLiteral("settingsPage"));
        QVERIFY(x_input::focus(window));
    }
    // The home page started a scan and the server: both end before the container goes, so that no request
    // of this window reaches a server of the next one, or the other way round.
    ~SettingsWindow() {
        (void)QTest::qWaitFor([this] { return !container->get<NearbyDevicesNotifier>().state().scanningNow; },
                              30000);
        ServerNotifier &server = container->get<ServerNotifier>();
        if (server.state())
            awaitTask(server.stopServer(true));
    }
    QQuickItem *tile(const QString &name) const {
        return qobject_cast<QQuickItem *>(qml_items::findItem(page, name));
    }
    SettingsState settings() const { return container->get<SettingsNotifier>().state(); }
    QQuickItem *focused() const { return window->activeFocusItem(); }
    // The "Device name" dialog, opened by a tap on its row.
    QQuickItem *openDeviceNameDialog() {
        QQuickItem *row = tile(QStringLiteral("deviceNameTile"));
        scrollIntoView(row);
        clickItem(row);
        if (!QTest::qWaitFor([this] { return shown(QStringLiteral("textEditField")); }))
            return nullptr;
        return find(QStringLiteral("dialogCard"));
    }
};

} // namespace

class TestKeyRouting : public QObject {
    Q_OBJECT

    // One window for every case: each app start runs a scan and a server of its own.
    std::unique_ptr<SettingsWindow> settings_;

    SettingsWindow &settingsWindow() {
        if (!settings_)
            settings_ = std::make_unique<SettingsWindow>();
        return *settings_;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(loadIconFonts());
        QVERIFY2(x_input::available(), "needs Xvfb and xdotool");
    }
    void cleanup() {
        if (settings_) {
            while (settings_->navigator().depth() > 0)
                settings_->navigator().pop();
            settings_->page->forceActiveFocus();
        }
    }

    // With "Device name" open, Tab goes round its field and buttons and never to the page behind; Space
    // there works the dialog's control, never the page's switches.
    void dialogHoldsTab() {
        SettingsWindow &root = settingsWindow();
        const SettingsState before = root.settings();
        QQuickItem *dialog = root.openDeviceNameDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(within(root.focused(), dialog));
        QStringList stops;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(x_input::key(QStringLiteral("Tab")));
            QTest::qWait(50);
            QVERIFY2(within(root.focused(), dialog), qPrintable(root.focused()->objectName()));
            stops << root.focused()->objectName();
        }
        QCOMPARE(stops, QStringList({"cancelButton", "okButton", "textEditField", "cancelButton"}));
        QVERIFY(x_input::key(QStringLiteral("shift+Tab")));
        QTRY_COMPARE(root.focused()->objectName(), QStringLiteral("textEditField"));
        QVERIFY(x_input::key(QStringLiteral("shift+Tab")));
        QTRY_COMPARE(root.focused()->objectName(), QStringLiteral("okButton"));
        QVERIFY(x_input::key({QStringLiteral("shift+Tab"), QStringLiteral("space")}));
        QTRY_COMPARE(root.navigator().depth(), 0); // "Cancel"
        QTest::qWait(100);
        QCOMPARE(root.settings(), before);
    }

    // The focus goes back to the control that opened a route when it closes, however it closes; it shows
    // again when it had come by Tab.
    void focusComesBack_data() {
        QTest::addColumn<QStringList>("closeKeys");
        QTest::newRow("Escape") << QStringList{"Escape"};
        QTest::newRow("Cancel") << QStringList{"Tab", "space"};
        QTest::newRow("submit") << QStringList{"Return"};
    }
    void focusComesBack() {
        QFETCH(QStringList, closeKeys);
        SettingsWindow &root = settingsWindow();
        QQuickItem *row = root.tile(QStringLiteral("deviceNameTile"));
        root.scrollIntoView(row);
        row->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(x_input::key(QStringLiteral("Return")));
        QTRY_VERIFY(root.shown(QStringLiteral("textEditField")));
        QTRY_VERIFY(!row->hasActiveFocus());
        QVERIFY(x_input::key(closeKeys));
        QTRY_COMPARE(root.navigator().depth(), 0);
        QTRY_VERIFY(row->hasActiveFocus());
        QVERIFY(row->property("visualFocus").toBool());
        // And the keyboard works from there on: the next Tab leaves the row within the page.
        QVERIFY(x_input::key(QStringLiteral("Tab")));
        QTRY_VERIFY(!row->hasActiveFocus());
        QVERIFY(within(root.focused(), root.page));
    }

    // Return, the keypad's Enter and Select work the focused button, switch or row as Space does.
    void enterActivates_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("control");
        for (const char *key : {"Return", "KP_Enter", "Select"})
            for (const char *control : {"button", "switch", "row"})
                QTest::addRow("%s on a %s", key, control)
                    << QString::fromLatin1(key) << QString::fromLatin1(control);
    }
    void enterActivates() {
        QFETCH(QString, key);
        QFETCH(QString, control);
        SettingsWindow &root = settingsWindow();
        const SettingsState before = root.settings();
        QQuickItem *target = nullptr;
        if (control == QLatin1String("button")) {
            QVERIFY(root.openDeviceNameDialog());
            target = root.find(QStringLiteral("cancelButton"));
        } else if (control == QLatin1String("switch")) {
            target = qobject_cast<QQuickItem *>(qml_items::findItem(
                root.tile(QStringLiteral("limitPreviewTo720pTile")), QStringLiteral("tileSwitch")));
        } else {
            target = root.tile(QStringLiteral("deviceNameTile"));
        }
        QVERIFY(target);
        root.scrollIntoView(target);
        target->forceActiveFocus(Qt::TabFocusReason);
        // The test server's keyboard has no Select key (xdotool's stand-in mapping is gone before the
        // toolkit reads the event): that one comes from the toolkit's own test events.
        if (key == QLatin1String("Select"))
            QTest::keyClick(root.window, Qt::Key_Select);
        else
            QVERIFY(x_input::key(key));
        if (control == QLatin1String("button")) {
            QTRY_COMPARE(root.navigator().depth(), 0);
            QCOMPARE(root.settings(), before);
        } else if (control == QLatin1String("switch")) {
            QTRY_COMPARE(root.settings().limitPreviewTo720p, !before.limitPreviewTo720p);
            QTest::qWait(100); // once only
            QCOMPARE(root.settings().limitPreviewTo720p, !before.limitPreviewTo720p);
        } else {
            QTRY_VERIFY(root.shown(QStringLiteral("textEditField")));
            QCOMPARE(root.navigator().depth(), 1);
        }
    }

    // In a text field Enter submits what was typed; it is never typed as a space nor works a button.
    void enterSubmitsTextField_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("Return") << QStringLiteral("Return") << QStringLiteral("Studio");
        QTest::newRow("KP_Enter") << QStringLiteral("KP_Enter") << QStringLiteral("Office");
    }
    void enterSubmitsTextField() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        SettingsWindow &root = settingsWindow();
        QVERIFY(root.openDeviceNameDialog());
        QQuickItem *field = root.find(QStringLiteral("textEditField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QStringList keys{QStringLiteral("ctrl+a")};
        for (const QChar c : name)
            keys << QString(c);
        QVERIFY(x_input::key(keys << key));
        QTRY_COMPARE(root.navigator().depth(), 0);
        QTRY_COMPARE(root.settings().deviceName, name);
    }
};

int main(int argc, char *argv[]) {
    // Real key events need a window system: the test's own X server.
    const PrivateDisplay display;
    QApplication app(argc, argv);
    TestKeyRouting test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_key_routing.moc"
