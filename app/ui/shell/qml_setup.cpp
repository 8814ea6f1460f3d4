#include "ui/shell/qml_setup.h"

#include "core/logging.h"
#include "core/startup_trace.h"
#include "i18n/app_locale.h"
#include "i18n/app_locale_settings.h"
#include "i18n/qml_texts.h"
#include "ui/common/icons.h"
#include "ui/common/thumbnail_image_provider.h"

#include <QGuiApplication>
#include <QQmlEngine>

// Generated with the module's type registrations.
void qml_register_types_Lumivex();

QUrl appRootUrl() {
    return QUrl(QStringLiteral("qrc:/qt/qml/Lumivex/shell/Main.qml"));
}

void setUpQmlEngine(QQmlEngine &engine) {
    if (!loadIconFonts())
        Logger(QStringLiteral("UI")).warning(QStringLiteral("The icon fonts could not be loaded"));
    startup_trace::mark(QStringLiteral("icon fonts loaded"));
    static const bool textsRegistered = [] {
        // The module's own types first: a type registered at run time under the module's name would
        // otherwise make the engine take the module as present and never load its generated types.
        qml_register_types_Lumivex();
        registerTextsForQml();
        return true;
    }();
    Q_UNUSED(textsRegistered);
    startup_trace::mark(QStringLiteral("QML types registered"));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QString thumbnails = QLatin1String(ThumbnailImageProvider::providerId);
    if (!engine.imageProvider(thumbnails))
        engine.addImageProvider(thumbnails, new ThumbnailImageProvider);
    followActiveLocale(engine);
    // The pages lean and mirror with the language: right to left for Arabic.
    const auto applyDirection = [] {
        QGuiApplication::setLayoutDirection(toolkitLocale(currentAppLocale()).textDirection());
    };
    applyDirection();
    QObject::connect(&AppLocaleSettings::instance(), &AppLocaleSettings::localeChanged, &engine,
                     applyDirection);
}
