#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

#include "core/errors.h"
#include "core/theme/color_scheme.h"

// One display of the desktop, in logical pixels of the desktop.
struct DisplayArea {
    QRectF geometry;
    QRectF available; // without panels and docks; empty when unknown
    bool primary = false;
};

// The app's one main window and the displays it can be on, as the desktop's window manager offers them.
// Calls may fail (with an exception); callers guard them.
class WindowManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setMinimumSize(QSizeF size) = 0;
    // Without animation; either part may be left as it is.
    virtual void setBounds(std::optional<QPointF> position, std::optional<QSizeF> size) = 0;
    virtual QPointF position() const = 0;
    virtual QSizeF size() const = 0;
    // On the display under the mouse pointer, else the primary one, within its available area.
    virtual void center() = 0;
    virtual void hide() = 0;
    // Shows the window (restoring it when minimised), focuses it and puts it back in the taskbar.
    virtual void bringToFront() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    // The active window of the desktop: it has the keyboard focus.
    virtual bool isFocused() const = 0;
    virtual void minimize() = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    // While on, the close button only reports closeRequested.
    virtual void setPreventClose(bool prevent) = 0;
    virtual void setBrightness(Brightness brightness) = 0;
    // In the platform's order.
    virtual QList<DisplayArea> displays() const = 0;
    // Asks the window to enter or leave fullscreen; fullScreenChanged follows once it did.
    virtual void setFullScreen(bool) { throw StateError(QStringLiteral("This window cannot go fullscreen")); }
    virtual bool isFullScreen() const { return false; }

Q_SIGNALS:
    void moved();
    void resized();
    void closeRequested();
    void focused();
    // The window entered (true) or left (false) fullscreen, by the app's request or the desktop's own.
    void fullScreenChanged(bool fullScreen);
};
