/*
 * Builds the tray menu as a flat list that starts with open and ends with quit, placing a status
 * line and the session's actions between them while there is a peer.
 */
#include "core/tray/tray_menu.h"

#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"

QList<TrayMenuItem> trayMenuItems(const std::optional<QString> &peer, bool recording) {
    const TrayTranslations &texts = currentTranslations().tray();
    const TrayMenuItem separator{std::nullopt, true, QString(), false};
    QList<TrayMenuItem> items{{TrayEntry::open, false, texts.showApp(), true}};
    if (peer) {
        items << separator;
        items << TrayMenuItem{std::nullopt, false,
                              recording ? texts.isRecordingYourWebcam({.deviceName = *peer})
                                        : texts.isViewingYourWebcam({.deviceName = *peer}),
                              false};
        // With a peer the menu has six items, or seven while recording; without one it has three:
        // open, separator, quit.
        if (recording)
            items << TrayMenuItem{TrayEntry::stopRecording, false, texts.stopRecording(), true};
        items << TrayMenuItem{TrayEntry::endSession, false, texts.endSession(), true};
    }
    items << separator << TrayMenuItem{TrayEntry::close, false, texts.quit(), true};
    return items;
}
