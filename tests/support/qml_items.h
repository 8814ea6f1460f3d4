#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

// Finding and clicking the items of a loaded QML scene as a user would reach them; header-only, so the test
// node (which the test support library depends on) uses it too.
namespace qml_items {

// By objectName, in the object tree or in the visual tree: items made by repeaters, loaders and the
// navigator's routes have no QObject parent.
inline QObject *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    if (QObject *found = item->findChild<QObject *>(name))
        return found;
    for (QQuickItem *child : item->childItems())
        if (QObject *found = findItem(child, name))
            return found;
    return nullptr;
}

inline QQuickItem *find(QQuickWindow *window, const QString &name) {
    if (!window)
        return nullptr;
    if (auto *found = window->findChild<QQuickItem *>(name))
        return found;
    return qobject_cast<QQuickItem *>(findItem(window->contentItem(), name));
}

// Shown: visible and of some size, so a click can reach it.
inline bool shown(const QQuickItem *item) {
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// Scrolls the nearest flickable around the item so that its middle is in view.
inline void scrollIntoView(QQuickItem *item) {
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable"))
            continue;
        auto *content = up->property("contentItem").value<QQuickItem *>();
        const qreal y = item->mapToItem(content, QPointF(0, item->height() / 2)).y();
        const qreal maxY = std::max(0.0, up->property("contentHeight").toReal() - up->height());
        up->setProperty("contentY", std::clamp(y - up->height() / 2, 0.0, maxY));
        return;
    }
}

// A left click in the middle of the item.
inline void click(QQuickWindow *window, QQuickItem *item) {
    scrollIntoView(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

} // namespace qml_items
