// The typed translation tree: English texts, templates, lazy groups, per-key fallback and the shipped
// locale files as the app loads them.
#include "core/errors.h"
#include "core/model/device_type.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "i18n/app_translations_factory.h"
#include "support/await_task.h"

#include <QFile>
#include <QtTest>

// The slots run in declaration order in one process and share the loaded locales, so the slot that
// needs German to be still unloaded must stay first. Later slots read the current tree, which
// remains English after other locales load, or build trees of their own.
class TestTranslations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs first: nothing has loaded another locale yet.
    void otherLocalesNeedLoadingFirst() {
        // The synchronous builder throws for a locale whose texts are not loaded yet. English
        // needs no load, so the reads below work at once.
        QVERIFY_THROWS_EXCEPTION(StateError, buildTranslations(AppLocale::de));
        QCOMPARE(currentAppLocale(), AppLocale::en);
        const AppTranslations &tree = currentTranslations();
        QCOMPARE(tree.meta().locale, AppLocale::en);
        QCOMPARE(tree.common().ok(), QStringLiteral("OK"));
        QCOMPARE(tree.records().status().statusAwaitingTransfer(), QStringLiteral("Waiting for transfer"));

        // The load returns a tree and also makes the locale available to the synchronous builder,
        // so the call that threw above now succeeds.
        const auto de = awaitTask(loadTranslations(AppLocale::de));
        QCOMPARE(de->meta().locale, AppLocale::de);
        QCOMPARE(buildTranslations(AppLocale::de)->meta().locale, AppLocale::de);
    }

    // Texts are formatted while the rows are built, so the test function only has two finished
    // strings to compare.
    void templates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const AppTranslations &t = currentTranslations();
        QTest::newRow("deleteResult") << t.records().deleting().deleteResult({.deleted = 3, .failed = 0})
                                      << QStringLiteral("Deleted: 3. Failed: 0");
        QTest::newRow("pairingFailedWithCode")
            << t.pairing().pairingFailedWithCode({.code = 5, .deviceName = QStringLiteral("Office")})
            << QStringLiteral("Office: Pairing failed (error #5)");
        QTest::newRow("previewProfileSummary")
            << t.session().previewProfileSummary({.fps = QStringLiteral("30"),
                                                  .height = QStringLiteral("720"),
                                                  .status = t.session().live(),
                                                  .width = QStringLiteral("1280")})
            << QStringLiteral("1280\u00D7720 @ 30 fps \u2022 Live");
        // Sizes and frame rate are passed as text, which lets a caller put a dash where no number
        // is known.
        QTest::newRow("previewProfileSummary unknown")
            << t.session().previewProfileSummary({.fps = QStringLiteral("-"),
                                                  .height = QStringLiteral("-"),
                                                  .status = t.session().connected(),
                                                  .width = QStringLiteral("-")})
            << QStringLiteral("-\u00D7- @ - fps \u2022 Connected");
        // The port goes in as bare digits: 41291, not 41,291 as locale-aware number formatting
        // could write it.
        QTest::newRow("no digit grouping") << t.portAndDiscovery().portOptionalHint({.port = 41291})
                                           << QStringLiteral("The port is optional. The default is 41291.");
        // The initializers follow the member order of the argument struct, as C++ demands. The
        // order in the sentence comes from the template, which puts the count first.
        QTest::newRow("count first, location after")
            << t.records().saving().savedToCount({.location = QStringLiteral("Downloads"), .count = 2})
            << QStringLiteral("(2) Saved to Downloads");
        // Values are inserted once and never read again for placeholders.
        QTest::newRow("placeholder in a value")
            << t.records().saving().savedToCount({.location = QStringLiteral("{count}"), .count = 7})
            << QStringLiteral("(7) Saved to {count}");
        // The value repeats the template's own placeholder and adds an unclosed brace. Both come
        // out unchanged, followed by " is offline".
        QTest::newRow("own placeholder in a name")
            << t.connectionErrors().deviceOffline({.deviceName = QStringLiteral("{deviceName} {x")})
            << QStringLiteral("{deviceName} {x is offline");
        // Here the code is text, while pairingFailedWithCode takes a number: argument types belong
        // to the individual template, not to the name.
        QTest::newRow("text argument")
            << t.webcamErrors().webcamCommandFailed({.code = QStringLiteral("busy")})
            << QStringLiteral("Webcam command failed (error: busy)");
    }
    void templates() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void listAndLayout() {
        const AppTranslations &t = currentTranslations();
        QStringList types = t.deviceTypes();
        QCOMPARE(types.size(), 6);
        // The enum value is the index into the list, so the translated names must keep the order
        // of DeviceType.
        QCOMPARE(types[int(DeviceType::thisDevice)], QStringLiteral("This Device"));
        QCOMPARE(types[int(DeviceType::ios)], QStringLiteral("iOS"));
        types[0] = QStringLiteral("changed"); // every read is a new list
        QCOMPARE(t.deviceTypes()[0], QStringLiteral("Android"));

        // Six parts mean five line feeds. The fifth part is the blank line that sets the last
        // sentence apart from the four lines before it.
        const QStringList lines = t.settings().resetWarning().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines[4].isEmpty());
        QCOMPARE(t.server().serverErrorHint(),
                 QStringLiteral("Other devices cannot connect. Select \"Restart Server\" to fix this."));
        QCOMPARE(t.liveControls().finalizingEllipsis(), QStringLiteral("Finalizing\u2026"));
        // The trailing underscore is needed because delete is a C++ keyword.
        QCOMPARE(t.actions().delete_(), QStringLiteral("Delete"));
    }

    // Addresses are compared, not texts, because two separately made groups would hold equal
    // texts. Repeated calls must return the same object, at nested levels too, while a second
    // English tree has groups of its own.
    void groupsAreMadeOncePerTree() {
        const auto english = buildTranslations(AppLocale::en);
        const auto other = buildTranslations(AppLocale::en);
        QCOMPARE(&english->records(), &english->records());
        QCOMPARE(&english->records().status(), &english->records().status());
        QCOMPARE(&english->welcome().features().pairCard(), &english->welcome().features().pairCard());
        QVERIFY(&english->records() != &other->records());
    }

    // A text is valid when each expected name occurs exactly once. For refused texts the third
    // column is a filler that is not compared.
    void templateParsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("formatted"); // with a = "A", b = "B"
        QTest::newRow("both") << QStringLiteral("{a} and {b}") << true << QStringLiteral("A and B");
        QTest::newRow("moved") << QStringLiteral("{b}: {a}!") << true << QStringLiteral("B: A!");
        // Braces that enclose no expected name are plain text: {c} and the lone brace stay, while
        // the adjacent {a}{b} become AB.
        QTest::newRow("other braces literal")
            << QStringLiteral("{c} {a}{b} {") << true << QStringLiteral("{c} AB {");
        QTest::newRow("missing one") << QStringLiteral("{a} only") << false << QString();
        QTest::newRow("repeated") << QStringLiteral("{a} {b} {a}") << false << QString();
    }
    void templateParsing() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, formatted);
        // The order of the names here fixes the order of the values given to format. "A" belongs
        // to a even in "{b}: {a}!", which gives "B: A!".
        const auto parsed = TextTemplate::parse(text, {QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(parsed.has_value(), valid);
        if (parsed)
            QCOMPARE(parsed->format({QStringLiteral("A"), QStringLiteral("B")}), formatted);
    }

    // A locale file that lacks keys or gets them wrong shows English for those keys only.
    void fallbackKeyByKey() {
        // One fault of each kind: a number where text belongs, a template without its placeholder,
        // a list of three names instead of six, an unknown key, and keys such as common.cancel
        // left out.
        const QByteArray json = R"({
            "productName": "Lumivex",
            "languageName": "Deutsch",
            "deviceTypes": ["Android", "iOS", "Mac"],
            "common": {"ok": "OK", "yes": "Ja", "no": 3},
            "pairing": {"pairedWith": "Mit {deviceName} gekoppelt", "couldNotPairWith": "Kopplung fehlgeschlagen"},
            "extra": {"thing": "x"}
        })";
        TextTableIssues issues;
        const AppTranslations tree(parseTextTable(AppLocale::de, json, &issues));
        QCOMPARE(tree.meta().locale, AppLocale::de);
        QCOMPARE(tree.languageName(), QStringLiteral("Deutsch"));
        QCOMPARE(tree.common().yes(), QStringLiteral("Ja"));
        QCOMPARE(tree.common().no(), QStringLiteral("No"));
        QCOMPARE(tree.common().cancel(), QStringLiteral("Cancel"));
        QCOMPARE(tree.pairing().pairedWith({.deviceName = QStringLiteral("Büro")}),
                 QStringLiteral("Mit Büro gekoppelt"));
        // The German text is a valid string but lacks {deviceName}, so using it would drop the
        // name from the message. It is refused and the English template takes its place.
        QCOMPARE(tree.pairing().couldNotPairWith({.deviceName = QStringLiteral("Büro")}),
                 QStringLiteral("Could not pair with Büro"));
        // A list of the wrong length is refused as a whole, not topped up; the last entry is
        // therefore the sixth English name, not "Mac".
        QCOMPARE(tree.deviceTypes().last(), QStringLiteral("This Device"));
        QVERIFY(issues.invalid.contains(QStringLiteral("common.no")));
        QVERIFY(issues.invalid.contains(QStringLiteral("pairing.couldNotPairWith")));
        QVERIFY(issues.invalid.contains(QStringLiteral("deviceTypes")));
        QVERIFY(issues.missing.contains(QStringLiteral("common.cancel")));
        // Unknown keys are reported by their full path, and this list is compared exactly, since
        // one stray key was put in.
        QCOMPARE(issues.unknown, QStringList{QStringLiteral("extra.thing")});

        // Text that is no JSON still yields a usable table. The tree shows English, and the plain
        // texts and templates are all counted as missing.
        TextTableIssues broken;
        const AppTranslations english(parseTextTable(AppLocale::fr, "not json", &broken));
        QCOMPARE(english.common().cancel(), QStringLiteral("Cancel"));
        QCOMPARE(broken.missing.size(), translation_keys::plainCount + translation_keys::templateCount + 1);
    }

    // Every shipped locale file holds every key, as the app reads it; locales without a file show English.
    void shippedLocales() {
        // Without this check a wrong resource path would go unnoticed: no file would open, and the
        // loop would take the English branch for every locale.
        QVERIFY(QFile::exists(translationResourcePath(AppLocale::en)));
        for (AppLocale locale : allAppLocales()) {
            const auto tree = awaitTask(loadTranslations(locale));
            QCOMPARE(tree->meta().locale, locale);
            QCOMPARE(tree->productName(), QStringLiteral("Lumivex"));
            QFile file(translationResourcePath(locale));
            if (!file.open(QIODevice::ReadOnly)) {
                // A locale without a file keeps its own locale value, checked above, but names its
                // language "English".
                QCOMPARE(tree->languageName(), QStringLiteral("English"));
                continue;
            }
            // The file is parsed a second time because the loaded tree shows English for a bad key
            // without telling this test; the issue lists do tell it.
            TextTableIssues issues;
            parseTextTable(locale, file.readAll(), &issues);
            QVERIFY2(issues.ok(), qPrintable(languageTag(locale) + QStringLiteral(": ") +
                                             (issues.missing + issues.invalid + issues.unknown).join(u' ')));
        }
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
