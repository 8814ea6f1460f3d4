/*
 * Shows the tray icon and its menu and passes clicks on as signals. The icon comes into being with
 * the first setIcon, and each setContextMenu builds a whole new menu in place of the last. A plain
 * click emits leftMouseDown, and an entry that has a key emits menuItemClicked with it.
 */
#include "platform/qt_tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QStyle>

namespace {

// Assets ship inside the app: a relative asset path names the resource, never a file of the working folder.
QString assetFile(const QString &assetPath) {
    // "img/a.png" becomes ":/img/a.png"; an absolute path, or one that already starts with ":/",
    // stays as it is.
    return QDir::isRelativePath(assetPath) ? QStringLiteral(":/") + assetPath : assetPath;
}

} // namespace

QtTrayIcon::QtTrayIcon(QObject *parent) : TrayIcon(parent) {}

QtTrayIcon::~QtTrayIcon() {
    destroy();
}

void QtTrayIcon::destroy() {
    // Both pointers end up null, so calling this again, as the destructor may, does nothing.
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
    const QString file = assetFile(assetPath);
    // A missing file gives a null icon, which falls back to the window icon and then to the
    // style's computer icon.
    QIcon icon(QFileInfo::exists(file) ? file : QString());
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
        // Labels are plain text (a peer's alias among them): '&' is no shortcut marker here.
        QAction *action =
            menu->addAction(QString(item.label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setEnabled(item.enabled);
        if (item.key) {
            const TrayEntry entry = *item.key;
            connect(action, &QAction::triggered, this, [this, entry] { Q_EMIT menuItemClicked(entry); });
        }
    }
    // QSystemTrayIcon does not own its menu. The new one is set before the assignment below
    // destroys the old one, so the icon is not left pointing at a deleted menu.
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
