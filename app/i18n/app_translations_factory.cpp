/*
 * Reads translation files from the app's resources and builds text trees from them. Loading fills
 * a table cache kept for the whole run, and building only wraps a cached table, so loading has to
 * come first for locales other than English. English bypasses the cache and uses its own table.
 */
#include "i18n/app_translations_factory.h"

#include "core/errors.h"
#include "core/logging.h"
#include "i18n/app_translations.h"

#include <QFile>
#include <map>

namespace {

// The texts of each locale loaded so far; a tree shares its locale's table.
std::map<AppLocale, std::shared_ptr<const TextTable>> &loadedTexts() {
    static std::map<AppLocale, std::shared_ptr<const TextTable>> texts;
    return texts;
}

std::shared_ptr<const TextTable> readTexts(AppLocale locale) {
    const Logger log(QStringLiteral("Translations"));
    QFile file(translationResourcePath(locale));
    if (!file.open(QIODevice::ReadOnly)) {
        // A locale without its file shows the English texts.
        log.fine(QStringLiteral("No translation file for %1; it shows English").arg(languageTag(locale)));
        // Copied, because the locale is set on it and the shared English table must keep its own.
        auto english = std::make_shared<TextTable>(*englishTextTable());
        english->locale = locale;
        return english;
    }
    TextTableIssues issues;
    // Problems in the file are counted and logged, not thrown; the table is used all the same.
    auto table = parseTextTable(locale, file.readAll(), &issues);
    if (!issues.ok())
        log.warning(
            QStringLiteral("Translation %1: %2 keys missing, %3 invalid, %4 unknown; they show English")
                .arg(languageTag(locale))
                .arg(issues.missing.size())
                .arg(issues.invalid.size())
                .arg(issues.unknown.size()));
    return table;
}

} // namespace

QString translationResourcePath(AppLocale locale) {
    return QStringLiteral(":/assets/i18n/") + languageTag(locale) + QStringLiteral(".json");
}

std::shared_ptr<AppTranslations> buildTranslations(AppLocale locale) {
    if (locale == AppLocale::en)
        return std::make_shared<AppTranslations>(englishTextTable());
    const auto found = loadedTexts().find(locale);
    if (found == loadedTexts().end())
        throw StateError(QStringLiteral("The texts of %1 are not loaded").arg(enumTextForm(locale)));
    return std::make_shared<AppTranslations>(found->second);
}

QCoro::Task<std::shared_ptr<AppTranslations>> loadTranslations(AppLocale locale) {
    // Each locale is read once, and the English copy for an absent file is cached too, so the file
    // is not looked for again. The read runs synchronously, before the task completes.
    if (locale != AppLocale::en && !loadedTexts().count(locale))
        loadedTexts()[locale] = readTexts(locale);
    co_return buildTranslations(locale);
}
