#include "support/qml_root.h"
#include "ui/common/layout_rules.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

// The shared page components, built from the real QML module in the real root view.
class TestUiComponents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Modes: 0 system, 1 light, 2 dark. A tap on the row picks the next of light, system, dark.
    void themeModeSelector_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("next");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("dark wraps to light") << 2 << 1 << QStringLiteral("Dark");
        QTest::newRow("system to dark") << 0 << 2 << QStringLiteral("System");
        QTest::newRow("light to system") << 1 << 0 << QStringLiteral("Light");
    }
    void themeModeSelector() {
        QFETCH(int, mode);
        QFETCH(int, next);
        QFETCH(QString, subtitle);
        QmlRoot root;
        QQuickItem *selector = root.create(QStringLiteral("common/ThemeModeSelector.qml"),
                                           {{QStringLiteral("mode"), mode}, {QStringLiteral("width"), 500}});
        QVERIFY(selector);
        QSignalSpy changed(selector, SIGNAL(changed(int)));
        QTRY_VERIFY(selector->height() > 0);
        QCOMPARE(root.find(QStringLiteral("themeModeSubtitle"))->property("text").toString(), subtitle);

        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          selector->mapToScene({20, selector->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), next);

        // A toggle button picks its own mode, and shows the mode it is given, not the one pressed.
        QQuickItem *dark = root.find(QStringLiteral("themeMode2"));
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          dark->mapToScene({dark->width() / 2, dark->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toInt(), 2);
        QCOMPARE(dark->property("checked").toBool(), mode == 2);
    }

    // A tap on the title flips exactly as the switch does; the switch keeps showing the setting.
    void switchTile() {
        QmlRoot root;
        QQuickItem *tile = root.create(QStringLiteral("common/SettingsSwitchTile.qml"),
                                       {{QStringLiteral("title"), QStringLiteral("Mirror live preview")},
                                        {QStringLiteral("value"), false},
                                        {QStringLiteral("width"), 400}});
        QVERIFY(tile);
        QSignalSpy changed(tile, SIGNAL(changed(bool)));
        QTRY_VERIFY(tile->height() > 0);
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          tile->mapToScene({120, tile->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        QQuickItem *toggle = root.find(QStringLiteral("tileSwitch"));
        QTest::mouseClick(root.window, Qt::LeftButton, {},
                          toggle->mapToScene({toggle->width() / 2, toggle->height() / 2}).toPoint());
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).toBool(), true);
        QCOMPARE(toggle->property("checked").toBool(), false);
    }

    void languageBadge_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("size");
        QTest::newRow("two letters") << QStringLiteral("ZH") << 13;
        QTest::newRow("one letter") << QStringLiteral("E") << 18;
    }
    void languageBadge() {
        QFETCH(QString, code);
        QFETCH(int, size);
        QmlRoot root;
        QQuickItem *badge =
            root.create(QStringLiteral("common/LanguageCodeBadge.qml"), {{QStringLiteral("code"), code}});
        QVERIFY(badge);
        QCOMPARE(badge->width(), 32.0);
        const QFont font = root.find(QStringLiteral("badgeCode"))->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), size);
    }

    void appIconByPixelRatio_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("file");
        QTest::newRow("1") << 1.0 << QStringLiteral("assets/img/app_icon-256.png");
        QTest::newRow("1.5") << 1.5 << QStringLiteral("assets/img/app_icon-512.png");
        QTest::newRow("2") << 2.0 << QStringLiteral("assets/img/app_icon-512.png");
        QTest::newRow("2.5") << 2.5 << QStringLiteral("assets/img/app_icon-1024.png");
        QTest::newRow("3") << 3.0 << QStringLiteral("assets/img/app_icon-1024.png");
    }
    void appIconByPixelRatio() {
        QFETCH(double, ratio);
        QFETCH(QString, file);
        QCOMPARE(layout::appIconPath(ratio), file);
        QVERIFY(QFile::exists(QStringLiteral(":/") + file));
    }
};

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestUiComponents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui_components.moc"
