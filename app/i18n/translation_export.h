#pragma once

#include "i18n/app_locale.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// The translation file of a stored locale choice, as its asset path: "assets/i18n/en.json" for the
// automatic choice and for en, else "assets/i18n/" + tag + ".json".
QString translationAssetPath(std::optional<AppLocale> stored);
// "Lumivex (de).json"; "Lumivex (en).json" for the automatic choice. The product name comes from the
// active locale's texts.
QString suggestedTranslationFileName(std::optional<AppLocale> stored);

enum class TranslationExportResult { exported, canceled, assetUnreadable, writeFailed };

// Asks for a path with the suggested name (nullopt when the user cancels).
using SaveFilePicker = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

// Writes the stored choice's translation file unchanged to the path the user picks, replacing what is
// there. A failed write reports the translated message through showError (which shows it only while its
// dialog is still there); a canceled pick or an unreadable asset ends quietly.
QCoro::Task<TranslationExportResult> exportTranslationFile(std::optional<AppLocale> stored,
                                                           SaveFilePicker pickPath,
                                                           std::function<void(QString)> showError);
