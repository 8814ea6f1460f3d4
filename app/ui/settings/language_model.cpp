/*
 * Presents the app's languages as a flat list and changes or exports the stored choice. Rows
 * follow the locale enum, and texts come from the shared locale settings, whose load and change
 * signals are passed on as model signals. The stored choice is read from the settings on each
 * call, not cached here. Choosing and exporting run as coroutines that may outlive the model, so
 * they hold it by a QPointer. Without a usable container the list still works, but there is no
 * stored choice and choosing does nothing.
 */
#include "ui/settings/language_model.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "i18n/language_choice.h"
#include "i18n/translation_export.h"
#include "net/app_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

namespace {

// A function-local static is built on first use and then shared, so the returned reference stays
// valid for the coroutines.
const Logger &log() {
    static const Logger logger(QStringLiteral("Translations"));
    return logger;
}

int localeCount() {
    return int(allAppLocales().size());
}

} // namespace

LanguageModel::LanguageModel(QObject *parent) : LanguageModel(AppContainer::global(), parent) {}

// A disposed container is treated like none, so the other methods need only test the pointer for
// null.
LanguageModel::LanguageModel(AppContainer *container, QObject *parent)
    : QAbstractListModel(parent), container_(container && !container->isDisposed() ? container : nullptr) {
    AppLocaleSettings &locales = AppLocaleSettings::instance();
    connect(&locales, &AppLocaleSettings::localeLoaded, this, [this](AppLocale locale) {
        // The enum value serves as the row, here and in selectedIndex(), while data() indexes
        // allAppLocales() by row. The list must therefore stay in enum order, or the wrong row is
        // refreshed.
        const QModelIndex row = index(int(locale));
        // Only the names depend on loaded translations; tag and badge code stay the same.
        Q_EMIT dataChanged(row, row, {OwnNameRole, NameRole});
        ++revision_;
        Q_EMIT revisionChanged();
        // The current language's own name may just have replaced its tag, although the locale
        // itself did not change.
        if (locale == currentAppLocale())
            Q_EMIT currentChanged();
    });
    connect(&locales, &AppLocaleSettings::localeChanged, this, &LanguageModel::currentChanged);
    // Fires for a change of any setting, so bindings may read the same selection again.
    if (container_)
        connect(&container_->get<SettingsNotifier>(), &Notifier::changed, this,
                &LanguageModel::selectionChanged);
}

int LanguageModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : localeCount();
}

QVariant LanguageModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= localeCount())
        return {};
    const AppLocale locale = allAppLocales()[size_t(index.row())];
    switch (role) {
    case TagRole:
        return languageTag(locale);
    case CodeRole:
        return badgeCode(locale);
    case OwnNameRole:
        return languageOwnName(locale);
    case NameRole:
        // Unlike OwnNameRole this has no fallback: the text is empty while the name is not loaded.
        return AppLocaleSettings::instance().languageName(locale);
    default:
        return {};
    }
}

QHash<int, QByteArray> LanguageModel::roleNames() const {
    return {{TagRole, "tag"}, {CodeRole, "code"}, {OwnNameRole, "ownName"}, {NameRole, "name"}};
}

std::optional<AppLocale> LanguageModel::stored() const {
    // Empty both for the automatic choice and for a missing container; callers cannot tell them
    // apart.
    return container_ ? container_->get<SettingsNotifier>().state().locale : std::nullopt;
}

QString LanguageModel::selectedTag() const {
    const std::optional<AppLocale> choice = stored();
    return choice ? languageTag(*choice) : QString();
}

int LanguageModel::selectedIndex() const {
    const std::optional<AppLocale> choice = stored();
    return choice ? int(*choice) : -1;
}

QString LanguageModel::codeOf(const QString &tag) const {
    const std::optional<AppLocale> locale = localeOfTag(tag);
    return locale ? badgeCode(*locale) : QString();
}

QString LanguageModel::ownNameOf(const QString &tag) const {
    const std::optional<AppLocale> locale = localeOfTag(tag);
    return locale ? languageOwnName(*locale) : QString();
}

bool LanguageModel::canExport() const {
    return isDesktop();
}

QString LanguageModel::badgeCode(AppLocale locale) {
    return languageCode(locale).toUpper();
}

QString LanguageModel::languageOwnName(AppLocale locale) {
    const QString name = AppLocaleSettings::instance().languageName(locale);
    return name.isEmpty() ? languageTag(locale) : name;
}

std::optional<AppLocale> LanguageModel::localeOfTag(const QString &tag) {
    return appLocaleFromTag(tag);
}

void LanguageModel::loadAllLocales() {
    // Not awaited: the rows update one by one through the localeLoaded handler of the constructor.
    detachTask(AppLocaleSettings::instance().preloadAllLocales(), log(),
               QStringLiteral("Loading the languages"));
}

void LanguageModel::chooseLanguage(const QString &tag) {
    if (!container_)
        return;
    const std::optional<AppLocale> choice = tag.isEmpty() ? std::nullopt : localeOfTag(tag);
    // An unknown tag is ignored: nothing is stored and chosen is not emitted.
    if (!tag.isEmpty() && !choice)
        return;
    // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
    // parameters into its frame, while captures would stay in the lambda object, which is gone
    // once this method returns.
    auto run = [](QPointer<LanguageModel> self, SettingsNotifier *settings,
                  std::optional<AppLocale> locale) -> QCoro::Task<> {
        try {
            // The desktop shell rebuilds the tray menu itself whenever the stored language changes.
            const std::function<QCoro::Task<>()> noTrayRebuild;
            // The leading :: selects the free function; the plain name would find this class's own
            // method.
            co_await ::chooseLanguage(*settings, locale, noTrayRebuild);
        } catch (...) {
            log().warning(QStringLiteral("Could not change the language"),
                          errorText(std::current_exception()));
        }
        // Also reached after a caught failure, so the dialog closes either way.
        if (self)
            Q_EMIT self->chosen();
    };
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    run(this, &container_->get<SettingsNotifier>(), choice);
}

void LanguageModel::exportTranslation() {
    const SaveFilePicker pick = [](QString suggestedName) -> QCoro::Task<std::optional<QString>> {
        // The save dialog of Qt Widgets: QML's cannot preset a file name.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            co_return std::nullopt;
        // Blocks in a nested event loop until the user decides; a cancelled dialog returns an
        // empty path.
        const QString path = QFileDialog::getSaveFileName(
            nullptr, currentTranslations().settings().languageDialog().editTranslation(), suggestedName);
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    auto run = [](QPointer<LanguageModel> self, std::optional<AppLocale> choice,
                  SaveFilePicker picker) -> QCoro::Task<> {
        try {
            // Tests the model at the time of the error, since it may be destroyed while the export
            // waits. The function is a local of the coroutine and so lives until the export ends.
            const std::function<void(QString)> showError = [self](QString text) {
                if (!self || !self->container_)
                    return;
                if (auto prompts = self->container_->get<AppPromptsHolder>().get())
                    prompts->showError(text);
            };
            co_await exportTranslationFile(choice, picker, showError);
        } catch (...) {
            log().warning(QStringLiteral("Could not export the translation file"),
                          errorText(std::current_exception()));
        }
    };
    // The choice is read now; changing the language while the save dialog is open does not alter
    // what is exported.
    run(this, stored(), pick);
}
