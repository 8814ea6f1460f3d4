#include "core/tray/tray_menu.h"

#include "i18n/app_texts.h"

QList<TrayMenuItem> trayMenuItems(const std::optional<QString> &peer, bool recording) {
    const TrayMenuItem separator{std::nullopt, true, QString(), false};
    QList<TrayMenuItem> items{{TrayEntry::open, false, texts::showApp(), true}};
    if (peer) {
        items << separator;
        items << TrayMenuItem{
            std::nullopt, false,
            recording ? texts::isRecordingYourWebcam(*peer) : texts::isViewingYourWebcam(*peer), false};
        if (recording)
            items << TrayMenuItem{TrayEntry::stopRecording, false, texts::stopRecording(), true};
        items << TrayMenuItem{TrayEntry::endSession, false, texts::endSession(), true};
    }
    items << separator << TrayMenuItem{TrayEntry::close, false, texts::quit(), true};
    return items;
}
