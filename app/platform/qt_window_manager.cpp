/*
 * Drives one QWindow and reports what happens to it. Commands and queries go through window(),
 * which throws once the window is gone. Moves, resizes, focus and close attempts are picked up by
 * an event filter, and fullscreen changes by the window's own state signal, so changes made by the
 * desktop are reported as well.
 */
#include "platform/qt_window_manager.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

QtWindowManager::QtWindowManager(QWindow *window, QObject *parent) : WindowManager(parent), window_(window) {
    if (!window_)
        return;
    window_->installEventFilter(this);
    // Starting values, so that the first state change is compared with the window as it is now.
    fullScreen_ = window_->windowStates() & Qt::WindowFullScreen;
    maximizedBeforeFullScreen_ = window_->windowStates() & Qt::WindowMaximized;
    // The window's own state: also the desktop's fullscreen control and keyboard shortcut.
    connect(window_, &QWindow::windowStateChanged, this, [this](Qt::WindowState) {
        const Qt::WindowStates states = window_ ? window_->windowStates() : Qt::WindowStates();
        const bool now = states & Qt::WindowFullScreen;
        // Updated only while the window is neither fullscreen nor minimized. A window that goes
        // from maximized to minimized to fullscreen therefore still returns to maximized.
        if (!now && !(states & Qt::WindowMinimized))
            maximizedBeforeFullScreen_ = states & Qt::WindowMaximized;
        // Other state changes, such as maximizing, end here without a signal.
        if (now == fullScreen_)
            return;
        fullScreen_ = now;
        Q_EMIT fullScreenChanged(now);
    });
}

QtWindowManager::~QtWindowManager() {
    if (window_)
        window_->removeEventFilter(this);
}

QWindow &QtWindowManager::window() const {
    if (!window_)
        throw StateError(QStringLiteral("The main window is gone"));
    return *window_;
}

bool QtWindowManager::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Move:
        Q_EMIT moved();
        break;
    case QEvent::Resize:
        Q_EMIT resized();
        break;
    case QEvent::FocusIn:
        Q_EMIT focused();
        break;
    case QEvent::Close:
        if (preventClose_) {
            // Ignoring the event tells Qt that the close was refused, and returning true keeps it
            // from the window. The window stays open and the listener decides what happens next.
            event->ignore();
            Q_EMIT closeRequested();
            return true;
        }
        break;
    default:
        break;
    }
    // The other events are only observed and go on to the window.
    return false;
}

void QtWindowManager::setMinimumSize(QSizeF size) {
    window().setMinimumSize(size.toSize());
}

void QtWindowManager::setBounds(std::optional<QPointF> position, std::optional<QSizeF> size) {
    // An empty value leaves that side unchanged. The position includes the frame, as position()
    // reports it, so restoring a saved one does not shift the window by its title bar; the size is
    // without the frame.
    if (size)
        window().resize(size->toSize());
    if (position)
        window().setFramePosition(position->toPoint());
}

QPointF QtWindowManager::position() const {
    return window().framePosition();
}

QSizeF QtWindowManager::size() const {
    return window().size();
}

void QtWindowManager::center() {
    // Chooses the screen under the mouse pointer, then the primary one; with no screen the window
    // stays where it is.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Centres the window with its frame in the area that panels leave free: 800 x 600 in 1920 x
    // 1040 at the origin lands at 560, 220.
    QRect frame = window().frameGeometry();
    frame.moveCenter(area.center());
    window().setFramePosition(frame.topLeft());
}

void QtWindowManager::hide() {
    window().hide();
}

void QtWindowManager::bringToFront() {
    QWindow &w = window();
    // show() alone would leave a minimized window minimized. In the other case it keeps the state,
    // so a maximized window stays maximized.
    if (w.windowStates() & Qt::WindowMinimized)
        w.showNormal();
    else
        w.show();
    w.raise();
    // This is a request; the desktop may refuse to hand over the focus.
    w.requestActivate();
}

bool QtWindowManager::isVisible() const {
    return window().isVisible();
}

bool QtWindowManager::isMinimized() const {
    return window().windowStates() & Qt::WindowMinimized;
}

bool QtWindowManager::isFocused() const {
    return window().isActive();
}

void QtWindowManager::minimize() {
    window().showMinimized();
}

void QtWindowManager::setBrightness(Brightness) {
    // Qt offers no way to choose the title bar's brightness here; the desktop draws it in its own.
    if (!brightnessLogged_)
        Logger(QStringLiteral("WindowWatcher"))
            .fine(QStringLiteral("The title bar follows the desktop's theme here"));
    // Keeps the note to one log line for each manager, however often the brightness is set.
    brightnessLogged_ = true;
}

QList<DisplayArea> QtWindowManager::displays() const {
    QList<DisplayArea> result;
    const QScreen *primary = QGuiApplication::primaryScreen();
    for (const QScreen *screen : QGuiApplication::screens())
        result << DisplayArea{QRectF(screen->geometry()), QRectF(screen->availableGeometry()),
                              screen == primary};
    return result;
}

void QtWindowManager::setFullScreen(bool fullScreen) {
    QWindow &w = window();
    // Leaving does nothing unless the window is fullscreen, so a maximized or minimized window is
    // not reset. The signal is not emitted here but by the state handler, once the window has
    // changed.
    if (fullScreen)
        w.showFullScreen();
    else if (w.windowStates() & Qt::WindowFullScreen)
        w.setWindowStates(maximizedBeforeFullScreen_ ? Qt::WindowMaximized : Qt::WindowNoState);
}

bool QtWindowManager::isFullScreen() const {
    // Asks the window itself and not fullScreen_, which follows with the state signal.
    return window().windowStates() & Qt::WindowFullScreen;
}
