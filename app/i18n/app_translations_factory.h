#pragma once

#include "i18n/app_locale.h"

#include <QMap>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class AppTranslations;

// A new tree of the locale. English is always at hand; any other locale's texts must have been loaded
// by loadTranslations first, else this fails with StateError.
std::shared_ptr<AppTranslations> buildTranslations(AppLocale locale);
// Loads the locale's texts from the app's resources when not loaded yet, then builds its tree.
QCoro::Task<std::shared_ptr<AppTranslations>> loadTranslations(AppLocale locale);
// The resource path of a locale's translation file: ":/assets/i18n/zh-Hant.json".
QString translationResourcePath(AppLocale locale);
