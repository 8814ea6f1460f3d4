#include "i18n/qml_texts.h"

#include "i18n/app_locale_settings.h"
#include "i18n/texts_object.h"

#include <QQmlEngine>

void registerTextsForQml() {
    qmlRegisterSingletonType<Texts>("Lumivex", 1, 0, "Texts", [](QQmlEngine *, QJSEngine *) -> QObject * {
        // One object for the app's lifetime; QML must not delete it with an engine.
        static Texts *texts = new Texts();
        QQmlEngine::setObjectOwnership(texts, QQmlEngine::CppOwnership);
        return texts;
    });
}

void followActiveLocale(QQmlEngine &engine) {
    const auto apply = [&engine] { engine.setUiLanguage(languageTag(currentAppLocale())); };
    apply();
    QObject::connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, &engine, apply);
}
