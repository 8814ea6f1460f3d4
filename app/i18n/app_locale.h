#pragma once

#include "core/model_mapping.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <optional>
#include <qcoro/qcorotask.h>

// The languages the app is translated into. The declaration order is the order start-up loads them in.
enum class AppLocale {
    en,
    ar,
    cs,
    de,
    el,
    es,
    fi,
    fr,
    id,
    it,
    ja,
    ko,
    nl,
    pl,
    pt,
    ro,
    ru,
    sv,
    tr,
    uk,
    zhHans,
    zhHant
};

template <> struct EnumNames<AppLocale> {
    static constexpr const char *typeName = "AppLocale";
    static constexpr std::array names{"en", "ar", "cs", "de", "el",     "es",    "fi", "fr",
                                      "id", "it", "ja", "ko", "nl",     "pl",    "pt", "ro",
                                      "ru", "sv", "tr", "uk", "zhHans", "zhHant"};
};

// Every locale, in declaration order.
const std::array<AppLocale, EnumNames<AppLocale>::names.size()> &allAppLocales();

QString languageCode(AppLocale locale);
// Only the two Chinese locales have one ("Hans", "Hant"); the others give an empty text.
QString scriptCode(AppLocale locale);
// The language code, then "-" and the script code when there is one: "de", "zh-Hans".
QString languageTag(AppLocale locale);
// The toolkit's locale for ours (language and script), and all of them in declaration order: what the app
// declares as its supported locales.
QLocale toolkitLocale(AppLocale locale);
QList<QLocale> supportedLocales();
// Exact, case-sensitive match of a whole tag: "zh" alone is no locale.
std::optional<AppLocale> appLocaleFromTag(QStringView tag);

// The best locale for a language tag ("de-AT" -> de, "zh-Hant-TW" -> zhHant, "zh-TW" -> zhHans); en for
// a tag of another form or a language we do not have.
AppLocale resolveLocaleTag(QStringView tag);
// The first of the platform's preferred locales (most preferred first) that we have; an English one
// stops the search with en, any other language we lack is skipped. en when none matches.
AppLocale resolveDeviceLocales(const QStringList &preferred);

// Loads the locale's translation tree when it is not loaded yet; completes once it is.
QCoro::Task<> ensureLocaleLoaded(AppLocale locale);
// Makes the locale with this tag active (resolved as resolveLocaleTag does) and stops following the device.
QCoro::Task<> setAppLocaleRaw(QString tag);
// Makes the best locale for the platform's preferred locales active and keeps following them.
QCoro::Task<> followDeviceLocale();
// Makes the locale active and stops following the device.
QCoro::Task<> setAppLocale(AppLocale locale);

// The active locale; en before any has been made active.
AppLocale currentAppLocale();
bool followsDeviceLocale();
