#include "i18n/toolkit_translations.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QLibraryInfo>

QStringList ToolkitTranslations::catalogNames(AppLocale locale) {
    switch (locale) {
    case AppLocale::en:
        return {};
    case AppLocale::pt:
        // Our Portuguese is the European one, but the toolkit's European catalog lacks the texts of its
        // newer controls: the Brazilian one fills them in.
        return {QStringLiteral("qt_pt_BR"), QStringLiteral("qt_pt_PT")};
    case AppLocale::zhHans:
        return {QStringLiteral("qt_zh_CN")};
    case AppLocale::zhHant:
        return {QStringLiteral("qt_zh_TW")};
    default:
        return {QStringLiteral("qt_") + languageCode(locale)};
    }
}

bool ToolkitTranslations::apply(AppLocale locale) {
    for (const std::unique_ptr<QTranslator> &translator : installed_)
        QCoreApplication::removeTranslator(translator.get());
    installed_.clear();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The one installed last is asked first.
    for (const QString &name : catalogNames(locale)) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(name, folder))
            continue;
        QCoreApplication::installTranslator(translator.get());
        installed_.push_back(std::move(translator));
    }
    if (installed_.empty() && locale != AppLocale::en)
        Logger(QStringLiteral("Translations"))
            .fine(QStringLiteral("The toolkit has no texts for ") + languageTag(locale) +
                  QStringLiteral(": its standard controls stay in English"));
    return !installed_.empty();
}
