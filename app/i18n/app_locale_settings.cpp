/*
 * Holds the loaded translation trees and the active locale, and switches between locales. Each way
 * of choosing one (directly, by tag or from the device) meets in activate(), which loads the tree
 * first, then records the choice and announces a change. A device locale change arrives through
 * the event filter and has an effect only while the device is followed. The free functions at the
 * end forward to the single instance.
 */
#include "i18n/app_locale_settings.h"

#include "core/task_util.h"
#include "i18n/app_translations.h"
#include "i18n/app_translations_factory.h"
#include "i18n/toolkit_translations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <qcoro/qcorosignal.h>

AppLocaleSettings &AppLocaleSettings::instance() {
    // Never deleted, so its destructor cannot run at process end after the application object is
    // gone.
    static AppLocaleSettings *settings = new AppLocaleSettings(); // lives until the process ends
    return *settings;
}

AppLocaleSettings::AppLocaleSettings()
    : preferredLocales_([] { return QLocale::system().uiLanguages(); }),
      toolkitTranslations_(std::make_unique<ToolkitTranslations>()) {
    // currentTranslations() falls back on this entry with at(), so it has to be there from the
    // start.
    loadedTranslations_[AppLocale::en] = buildTranslations(AppLocale::en);
    // The application object must exist at first use; without it no filter is installed and locale
    // changes of the device go unnoticed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

AppLocaleSettings::~AppLocaleSettings() = default;

bool AppLocaleSettings::eventFilter(QObject *watched, QEvent *event) {
    // A filter on the application object sees the events of other objects too, so only the event
    // sent to the application itself counts.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
        detachTask(deviceLocalesChanged(), Logger(QStringLiteral("Translations")),
                   QStringLiteral("Following the device locale"));
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> AppLocaleSettings::ensureLocaleLoaded(AppLocale locale) {
    // A second request for a locale that is loading waits for that load.
    while (!loadedTranslations_.count(locale) && localesInLoading_.contains(locale))
        co_await qCoro(this, &AppLocaleSettings::localeLoaded);
    if (loadedTranslations_.count(locale))
        co_return;
    // Nothing suspends between the checks above and this insert, so a locale has one load running
    // at a time.
    localesInLoading_.insert(locale);
    try {
        std::shared_ptr<AppTranslations> tree = co_await loadTranslations(locale);
        loadedTranslations_[locale] = std::move(tree);
    } catch (...) {
        localesInLoading_.remove(locale);
        Q_EMIT localeLoaded(locale); // waiters try the load themselves
        throw;
    }
    // Removed before the signal, since a waiter resumed by it must not find the locale still
    // marked as loading.
    localesInLoading_.remove(locale);
    Q_EMIT localeLoaded(locale);
}

QCoro::Task<> AppLocaleSettings::preloadAllLocales() {
    // A load that throws ends the loop, and the locales after it are not loaded by this call.
    for (AppLocale locale : allAppLocales())
        co_await ensureLocaleLoaded(locale);
}

QCoro::Task<> AppLocaleSettings::activate(AppLocale locale, bool followsDevice) {
    // Awaited before any state changes: if the load throws, the previous locale and the follow
    // setting stay as they were.
    co_await ensureLocaleLoaded(locale);
    // No locale is active at first, so even activating en counts as a change then. Activating the
    // same locale again only updates the follow setting, without a signal.
    const bool changed = activeLocale_ != locale;
    activeLocale_ = locale;
    followsDeviceLocale_ = followsDevice;
    if (changed) {
        // The standard controls' texts switch first: views rebuilt on the signal read them.
        toolkitTranslations_->apply(locale);
        Q_EMIT localeChanged();
    }
}

QCoro::Task<AppLocale> AppLocaleSettings::setAppLocale(AppLocale locale) {
    co_await activate(locale, false);
    co_return locale;
}

QCoro::Task<> AppLocaleSettings::followDeviceLocale() {
    // Asked anew on each call, so a changed device list is picked up.
    const QStringList preferred = preferredLocales_();
    const AppLocale locale = resolveDeviceLocales(preferred);
    co_await activate(locale, true);
}

QCoro::Task<> AppLocaleSettings::setAppLocaleRaw(QString tag) {
    const AppLocale locale = resolveLocaleTag(tag);
    co_await activate(locale, false);
}

QCoro::Task<> AppLocaleSettings::deviceLocalesChanged() {
    // An explicit choice has cleared the flag, and the device's change then leaves it alone.
    if (followsDeviceLocale_)
        co_await followDeviceLocale();
}

void AppLocaleSettings::setPreferredLocalesSource(std::function<QStringList()> source) {
    preferredLocales_ = std::move(source);
}

// Entries are not removed from the map, so the reference outlives a later switch of locale; it
// then still shows the old language.
const AppTranslations &AppLocaleSettings::currentTranslations() const {
    const auto found = loadedTranslations_.find(activeLocale_.value_or(AppLocale::en));
    return found != loadedTranslations_.end() ? *found->second : *loadedTranslations_.at(AppLocale::en);
}

std::shared_ptr<const AppTranslations> AppLocaleSettings::loadedTranslations(AppLocale locale) const {
    const auto found = loadedTranslations_.find(locale);
    return found != loadedTranslations_.end() ? found->second : nullptr;
}

QString AppLocaleSettings::languageName(AppLocale locale) const {
    const auto tree = loadedTranslations(locale);
    return tree ? tree->languageName() : QString();
}

const AppTranslations &currentTranslations() {
    return AppLocaleSettings::instance().currentTranslations();
}

QCoro::Task<> ensureLocaleLoaded(AppLocale locale) {
    return AppLocaleSettings::instance().ensureLocaleLoaded(locale);
}

QCoro::Task<> setAppLocaleRaw(QString tag) {
    return AppLocaleSettings::instance().setAppLocaleRaw(std::move(tag));
}

QCoro::Task<> followDeviceLocale() {
    return AppLocaleSettings::instance().followDeviceLocale();
}

QCoro::Task<> setAppLocale(AppLocale locale) {
    // Awaited here instead of returned, because the member's task yields the locale and this one
    // yields nothing.
    co_await AppLocaleSettings::instance().setAppLocale(locale);
}

AppLocale currentAppLocale() {
    return AppLocaleSettings::instance().activeLocale().value_or(AppLocale::en);
}

bool followsDeviceLocale() {
    return AppLocaleSettings::instance().followsDeviceLocale();
}
