#include "core/preference_store.h"
#include "core/settings_notifier.h"
#include "i18n/app_locale.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "support/await_task.h"
#include "support/private_display.h"
#include "support/qml_test_root.h"
#include "support/x_input.h"
#include "ui/common/icons.h"
#include "ui/devices/pair_request_model.h"
#include "ui/welcome/onboarding_model.h"

#include <QApplication>
#include <QQuickItem>
#include <QSet>
#include <QSignalSpy>

using Kind = Navigator::RouteKind;

namespace {

QString textOf(const QmlTestRoot &root, const QString &name, const char *property = "text") {
    QQuickItem *item = root.find(name);
    return item ? item->property(property).toString() : QString();
}

std::optional<QString> storedLocale(const QmlTestRoot &root) {
    return root.container->persistence().preferences().getString(QStringLiteral("locale"));
}

FavoriteDevice pairingPeer() {
    return FavoriteDevice{.id = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
                          .fingerprint = QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
                          .ip = QStringLiteral("192.168.1.20"),
                          .port = 41291,
                          .alias = QStringLiteral("Office"),
                          .deviceType = DeviceType::windows,
                          .deviceModel = QStringLiteral("Surface"),
                          .pairId = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb")};
}

QCoro::Task<std::optional<FavoriteDevice>> answerOf(PairAnswer answer) {
    co_return co_await answer;
}

// Whether the tooltip attached to an item is shown.
bool toolTipShown(const QQuickItem *item) {
    for (QObject *child : item->children())
        if (QByteArrayView(child->metaObject()->className()) == QByteArrayView("QQuickToolTipAttached"))
            return child->property("visible").toBool();
    return false;
}

} // namespace

// The welcome pages from the first start to the home page, and the language choices of the picker and
// the dialog, which switch every shown text at once.
class TestWelcomeAndLanguage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }
    void init() { awaitTask(setAppLocale(AppLocale::en)); }

    void onboardingFromFirstStartToHome() {
        QmlTestRoot root(false);
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingPage")));
        QCOMPARE(textOf(root, QStringLiteral("onboardingTitle")),
                 QStringLiteral("Control your webcam remotely"));
        QCOMPARE(textOf(root, QStringLiteral("onboardingActionBar"), "label"), QStringLiteral("Next"));
        QObject *pager = root.find(QStringLiteral("onboardingPager"));

        // "Next" pressed again during the page change is ignored.
        root.click(QStringLiteral("actionBarButton"));
        root.click(QStringLiteral("actionBarButton"));
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 1);
        QTest::qWait(800);
        QCOMPARE(pager->property("currentIndex").toInt(), 1);

        root.click(QStringLiteral("actionBarButton"));
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 2);
        QTRY_COMPARE(textOf(root, QStringLiteral("onboardingActionBar"), "label"),
                     QStringLiteral("Get started"));
        QVERIFY(!root.container->persistence().readWelcomeCompleted());
        QTest::qWait(800);

        root.click(QStringLiteral("actionBarButton"));
        QTRY_VERIFY(root.container->persistence().readWelcomeCompleted());
        QTRY_VERIFY(!root.shown(QStringLiteral("welcomeLayer")));
        // Stored on disk: the next start goes straight to the home page.
        const auto reopened = PreferenceStore::open(root.container->persistence().preferences().filePath());
        QCOMPARE(reopened->getBool(QStringLiteral("welcome_completed")), std::optional<bool>(true));
    }

    void closeButtonFinishesToo() {
        QmlTestRoot root(false);
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingClose")));
        root.click(QStringLiteral("onboardingClose"));
        QTRY_VERIFY(root.container->persistence().readWelcomeCompleted());
        QTRY_VERIFY(!root.shown(QStringLiteral("welcomeLayer")));
    }

    // The welcome covers the home page: Tab goes round its own controls and never reaches the page below,
    // whose controls Enter would then work unseen.
    void welcomeHoldsTab() {
        QmlTestRoot root(false);
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingClose")));
        QQuickItem *layer = root.find(QStringLiteral("welcomeLayer"));
        QVERIFY(layer);
        root.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(root.window));
        QSet<QQuickItem *> stops;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(root.window, Qt::Key_Tab);
            QQuickItem *focused = root.window->activeFocusItem();
            QVERIFY2(focused && (focused == layer || layer->isAncestorOf(focused)),
                     focused ? qPrintable(focused->objectName()) : "none");
            stops << focused;
        }
        QVERIFY(stops.size() > 1);
    }

    // The picker in the welcome's top bar stores the tag and switches the page's texts at once.
    void pickerSwitchesTheWelcome() {
        QmlTestRoot root(false);
        QTRY_VERIFY(root.shown(QStringLiteral("languagePicker")));
        QObject *picker = root.find<QObject>(QStringLiteral("languagePicker"));
        // What a user's pick in the drop-down emits.
        QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, int(AppLocale::de)));
        QTRY_COMPARE(storedLocale(root), std::optional<QString>(QStringLiteral("de")));
        QTRY_COMPARE(
            textOf(root, QStringLiteral("onboardingTitle")),
            AppLocaleSettings::instance().loadedTranslations(AppLocale::de)->welcome().welcomeTitle());
        QVERIFY(textOf(root, QStringLiteral("onboardingTitle")) !=
                QStringLiteral("Control your webcam remotely"));
        QVERIFY(!root.container->persistence().readWelcomeCompleted());
    }

    // On a first start in a small window, where the page can scroll: a wheel turn over the cards changes
    // card, one a notch, and never scrolls the page, also past the last and the first card; off the cards
    // the page takes the turn.
    void wheelOverAndOffTheCards() {
        QVERIFY(x_input::available());
        QmlTestRoot root(false, {800, 480});
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingPager")));
        QVERIFY(x_input::focus(root.window));
        QQuickItem *pager = root.find(QStringLiteral("onboardingPager"));
        QQuickItem *scroll = root.find(QStringLiteral("onboardingScroll"));
        QTRY_VERIFY(scroll->property("contentHeight").toReal() > scroll->height() + 20);
        QCOMPARE(scroll->property("contentY").toReal(), 0.0);
        const auto card = [pager] { return pager->property("currentIndex").toInt(); };
        const auto scrolled = [scroll] { return scroll->property("contentY").toReal(); };
        // On a card, above the action bar that lies over the page's bottom.
        const QPointF overCards = pager->mapToScene(QPointF(pager->width() / 2, 12));
        QVERIFY(overCards.y() < root.find(QStringLiteral("onboardingActionBar"))->mapToScene({0, 0}).y());

        // Down (towards the user) twice: the next card each time.
        for (int expected : {1, 2}) {
            QVERIFY(x_input::wheel(root.window, overCards, -1));
            QTRY_COMPARE(card(), expected);
            QCOMPARE(scrolled(), 0.0);
            QTest::qWait(800); // past the card change, during which further turns are ignored
        }
        // Past the last card: nothing moves.
        QVERIFY(x_input::wheel(root.window, overCards, -1));
        QTest::qWait(300);
        QCOMPARE(card(), 2);
        QCOMPARE(scrolled(), 0.0);
        // Up: back a card at once, the page stays.
        QVERIFY(x_input::wheel(root.window, overCards, 1));
        QTRY_COMPARE(card(), 1);
        QCOMPARE(scrolled(), 0.0);

        // Off the cards (over the title) the page scrolls, and the card stays.
        const QPointF overTitle = x_input::centre(root.find(QStringLiteral("onboardingTitle")));
        QTest::qWait(800);
        QVERIFY(x_input::wheel(root.window, overTitle, -1));
        QTRY_VERIFY(scrolled() > 0);
        QTest::qWait(300);
        QCOMPARE(card(), 1);
    }

    // The welcome page takes the pointer over its whole area: a button of the home page beneath it
    // ("Refresh") is neither hovered, so no tooltip shows, nor pressed.
    void welcomeTakesThePointer() {
        QVERIFY(x_input::available());
        QmlTestRoot root(false, {800, 480});
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingPage")));
        QVERIFY(x_input::focus(root.window));
        QQuickItem *refresh = root.find(QStringLiteral("scanButton"));
        QVERIFY(refresh && refresh->isVisible());
        const QPointF at = x_input::centre(refresh);
        QVERIFY(QRectF(0, 0, root.window->width(), root.window->height()).contains(at));
        QQuickItem *barrier = root.find(QStringLiteral("welcomeBarrier"));
        QVERIFY(barrier);
        QSignalSpy refreshed(refresh, SIGNAL(clicked()));

        QVERIFY(x_input::move(root.window, at + QPointF(-30, -30)));
        QVERIFY(x_input::move(root.window, at));
        QTRY_VERIFY(barrier->property("containsMouse").toBool());
        QTest::qWait(200);
        QVERIFY(!refresh->property("hovered").toBool());
        QVERIFY(!toolTipShown(refresh));

        QVERIFY(x_input::click(root.window, at));
        QTest::qWait(300);
        QCOMPARE(refreshed.count(), 0);
        QVERIFY(root.shown(QStringLiteral("onboardingPage")));
    }

    // A pair request raised while the language choice is being stored stays for its own answer: the choice
    // closes its own dialog only.
    void dialogChoiceLeavesARaisedRequest() {
        PairAnswer answer;
        std::optional<QCoro::Task<>> request;
        RouteOutcome outcome;
        QmlTestRoot root;
        auto dialog = pushRoute(root.navigator(), Kind::Dialog, "settings/LanguageDialog.qml", {}, outcome);
        QTRY_COMPARE(textOf(root, QStringLiteral("language_de")), QStringLiteral("Deutsch"));
        // The request comes as the chosen language is applied, before the choice is stored.
        QMetaObject::Connection raise;
        raise = connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, this, [&] {
            QObject::disconnect(raise);
            QVERIFY(!storedLocale(root));
            request.emplace(PairRequestModel::show(*root.container, pairingPeer(), answer));
        });
        root.click(QStringLiteral("language_de"));
        QTRY_VERIFY(outcome.done);
        QVERIFY(request);
        QCOMPARE(storedLocale(root), std::optional<QString>(QStringLiteral("de")));
        QCOMPARE(root.navigator().depth(), 1);
        QCOMPARE(root.navigator().topSource(), QStringLiteral("devices/PairRequestPage.qml"));
        QVERIFY(!answer.isCompleted());
        QVERIFY(!root.find(QStringLiteral("language_de")));
        // The user still answers it.
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        root.click(QStringLiteral("approveButton"));
        QTRY_VERIFY(answer.isCompleted());
        QVERIFY(awaitTask(answerOf(answer)).has_value());
        QTRY_COMPARE(root.navigator().depth(), 0);
    }

    // The welcome opened again from the settings closes its own route when it is done: a pair request
    // raised between the finish and the close stays for its answer.
    void reopenedWelcomeLeavesARaisedRequest() {
        PairAnswer answer;
        std::optional<QCoro::Task<>> request;
        RouteOutcome outcome;
        QmlTestRoot root;
        auto page = pushRoute(root.navigator(), Kind::Page, "welcome/OnboardingPage.qml", {}, outcome);
        QTRY_VERIFY(root.shown(QStringLiteral("onboardingClose")));
        auto *item = root.find<QQuickItem>(QStringLiteral("onboardingPage"));
        auto *onboarding = item ? item->findChild<OnboardingModel *>() : nullptr;
        QVERIFY(onboarding);
        // The user's finish comes as the request is raised over the page.
        request.emplace(PairRequestModel::show(*root.container, pairingPeer(), answer));
        QTRY_COMPARE(root.navigator().depth(), 2);
        onboarding->finishOnboarding();
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<QVariant>(true));
        QCOMPARE(root.navigator().depth(), 1);
        QCOMPARE(root.navigator().topSource(), QStringLiteral("devices/PairRequestPage.qml"));
        QVERIFY(!answer.isCompleted());
        QTRY_VERIFY(root.shown(QStringLiteral("approveButton")));
        root.click(QStringLiteral("approveButton"));
        QTRY_VERIFY(answer.isCompleted());
        QVERIFY(awaitTask(answerOf(answer)).has_value());
    }

    // Each language's name sits beside its radio button, at the start side: on the right in a
    // right-to-left language, on the left otherwise, whatever the name's own script.
    void dialogNamesBesideTheirButtons_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("English") << "en";
        QTest::newRow("Arabic") << "ar";
    }
    void dialogNamesBesideTheirButtons() {
        QFETCH(QString, locale);
        RouteOutcome outcome;
        QmlTestRoot root;
        awaitTask(setAppLocale(*appLocaleFromTag(locale)));
        auto dialog = pushRoute(root.navigator(), Kind::Dialog, "settings/LanguageDialog.qml", {}, outcome);
        QTRY_COMPARE(textOf(root, QStringLiteral("language_de")), QStringLiteral("Deutsch"));
        const bool rightToLeft = locale == QLatin1String("ar");
        for (const QString &tag : {QStringLiteral("language_en"), QStringLiteral("language_ar")}) {
            QQuickItem *row = root.find(tag);
            QVERIFY(row);
            auto *mark = row->property("indicator").value<QQuickItem *>();
            auto *label = row->property("contentItem").value<QQuickItem *>();
            QVERIFY(mark && label);
            const QRectF markBox = mark->mapRectToItem(row, mark->boundingRect());
            const QRectF labelBox = label->mapRectToItem(row, label->boundingRect());
            const qreal textWidth = label->property("contentWidth").toReal();
            const bool alignedRight =
                label->property("effectiveHorizontalAlignment").toInt() == Qt::AlignRight;
            const qreal textLeft =
                alignedRight ? labelBox.right() - label->property("rightPadding").toReal() - textWidth
                             : labelBox.left() + label->property("leftPadding").toReal();
            const qreal gap =
                rightToLeft ? markBox.left() - (textLeft + textWidth) : textLeft - markBox.right();
            QCOMPARE(markBox.center().x() > row->width() / 2, rightToLeft);
            QVERIFY2(gap >= -0.5 && gap <= row->property("spacing").toReal() + 0.5,
                     qPrintable(tag + QStringLiteral(": %1 px between name and button").arg(gap)));
        }
        root.navigator().pop();
        QTRY_VERIFY(outcome.done);
    }

    void dialogChoice_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("cancelText");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("German") << "language_de"
                                << "Abbrechen" << std::optional<QString>(QStringLiteral("de"));
        QTest::newRow("traditional Chinese") << "language_zh-Hant"
                                             << "取消" << std::optional<QString>(QStringLiteral("zh-Hant"));
        QTest::newRow("automatic") << "automatic"
                                   << "Cancel" << std::optional<QString>();
    }
    void dialogChoice() {
        QFETCH(QString, row);
        QFETCH(QString, cancelText);
        QFETCH(std::optional<QString>, stored);
        RouteOutcome below;
        RouteOutcome outcome;
        QmlTestRoot root;
        // A stored choice first, so that "Automatic" has something to undo.
        awaitTask(root.container->get<SettingsNotifier>().changeLocale(AppLocale::fr));
        // A dialog underneath whose texts must follow the choice at once.
        const QVariantMap question{{"title", "?"}, {"message", "?"}};
        auto first = pushRoute(root.navigator(), Kind::Dialog, "common/ConfirmDialog.qml", question, below);
        QTRY_VERIFY(root.shown(QStringLiteral("cancelButton")));
        auto second = pushRoute(root.navigator(), Kind::Dialog, "settings/LanguageDialog.qml", {}, outcome);
        // Each language shows its own name once all are loaded.
        QTRY_COMPARE(textOf(root, QStringLiteral("language_de")), QStringLiteral("Deutsch"));
        root.click(row);
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.value);
        QCOMPARE(storedLocale(root), stored);
        QTRY_COMPARE(textOf(root, QStringLiteral("cancelButton")), cancelText);
        QTest::keyClick(root.window, Qt::Key_Escape);
        QTRY_VERIFY(below.done);
    }
};

int main(int argc, char *argv[]) {
    // Real pointer events through an X server of its own.
    const PrivateDisplay display;
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    TestWelcomeAndLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_welcome_and_language.moc"
