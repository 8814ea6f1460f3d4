#pragma once

#include "core/theme/color_scheme.h"

#include <QDBusConnection>
#include <QObject>
#include <memory>

class AppContainer;
class QDBusMessage;

// The desktop's light or dark preference, from the desktop portal's "color-scheme" setting on the
// session bus. Light where there is no bus, no portal or no preference.
class PlatformBrightness : public QObject {
    Q_OBJECT
public:
    static constexpr const char *portalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *portalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char *colorSchemeKey = "color-scheme";

    // Starts reading at once; the answer arrives later through changed().
    explicit PlatformBrightness(QDBusConnection bus, QObject *parent = nullptr);
    static std::unique_ptr<PlatformBrightness> create(AppContainer &container);

    Brightness brightness() const { return brightness_; }
    // True once the first read has finished, answered or not (at once where there is no bus).
    bool settled() const { return settled_; }

Q_SIGNALS:
    void changed();
    void settledChanged();

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    void apply(const QVariant &value);

    QDBusConnection bus_;
    Brightness brightness_ = Brightness::light;
    bool settled_ = false;
    bool changeSeen_ = false;
};
