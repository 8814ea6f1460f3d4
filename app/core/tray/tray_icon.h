#pragma once

#include "core/tray/tray_menu.h"

#include <QObject>

// The platform's tray icon with its context menu. Calls may fail (with an exception).
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void destroy() = 0;
    virtual void setIcon(const QString &assetPath, bool isTemplate) = 0;
    virtual void setContextMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void popUpContextMenu() = 0;

Q_SIGNALS:
    void leftMouseDown();
    void rightMouseDown();
    void menuItemClicked(TrayEntry entry);
};
