#pragma once

#include "core/window/window_manager.h"

#include <QPointer>
#include <QWindow>

// The window manager over a Qt window and Qt's screens. Position is the frame's top-left corner, size
// the client area, so a restored window keeps the size it was stored with.
class QtWindowManager : public WindowManager {
    Q_OBJECT
public:
    explicit QtWindowManager(QWindow *window, QObject *parent = nullptr);
    ~QtWindowManager() override;

    void setMinimumSize(QSizeF size) override;
    void setBounds(std::optional<QPointF> position, std::optional<QSizeF> size) override;
    QPointF position() const override;
    QSizeF size() const override;
    void center() override;
    void hide() override;
    void bringToFront() override;
    bool isVisible() const override;
    bool isMinimized() const override;
    bool isFocused() const override;
    void minimize() override;
    // Only the macOS Dock has an entry for a hidden window; nothing to do here.
    void setSkipTaskbar(bool) override {}
    void setPreventClose(bool prevent) override { preventClose_ = prevent; }
    void setBrightness(Brightness brightness) override;
    QList<DisplayArea> displays() const override;
    void setFullScreen(bool fullScreen) override;
    bool isFullScreen() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow &window() const;

    QPointer<QWindow> window_;
    bool preventClose_ = false;
    bool brightnessLogged_ = false;
    // As last reported, so that other state changes (minimise, maximise) report nothing.
    bool fullScreen_ = false;
    // Whether the window was maximised when it last went fullscreen, so that leaving restores it.
    bool maximizedBeforeFullScreen_ = false;
};
