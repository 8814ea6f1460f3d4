#pragma once

#include "i18n/app_locale.h"

#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

// The toolkit's own texts of its standard dialogs and controls ("Cancel", a file dialog's labels), in the
// app's language. They come from the toolkit's translation files; a locale the toolkit has no file for
// keeps its English texts.
class ToolkitTranslations {
public:
    // The toolkit's catalogs for the locale ("qt_de", "qt_zh_CN"), the one that wins last; none for
    // English, the toolkit's own.
    static QStringList catalogNames(AppLocale locale);

    // Puts the locale's catalogs in place of those installed before. False when the locale has none and
    // the texts are English.
    bool apply(AppLocale locale);

private:
    std::vector<std::unique_ptr<QTranslator>> installed_;
};
