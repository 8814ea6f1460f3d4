// Locale resolution, the active locale and its stored choice, following the device, what QML sees on a
// change, and the translation export.
#include "core/model/stored_security_context.h"
#include "core/persistence_service.h"
#include "core/preference_store.h"
#include "core/settings_notifier.h"
#include "core/startup.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "i18n/language_choice.h"
#include "i18n/qml_texts.h"
#include "i18n/translation_export.h"
#include "support/await_task.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The device's preferred locales, as the test sets them.
QStringList g_deviceLocales{QStringLiteral("de-DE")};

// A preference file and records folder in a temporary folder of their own. The members build on
// one another in declaration order: dir gives path, path opens store, and persistence takes store,
// so they must not be reordered.
struct Store {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("prefs.json"));
    std::shared_ptr<PreferenceStore> store = PreferenceStore::open(path);
    PersistenceService persistence{store, dir.filePath(QStringLiteral("Records")),
                                   dir.filePath(QStringLiteral("capture-temp"))};

    // Opens the preference file afresh and does not ask the store member, so it tells what reached
    // the disk. No value under the key gives nullopt.
    std::optional<QString> storedTag() const {
        const auto value = PreferenceStore::open(path)->get(QStringLiteral("locale"));
        return value ? std::optional(std::get<QString>(*value)) : std::nullopt;
    }
};

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A save dialog answered in advance: nullopt stands for cancel, and the offered file name is left
// in suggested, which must outlive the picker.
SaveFilePicker pickerReturning(std::optional<QString> path, QString *suggested) {
    // The captures live in the lambda object and not in the coroutine's frame. The body never
    // suspends, so it is done before the picker can go away; a co_await in it would need the
    // picker kept alive.
    return [path, suggested](QString name) -> QCoro::Task<std::optional<QString>> {
        *suggested = name;
        co_return path;
    };
}

} // namespace

class TestAppLocale : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Read anew on each call, so a test only sets g_deviceLocales. AppLocaleSettings is one
        // object for the whole run, so the active locale carries over from test to test, which run
        // in the order declared.
        AppLocaleSettings::instance().setPreferredLocalesSource([] { return g_deviceLocales; });
    }

    // Runs first, before anything made a locale active.
    void englishUntilALocaleIsActive() {
        QCOMPARE(AppLocaleSettings::instance().activeLocale(), std::nullopt);
        QCOMPARE(currentAppLocale(), AppLocale::en);
        QCOMPARE(currentTranslations().meta().locale, AppLocale::en);
        QCOMPARE(AppLocaleSettings::instance().languageName(AppLocale::en), QStringLiteral("English"));
        // Only the English name is there from the start; another language's name comes with its
        // translations, which languageNamesAfterPreload checks once they are loaded.
        QCOMPARE(AppLocaleSettings::instance().languageName(AppLocale::ja), QString());
    }

    void supportedLocalesInOrder() {
        const QList<QLocale> locales = supportedLocales();
        // The list must keep the order of AppLocale, whose values serve as indexes into it below.
        // A new locale goes into both at the same place and changes this count.
        QCOMPARE(locales.size(), 22);
        QCOMPARE(locales.first().language(), QLocale::English);
        QCOMPARE(locales[int(AppLocale::de)].language(), QLocale::German);
        QCOMPARE(locales[int(AppLocale::zhHans)].script(), QLocale::SimplifiedHanScript);
        QCOMPARE(locales[int(AppLocale::zhHant)].script(), QLocale::TraditionalHanScript);
        QCOMPARE(locales.last().language(), QLocale::Chinese);
    }

    void resolveLocaleTag_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *tag, const char *expected) {
            QTest::newRow(tag) << QString::fromLatin1(tag) << QString::fromLatin1(expected);
        };
        row("de", "de");
        row("de-AT", "de");
        row("de_AT", "de");
        row("zh-Hant", "zh-Hant");
        row("zh-Hant-TW", "zh-Hant");
        row("zh", "zh-Hans");
        // Only the script part selects traditional Chinese; a region such as TW does not, so the
        // tag falls to plain zh and its zh-Hans.
        row("zh-TW", "zh-Hans");
        row("zh-Hans-CN", "zh-Hans");
        row("pt-419", "pt");
        row("sr", "en");
        row("sr-Latn", "en");
        row("", "en");
        row("german", "en");
        row("de-at", "en"); // a region is upper case
        row("DE", "en");
        // One part too many spoils the whole tag: it is not cut back to de.
        row("de-AT-extra", "en");
    }
    void resolveLocaleTag() {
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        // The leading :: reaches the function under test, since the slot of the same name hides it
        // inside the class.
        QCOMPARE(languageTag(::resolveLocaleTag(tag)), expected);
    }

    void resolveDeviceLocales_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, QStringList preferred, const char *expected) {
            QTest::newRow(name) << preferred << QString::fromLatin1(expected);
        };
        row("skips unsupported", {"sr-Latn-RS", "de-DE", "en-US"}, "de");
        // English is a real match here, not the fallback, so fr-FR does not get its turn.
        row("english stops the search", {"en-GB", "fr-FR"}, "en");
        row("region dropped", {"pt-BR"}, "pt");
        row("traditional script", {"zh-Hant-HK"}, "zh-Hant");
        row("region alone", {"zh-HK"}, "zh-Hans");
        row("only unsupported", {"sr-RS", "he-IL"}, "en");
        row("none", {}, "en");
        // The encoding after the dot, as POSIX locale names carry it, does not get in the way of
        // sv.
        row("platform spelling", {"sv_SE.UTF-8"}, "sv");
        // The code "in" is the former one for Indonesian, today "id".
        row("replaced code", {"in-ID"}, "id");
        // C names no language. Were it taken for English, the search would end before fi-FI.
        row("C locale skipped", {"C", "fi-FI"}, "fi");
    }
    void resolveDeviceLocales() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        QCOMPARE(languageTag(::resolveDeviceLocales(preferred)), expected);
    }

    void storedLocaleAppliedAtStart_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("follows");
        QTest::newRow("zh-Hant") << std::optional(QStringLiteral("zh-Hant")) << QStringLiteral("zh-Hant")
                                 << false;
        // The stored tag is resolved before use, so pt-BR activates pt, and having a stored value
        // at all turns following off.
        QTest::newRow("region kept by the user")
            << std::optional(QStringLiteral("pt-BR")) << QStringLiteral("pt") << false;
        QTest::newRow("absent follows the device")
            << std::optional<QString>() << QStringLiteral("de") << true;
    }
    void storedLocaleAppliedAtStart() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, active);
        QFETCH(bool, follows);
        g_deviceLocales = {QStringLiteral("de-DE")};
        // Korean is expected by no row, so a start that left the locale alone would fail in each
        // of them.
        awaitTask(setAppLocale(AppLocale::ko));
        QTemporaryDir dir;
        const PersistenceLocations where{dir.filePath(QStringLiteral("prefs.json")), dir.path()};
        // Written before initPersistence, which has to find the choice in the file. With none
        // stored, de-DE from the device list makes de active.
        if (stored)
            PreferenceStore::open(where.preferencesFile)->set(QStringLiteral("locale"), *stored);
        const auto identity = [] {
            return StoredSecurityContext{QStringLiteral("key"), QStringLiteral("cert"), QString(40, u'a')};
        };
        awaitTask(initPersistence(where, identity));
        QCOMPARE(languageTag(currentAppLocale()), active);
        QCOMPARE(followsDeviceLocale(), follows);
        QCOMPARE(currentTranslations().meta().locale, currentAppLocale());
    }

    void choosingALanguage() {
        Store env;
        SettingsNotifier settings(env.persistence);
        int trayRebuilds = 0;
        const auto rebuildTray = [&trayRebuilds]() -> QCoro::Task<> {
            ++trayRebuilds;
            co_return;
        };
        g_deviceLocales = {QStringLiteral("fr-FR")};

        awaitTask(chooseLanguage(settings, AppLocale::zhHant, rebuildTray));
        QCOMPARE(env.storedTag(), std::optional(QStringLiteral("zh-Hant")));
        QCOMPARE(settings.state().locale, std::optional(AppLocale::zhHant));
        QCOMPARE(currentAppLocale(), AppLocale::zhHant);
        QVERIFY(!followsDeviceLocale());
        QCOMPARE(trayRebuilds, 1);

        // Not following: a change of the device's languages is ignored.
        g_deviceLocales = {QStringLiteral("it-IT")};
        awaitTask(AppLocaleSettings::instance().deviceLocalesChanged());
        QCOMPARE(currentAppLocale(), AppLocale::zhHant);

        // The automatic entry removes the choice and follows the device at once and from then on.
        awaitTask(chooseLanguage(settings, std::nullopt, rebuildTray));
        // Automatic is kept as the absence of the key, not as a value of its own.
        QCOMPARE(env.storedTag(), std::nullopt);
        QCOMPARE(settings.state().locale, std::nullopt);
        // The device list is read at this moment: it gives Italian, the change ignored a step
        // earlier, and not the French set at the beginning.
        QCOMPARE(currentAppLocale(), AppLocale::it);
        QVERIFY(followsDeviceLocale());
        // sr-RS is unsupported, so the second entry decides and nl-BE gives nl.
        g_deviceLocales = {QStringLiteral("sr-RS"), QStringLiteral("nl-BE")};
        awaitTask(AppLocaleSettings::instance().deviceLocalesChanged());
        QCOMPARE(currentAppLocale(), AppLocale::nl);

        // A failing tray rebuild does not fail the choice.
        const auto failingTray = []() -> QCoro::Task<> {
            throw StateError(QStringLiteral("no tray"));
            // Never reached, but it makes the lambda a coroutine: the error then travels inside
            // the task and surfaces when awaited, not at the call.
            co_return;
        };
        awaitTask(chooseLanguage(settings, AppLocale::sv, failingTray));
        QCOMPARE(currentAppLocale(), AppLocale::sv);
        QCOMPARE(env.storedTag(), std::optional(QStringLiteral("sv")));
    }

    void languageNamesAfterPreload() {
        // After this, each locale has its translations in memory and with them its name, also
        // those that were never active.
        awaitTask(AppLocaleSettings::instance().preloadAllLocales());
        for (AppLocale locale : allAppLocales()) {
            QVERIFY(AppLocaleSettings::instance().loadedTranslations(locale));
            QVERIFY(!AppLocaleSettings::instance().languageName(locale).isEmpty());
        }
        const AppTranslations &swedish = *AppLocaleSettings::instance().loadedTranslations(AppLocale::sv);
        QCOMPARE(swedish.meta().locale, AppLocale::sv);
    }

    // QML bindings to the texts follow a change of locale.
    void qmlFollowsTheLocale() {
        awaitTask(setAppLocale(AppLocale::en));
        registerTextsForQml();
        QQmlEngine engine;
        followActiveLocale(engine);
        QCOMPARE(engine.uiLanguage(), QStringLiteral("en"));
        QQmlComponent component(&engine);
        // The bindings reach a text in different ways: a direct property, nested groups, the name
        // delete, which C++ spells delete_, and functions with one and two arguments. The object
        // is created once and its properties are never set, so later changes can only come from
        // the bindings.
        component.setData("import QtQml\nimport Lumivex\nQtObject {\n"
                          "  property string product: Texts.productName\n"
                          "  property string status: Texts.records.status.statusFailed\n"
                          "  property string removal: Texts.actions.delete\n"
                          "  property string paired: Texts.pairing.pairedWith('Office')\n"
                          "  property string summary: Texts.records.deleting.deleteResult(1234, 0)\n"
                          "}\n",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("product").toString(), QStringLiteral("Lumivex"));
        QCOMPARE(object->property("status").toString(), QStringLiteral("Failed"));
        QCOMPARE(object->property("removal").toString(), QStringLiteral("Delete"));
        QCOMPARE(object->property("paired").toString(), QStringLiteral("Paired with Office"));
        QCOMPARE(object->property("summary").toString(), QStringLiteral("Deleted: 1234. Failed: 0"));

        awaitTask(setAppLocale(AppLocale::de));
        const AppTranslations &de = currentTranslations();
        QCOMPARE(de.meta().locale, AppLocale::de);
        // Expected texts are taken from the active German translations, so rewording the German
        // file does not break the test.
        QCOMPARE(object->property("status").toString(), de.records().status().statusFailed());
        QCOMPARE(object->property("removal").toString(), de.actions().delete_());
        QCOMPARE(object->property("paired").toString(),
                 de.pairing().pairedWith({.deviceName = QStringLiteral("Office")}));
        QCOMPARE(object->property("product").toString(), QStringLiteral("Lumivex"));
        QCOMPARE(engine.uiLanguage(), QStringLiteral("de"));
    }

    void exportPathsAndNames_data() {
        QTest::addColumn<int>("stored"); // -1: automatic
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("name");
        // Automatic exports the English file, not that of the device's language.
        QTest::newRow("automatic") << -1 << QStringLiteral("assets/i18n/en.json")
                                   << QStringLiteral("Lumivex (en).json");
        QTest::newRow("en") << int(AppLocale::en) << QStringLiteral("assets/i18n/en.json")
                            << QStringLiteral("Lumivex (en).json");
        QTest::newRow("de") << int(AppLocale::de) << QStringLiteral("assets/i18n/de.json")
                            << QStringLiteral("Lumivex (de).json");
        QTest::newRow("zh-Hant") << int(AppLocale::zhHant) << QStringLiteral("assets/i18n/zh-Hant.json")
                                 << QStringLiteral("Lumivex (zh-Hant).json");
    }
    void exportPathsAndNames() {
        QFETCH(int, stored);
        QFETCH(QString, asset);
        QFETCH(QString, name);
        // A negative value becomes nullopt, the automatic choice; the others are AppLocale values
        // cast back.
        const auto locale = stored < 0 ? std::nullopt : std::optional(static_cast<AppLocale>(stored));
        QCOMPARE(translationAssetPath(locale), asset);
        QCOMPARE(suggestedTranslationFileName(locale), name);
    }

    // The export writes the shipped file byte for byte, whatever the active locale, over an existing file.
    void exportWritesTheFileUnchanged() {
        awaitTask(setAppLocale(AppLocale::ja));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.json"));
        {
            // The block closes the file before the export opens it. The 100000 bytes must be
            // replaced as a whole: a write that did not cut off the old end would leave x
            // characters behind a shorter text.
            QFile existing(target);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write(QByteArray(100000, 'x'));
        }
        QString suggested;
        QStringList errors;
        const auto result = awaitTask(exportTranslationFile(std::nullopt, pickerReturning(target, &suggested),
                                                            [&errors](QString e) { errors.append(e); }));
        QCOMPARE(result, TranslationExportResult::exported);
        QCOMPARE(suggested, QStringLiteral("Lumivex (en).json"));
        QVERIFY(errors.isEmpty());
        const QByteArray source = readAll(QFINDTESTDATA("../../assets/i18n/en.json"));
        // readAll gives empty for a file it cannot open; without this check two empty results
        // would pass as equal.
        QVERIFY(!source.isEmpty());
        QCOMPARE(readAll(target), source);
    }

    void exportCanceledOrFailing() {
        // The error message is compared in English below, so the locale left by the test before
        // must not stay.
        awaitTask(setAppLocale(AppLocale::en));
        QTemporaryDir dir;
        QString suggested;
        QStringList errors;
        const auto report = [&errors](QString e) { errors.append(e); };
        QCOMPARE(awaitTask(
                     exportTranslationFile(AppLocale::en, pickerReturning(std::nullopt, &suggested), report)),
                 TranslationExportResult::canceled);
        QVERIFY(errors.isEmpty());

        // The parent folders do not exist, so the write has to fail whatever rights the test runs
        // with.
        const QString unwritable = dir.filePath(QStringLiteral("missing/folder/out.json"));
        QCOMPARE(
            awaitTask(exportTranslationFile(AppLocale::en, pickerReturning(unwritable, &suggested), report)),
            TranslationExportResult::writeFailed);
        // One message in total, since the list also covers the canceled export above, which
        // reports nothing.
        QCOMPARE(errors, QStringList{QStringLiteral("Could not save the translation file")});
        QVERIFY(!QFile::exists(unwritable));
    }
};

QTEST_GUILESS_MAIN(TestAppLocale)
#include "tst_app_locale.moc"
