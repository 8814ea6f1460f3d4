#pragma once

#include "core/tray/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

// The tray icon through QSystemTrayIcon. Right clicks open the menu by the platform itself.
class QtTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    explicit QtTrayIcon(QObject *parent = nullptr);
    ~QtTrayIcon() override;

    // Whether the desktop has a tray (a status notifier host) at all.
    static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void destroy() override;
    void setIcon(const QString &assetPath, bool isTemplate) override;
    void setContextMenu(const QList<TrayMenuItem> &items) override;
    void setToolTip(const QString &text) override;
    void popUpContextMenu() override;

    // What the platform shows; null or empty before the first set.
    QIcon icon() const { return icon_ ? icon_->icon() : QIcon(); }
    const QMenu *menu() const { return menu_.get(); }

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};
