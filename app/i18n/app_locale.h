#pragma once

#include "core/model_mapping.h"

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
// Exact, case-sensitive match of a whole tag: "zh" alone is no locale.
std::optional<AppLocale> appLocaleFromTag(QStringView tag);

// Loads the locale's translations so that it can be made current; completes when loaded.
QCoro::Task<> loadAppLocale(AppLocale locale);
// Makes the locale with this tag current, en when the text is no tag of ours.
QCoro::Task<> setAppLocaleRaw(QString tag);
// Makes the locale that best matches the platform's preferred languages current (en when none does)
// and keeps following the device from then on.
QCoro::Task<> useDeviceLocale();
// Makes the locale current and stops following the device.
QCoro::Task<> setAppLocale(AppLocale locale);

AppLocale currentAppLocale();
bool followsDeviceLocale();
