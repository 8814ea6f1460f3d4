/*
 * Walks up an item's parents and scrolls the flickables it meets, working out both axes separately
 * with one rule on the item's rectangle in content coordinates.
 */
#include "ui/common/focus_reveal.h"

#include <QQuickItem>
#include <algorithm>

namespace {

// The content position along one axis that shows [start, end) in a view of `size`, within the bounds.
qreal shown(qreal position, qreal size, qreal start, qreal end, qreal min, qreal max) {
    qreal to = position;
    if (end > to + size)
        to = end - size;
    // Tested after the end, so the start wins for an item larger than the view: position 0, size
    // 100 and item 50 to 250 give 150, then 50.
    if (start < to)
        to = start;
    // Content smaller than the view puts max below min; raising it keeps the clamp valid and holds
    // the view at min.
    return std::clamp(to, min, std::max(min, max));
}

void revealIn(QQuickItem *flickable, QQuickItem *item) {
    auto *content = flickable->property("contentItem").value<QQuickItem *>();
    if (!content)
        return;
    // Mapped anew per flickable, so an outer view sees where the inner scroll has just put the
    // item.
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

void revealInScrolledViews(QQuickItem *item) {
    if (!item)
        return;
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem())
        if (up->inherits("QQuickFlickable"))
            revealIn(up, item);
}
