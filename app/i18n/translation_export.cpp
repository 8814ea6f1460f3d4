/*
 * Copies a built-in translation file to a place the user picks. The stored choice selects both the
 * resource to read and the suggested file name, with the automatic choice counting as English. The
 * export reads the resource, waits for the picker, then writes, and each way out has its own
 * result value.
 */
#include "i18n/translation_export.h"

#include "core/logging.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"

#include <QFile>
#include <QSaveFile>

namespace {

QString exportedTag(std::optional<AppLocale> stored) {
    return stored ? languageTag(*stored) : QStringLiteral("en");
}

// QSaveFile writes to a temporary file and puts it in place on commit. A short write or a failed
// commit therefore leaves a file already at that path as it was.
bool writeWhole(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QString translationAssetPath(std::optional<AppLocale> stored) {
    return QStringLiteral("assets/i18n/") + exportedTag(stored) + QStringLiteral(".json");
}

QString suggestedTranslationFileName(std::optional<AppLocale> stored) {
    return currentTranslations().productName() + QStringLiteral(" (") + exportedTag(stored) +
           QStringLiteral(").json");
}

QCoro::Task<TranslationExportResult> exportTranslationFile(std::optional<AppLocale> stored,
                                                           SaveFilePicker pickPath,
                                                           std::function<void(QString)> showError) {
    const SaveFilePicker pick = std::move(pickPath);
    const auto report = std::move(showError);
    QFile asset(QStringLiteral(":/") + translationAssetPath(stored));
    if (!asset.open(QIODevice::ReadOnly))
        co_return TranslationExportResult::assetUnreadable;
    // Read before the picker opens, so an unreadable resource ends the export without asking for a
    // path.
    const QByteArray bytes = asset.readAll();

    const QString suggested = suggestedTranslationFileName(stored);
    const std::optional<QString> path = co_await pick(suggested);
    if (!path)
        co_return TranslationExportResult::canceled;
    if (!writeWhole(*path, bytes)) {
        Logger(QStringLiteral("Translations"))
            .warning(QStringLiteral("Could not write the translation file to %1").arg(*path));
        // The callback may be empty; the result still tells the caller of the failure. The message
        // is looked up after the wait, in the locale active by then.
        if (report)
            report(currentTranslations().settings().languageDialog().couldNotSaveTranslationFile());
        co_return TranslationExportResult::writeFailed;
    }
    co_return TranslationExportResult::exported;
}
