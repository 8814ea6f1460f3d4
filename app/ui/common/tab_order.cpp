/*
 * Moves an item before its first sibling; a null or parentless item is left alone.
 */
#include "ui/common/tab_order.h"

#include <QQuickItem>

void TabOrder::putFirst(QQuickItem *item) {
    if (!item || !item->parentItem())
        return;
    const QList<QQuickItem *> siblings = item->parentItem()->childItems();
    if (!siblings.isEmpty() && siblings.first() != item)
        item->stackBefore(siblings.first());
}
