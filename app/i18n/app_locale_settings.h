#pragma once

#include "i18n/app_locale.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <map>
#include <memory>
#include <qcoro/qcorotask.h>

class AppTranslations;
class ToolkitTranslations;

// The app-wide locale state: the trees loaded so far (English from the start, the others on first need),
// the active locale and whether it follows the device. One instance, created on first use, kept until the
// app ends. The free functions of app_locale.h act on it.
class AppLocaleSettings : public QObject {
    Q_OBJECT
public:
    static AppLocaleSettings &instance();

    QCoro::Task<AppLocale> setAppLocale(AppLocale locale);
    QCoro::Task<> followDeviceLocale();
    QCoro::Task<> setAppLocaleRaw(QString tag);
    QCoro::Task<> ensureLocaleLoaded(AppLocale locale);
    // Every locale, one after another.
    QCoro::Task<> preloadAllLocales();

    // The tree of the active locale; English before any locale is active or while it is not loaded.
    const AppTranslations &currentTranslations() const;
    // The locale's tree when it is loaded, else null.
    std::shared_ptr<const AppTranslations> loadedTranslations(AppLocale locale) const;
    // The locale's name for itself, empty while its tree is not loaded.
    QString languageName(AppLocale locale) const;
    // Absent until a locale has been made active.
    std::optional<AppLocale> activeLocale() const { return activeLocale_; }
    bool followsDeviceLocale() const { return followsDeviceLocale_; }

    // The platform's preferred locales, most preferred first; tests replace the source.
    void setPreferredLocalesSource(std::function<QStringList()> source);
    // The platform's preferred locales changed: followed at once while following the device.
    QCoro::Task<> deviceLocalesChanged();

Q_SIGNALS:
    // The active tree changed: whatever shows texts reads them again.
    void localeChanged();
    void localeLoaded(AppLocale locale);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppLocaleSettings();
    ~AppLocaleSettings() override;
    QCoro::Task<> activate(AppLocale locale, bool followsDevice);

    std::map<AppLocale, std::shared_ptr<const AppTranslations>> loadedTranslations_;
    QSet<AppLocale> localesInLoading_;
    std::optional<AppLocale> activeLocale_;
    bool followsDeviceLocale_ = false;
    std::function<QStringList()> preferredLocales_;
    std::unique_ptr<ToolkitTranslations> toolkitTranslations_;
};

// Shorthand for AppLocaleSettings::instance().currentTranslations(), for code outside the views too.
const AppTranslations &currentTranslations();
