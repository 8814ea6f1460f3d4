#pragma once

#include <QtQml/qqmlregistration.h>

#include <QQuickItem>

// Tab follows the order of an item's children. A view that makes its children itself (a list's header
// comes after its first rows) needs an item moved to the reading order's place.
class TabOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // Makes `item` the first of its siblings: Tab reaches it before them (z still decides what is drawn on
    // top).
    Q_INVOKABLE static void putFirst(QQuickItem *item);
};
