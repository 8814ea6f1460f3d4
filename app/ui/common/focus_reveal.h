#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// Scrolls the control that Tab or Shift+Tab moved the keyboard focus to into view, in every flickable
// around it, so that a key never works a control the user cannot see.
class FocusReveal : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
public:
    using QObject::QObject;

    QQuickWindow *window() const { return window_; }
    void setWindow(QQuickWindow *window);

    // Moves each flickable around `item` (the innermost first) by the least that shows the item whole, or
    // its start when it is larger than the view.
    static void reveal(QQuickItem *item);

Q_SIGNALS:
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> window_;
};
