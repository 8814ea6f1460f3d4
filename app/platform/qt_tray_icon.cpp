#include "platform/qt_tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QStyle>

QtTrayIcon::QtTrayIcon(QObject *parent) : TrayIcon(parent) {}

QtTrayIcon::~QtTrayIcon() {
    destroy();
}

void QtTrayIcon::destroy() {
    if (icon_)
        icon_->hide();
    icon_.reset();
    menu_.reset();
}

void QtTrayIcon::setIcon(const QString &assetPath, bool) {
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        Q_EMIT leftMouseDown();
                });
    }
    QIcon icon(QFileInfo::exists(assetPath) ? assetPath : QString());
    if (icon.isNull())
        icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    icon_->setIcon(icon);
    icon_->show();
}

void QtTrayIcon::setContextMenu(const QList<TrayMenuItem> &items) {
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        if (item.key) {
            const TrayEntry entry = *item.key;
            connect(action, &QAction::triggered, this, [this, entry] { Q_EMIT menuItemClicked(entry); });
        }
    }
    if (icon_)
        icon_->setContextMenu(menu.get());
    menu_ = std::move(menu);
}

void QtTrayIcon::setToolTip(const QString &text) {
    if (icon_)
        icon_->setToolTip(text);
}

void QtTrayIcon::popUpContextMenu() {
    if (menu_)
        menu_->popup(QCursor::pos());
}
