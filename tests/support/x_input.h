#pragma once

#include <QGuiApplication>
#include <QPointF>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

// Real pointer and key events, sent through the X server (xdotool, XTEST) to the window of a test that
// runs on its own Xvfb (support/private_display.h). They reach the scene as a person's do: through the
// window system, hit testing, grabs and focus, rather than being posted to a chosen item. Each call
// returns once the server has the events; the test then waits (QTRY_*) for their effect.
namespace x_input {

inline bool available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

inline bool xdotool(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QPoint global(QQuickWindow *window, QPointF scene) {
    return window->mapToGlobal(scene).toPoint();
}

// The middle of an item, in scene coordinates.
inline QPointF centre(const QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Shows the window, raises it and gives it the keyboard (Xvfb has no window manager to do so).
inline bool focus(QQuickWindow *window) {
    window->show();
    window->raise();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window->winId())}))
        return false;
    return QTest::qWaitFor([window] { return window->isActive(); }, 5000);
}

inline bool move(QQuickWindow *window, QPointF scene) {
    const QPoint at = global(window, scene);
    // No --sync: it waits for the pointer to move, forever when it is there already. The server keeps the
    // order of XTEST events anyway.
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

inline bool press(QQuickWindow *window, QPointF scene) {
    return move(window, scene) && xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
}

inline bool release() {
    return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

// A press and release at one point, as a tap.
inline bool click(QQuickWindow *window, QPointF scene) {
    return move(window, scene) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
}
inline bool click(QQuickWindow *window, const QQuickItem *item) {
    return click(window, centre(item));
}

// A press held without moving for `ms`, then released.
inline bool longPress(QQuickWindow *window, QPointF scene, int ms) {
    if (!press(window, scene))
        return false;
    QTest::qWait(ms);
    return release();
}

// A drag in small steps (past any drag threshold), released at the end unless told otherwise.
inline bool drag(QQuickWindow *window, QPointF from, QPointF to, int steps = 10, bool releaseAtEnd = true) {
    if (!press(window, from))
        return false;
    for (int i = 1; i <= steps; ++i) {
        QTest::qWait(20);
        if (!move(window, from + (to - from) * (qreal(i) / steps)))
            return false;
    }
    return !releaseAtEnd || release();
}

// Wheel notches over a point: positive turns away from the user (up), negative towards (down).
inline bool wheel(QQuickWindow *window, QPointF scene, int notches) {
    if (!move(window, scene))
        return false;
    const QString button = notches > 0 ? QStringLiteral("4") : QStringLiteral("5");
    return xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(qAbs(notches)),
                    QStringLiteral("--delay"), QStringLiteral("30"), button});
}

// Keys by their X names, to the focused window: "Tab", "shift+Tab", "Return", "KP_Enter", "space".
inline bool key(const QStringList &keys) {
    QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")};
    args += keys;
    return xdotool(args);
}
inline bool key(const QString &k) {
    return key(QStringList{k});
}

} // namespace x_input
