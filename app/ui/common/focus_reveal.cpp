#include "ui/common/focus_reveal.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QTimer>
#include <algorithm>

namespace {

// The content position along one axis that shows [start, end) in a view of `size`, within the bounds.
qreal shown(qreal position, qreal size, qreal start, qreal end, qreal min, qreal max) {
    qreal to = position;
    if (end > to + size)
        to = end - size;
    if (start < to)
        to = start;
    return std::clamp(to, min, std::max(min, max));
}

void revealIn(QQuickItem *flickable, QQuickItem *item) {
    auto *content = flickable->property("contentItem").value<QQuickItem *>();
    if (!content)
        return;
    const QRectF r = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
    auto real = [flickable](const char *name) { return flickable->property(name).toReal(); };
    const qreal minY = real("originY") - real("topMargin");
    const qreal maxY = real("originY") + real("contentHeight") + real("bottomMargin") - flickable->height();
    const qreal minX = real("originX") - real("leftMargin");
    const qreal maxX = real("originX") + real("contentWidth") + real("rightMargin") - flickable->width();
    const qreal y = shown(real("contentY"), flickable->height(), r.top(), r.bottom(), minY, maxY);
    const qreal x = shown(real("contentX"), flickable->width(), r.left(), r.right(), minX, maxX);
    if (y != real("contentY"))
        flickable->setProperty("contentY", y);
    if (x != real("contentX"))
        flickable->setProperty("contentX", x);
}

} // namespace

void FocusReveal::setWindow(QQuickWindow *window) {
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
    Q_EMIT windowChanged();
}

void FocusReveal::reveal(QQuickItem *item) {
    if (!item)
        return;
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickFlickable"))
            revealIn(up, item);
}

bool FocusReveal::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The focus moves while the window handles the key: look once it has.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            QTimer::singleShot(0, this, [this] {
                if (window_)
                    reveal(window_->activeFocusItem());
            });
    }
    return QObject::eventFilter(watched, event);
}
