/*
 * Translates between the app's locales, language tags and the names platforms report, and picks
 * the closest locale for a request. Tags are split strictly by a pattern, platform names leniently
 * by field; the latter are then rebuilt as a plain tag, so both end in the same scoring. The tags
 * come from the enum's names, with the two Chinese locales as special cases. English is the result
 * whenever nothing fits.
 */
#include "i18n/app_locale.h"

#include <QRegularExpression>

namespace {

// Script and region are empty when the tag has none.
struct TagParts {
    QString language;
    QString script;
    QString region;
};

// language (2-3 lower-case letters), then an optional script (4 letters), then an optional region
// (2 upper-case letters or 3 digits), separated by "-" or "_".
std::optional<TagParts> splitTag(QStringView tag) {
    // The script is tried first but needs four letters, so in "zh-TW" it is skipped and "TW"
    // becomes the region. Anything left over, such as a variant, makes the whole tag fail.
    static const QRegularExpression form(
        QStringLiteral("^([a-z]{2,3})(?:[-_]([A-Za-z]{4}))?(?:[-_]([A-Z]{2}|[0-9]{3}))?$"));
    const QRegularExpressionMatch match = form.match(tag.toString());
    if (!match.hasMatch())
        return std::nullopt;
    // Title case makes "zh-hant" equal to the "Hant" that scriptCode gives; an absent script stays
    // empty.
    const QString script = match.captured(2);
    return TagParts{match.captured(1), script.left(1).toUpper() + script.mid(1).toLower(), match.captured(3)};
}

// ISO 639 codes that were replaced; platforms still report some of them (old Android gives "in").
QString currentLanguageCode(const QString &language) {
    static const QHash<QString, QString> replaced{{QStringLiteral("in"), QStringLiteral("id")},
                                                  {QStringLiteral("iw"), QStringLiteral("he")},
                                                  {QStringLiteral("ji"), QStringLiteral("yi")},
                                                  {QStringLiteral("jw"), QStringLiteral("jv")},
                                                  {QStringLiteral("mo"), QStringLiteral("ro")}};
    // A code outside the table is returned unchanged.
    return replaced.value(language, language);
}

// A platform locale as the platform reports it ("de_DE", "zh-Hant-HK", "sr-Latn-RS", "en-US-POSIX"):
// its language (current code, lower case), script (title case) and region (upper case). Parts that are
// neither script nor region are dropped.
TagParts platformLocaleParts(const QString &name) {
    // The extra separators cut off encodings and modifiers: "de_DE.UTF-8@euro" gives de, DE, UTF,
    // 8, euro, and the loop stops at "UTF".
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[-_.@]")));
    TagParts out;
    out.language = currentLanguageCode(parts.value(0).toLower());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // Fields are told apart by length, and a script counts only before the region.
        // "zh-Hant-HK" fills both, while "en-US-POSIX" stops at the five-letter field.
        if (part.size() == 4 && out.script.isEmpty() && out.region.isEmpty())
            out.script = part.left(1).toUpper() + part.mid(1).toLower();
        else if ((part.size() == 2 || (part.size() == 3 && part.toInt() > 0)) && out.region.isEmpty())
            out.region = part.toUpper();
        else
            break;
    }
    return out;
}

} // namespace

const std::array<AppLocale, EnumNames<AppLocale>::names.size()> &allAppLocales() {
    static const auto all = [] {
        std::array<AppLocale, EnumNames<AppLocale>::names.size()> out{};
        // Each index is cast to a locale, so the enum must count from 0 without gaps and the names
        // must keep its order.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<AppLocale>(i);
        return out;
    }();
    return all;
}

// For all but Chinese the enum's name is itself the language code. A new locale with a script
// needs a case here and in scriptCode.
QString languageCode(AppLocale locale) {
    switch (locale) {
    case AppLocale::zhHans:
    case AppLocale::zhHant:
        return QStringLiteral("zh");
    default:
        return enumName(locale);
    }
}

QString scriptCode(AppLocale locale) {
    switch (locale) {
    case AppLocale::zhHans:
        return QStringLiteral("Hans");
    case AppLocale::zhHant:
        return QStringLiteral("Hant");
    default:
        return {};
    }
}

QString languageTag(AppLocale locale) {
    const QString script = scriptCode(locale);
    return script.isEmpty() ? languageCode(locale) : languageCode(locale) + QLatin1Char('-') + script;
}

QLocale toolkitLocale(AppLocale locale) {
    return QLocale(languageTag(locale));
}

QList<QLocale> supportedLocales() {
    QList<QLocale> out;
    for (AppLocale locale : allAppLocales())
        out.append(toolkitLocale(locale));
    return out;
}

std::optional<AppLocale> appLocaleFromTag(QStringView tag) {
    for (AppLocale locale : allAppLocales())
        if (tag == languageTag(locale))
            return locale;
    return std::nullopt;
}

AppLocale resolveLocaleTag(QStringView tag) {
    const std::optional<TagParts> parts = splitTag(tag);
    if (!parts)
        return AppLocale::en;
    AppLocale best = AppLocale::en;
    int bestScore = -1;
    for (AppLocale locale : allAppLocales()) {
        const QString script = scriptCode(locale);
        // Language counts 4, the same explicit script 3 more, and an equal script (both empty
        // included) 1 when the tag has no region. "zh-Hant-TW" gives zhHant 7 and zhHans 4;
        // "zh-TW" gives both 4, so the earlier zhHans wins; "de" gives de 5.
        int score = 0;
        if (languageCode(locale) == parts->language) {
            score += 4;
            if (!parts->script.isEmpty() && parts->script == script)
                score += 3;
        }
        if (script == parts->script && parts->region.isEmpty())
            score += 1;
        if (score > bestScore) { // the earlier locale wins a tie
            best = locale;
            bestScore = score;
        }
    }
    // A score of 1 means the script fits but the language does not: "vi-Hant" gives zhHant 1,
    // which must not turn Vietnamese into Chinese. A language match scores at least 4.
    return bestScore < 2 ? AppLocale::en : best;
}

AppLocale resolveDeviceLocales(const QStringList &preferred) {
    for (const QString &name : preferred) {
        const TagParts parts = platformLocaleParts(name);
        QStringList fields{parts.language};
        if (!parts.script.isEmpty())
            fields.append(parts.script);
        if (!parts.region.isEmpty())
            fields.append(parts.region);
        const AppLocale resolved = resolveLocaleTag(fields.join(QLatin1Char('-')));
        // The resolver answers en both for English and for no match, so the language decides which
        // it was. "da-DK", "fr-FR" skips Danish and gives fr; "en-GB", "fr-FR" stops at en.
        if (resolved != AppLocale::en || parts.language == QLatin1String("en"))
            return resolved;
    }
    return AppLocale::en;
}
