#include "i18n/app_locale.h"

#include <QLocale>

namespace {

struct CurrentLocale {
    AppLocale locale = AppLocale::en;
    bool followsDevice = false;
};

CurrentLocale &current() {
    static CurrentLocale state;
    return state;
}

// The platform lists its languages most preferred first, each possibly with a region ("de-AT") or
// without a script ("zh-TW"); QLocale fills in the likely script, so Taiwan Chinese finds zh-Hant.
std::optional<AppLocale> matchPreferred(const QStringList &preferred) {
    for (const QString &name : preferred) {
        const QLocale platform(name);
        if (platform.language() == QLocale::C)
            continue;
        const QString language = QLocale::languageToCode(platform.language());
        const QString script = QLocale::scriptToCode(platform.script());
        for (AppLocale candidate : allAppLocales()) {
            if (languageCode(candidate) != language)
                continue;
            const QString candidateScript = scriptCode(candidate);
            if (candidateScript.isEmpty() || candidateScript == script)
                return candidate;
        }
    }
    return std::nullopt;
}

} // namespace

const std::array<AppLocale, EnumNames<AppLocale>::names.size()> &allAppLocales() {
    static const auto all = [] {
        std::array<AppLocale, EnumNames<AppLocale>::names.size()> out{};
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<AppLocale>(i);
        return out;
    }();
    return all;
}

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

std::optional<AppLocale> appLocaleFromTag(QStringView tag) {
    for (AppLocale locale : allAppLocales())
        if (tag == languageTag(locale))
            return locale;
    return std::nullopt;
}

QCoro::Task<> loadAppLocale(AppLocale) {
    // The translation tree is compiled in for now, so every locale is ready.
    co_return;
}

QCoro::Task<> setAppLocaleRaw(QString tag) {
    const AppLocale locale = appLocaleFromTag(tag).value_or(AppLocale::en);
    co_await loadAppLocale(locale);
    current() = {locale, false};
}

QCoro::Task<> useDeviceLocale() {
    const AppLocale locale = matchPreferred(QLocale::system().uiLanguages()).value_or(AppLocale::en);
    co_await loadAppLocale(locale);
    current() = {locale, true};
}

QCoro::Task<> setAppLocale(AppLocale locale) {
    co_await loadAppLocale(locale);
    current() = {locale, false};
}

AppLocale currentAppLocale() {
    return current().locale;
}

bool followsDeviceLocale() {
    return current().followsDevice;
}
