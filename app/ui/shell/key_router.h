#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <vector>

class QKeyEvent;
class QQuickWindow;

// Where the window's keys go. The top route (page, dialog or sheet) holds the keyboard: a key never
// reaches a control below it, Tab and Backtab go round inside it, and when it closes the focus goes back
// to the item that had it when the route came. Return, the keypad's Enter and the remote control's Select
// activate the focused control as Space does, unless something took the key for itself first; text fields
// keep them for their own submit. Wherever Tab lands, the control is scrolled into view.
//
// NavigatorView makes one over its routes and reports each route as it comes (before it takes the focus)
// and goes.
class KeyRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item whose window is routed.
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    // A layer below the routes that covers the first page (the onboarding): it holds the keyboard while no
    // route is open.
    Q_PROPERTY(QQuickItem *cover READ cover WRITE setCover NOTIFY coverChanged)
public:
    explicit KeyRouter(QObject *parent = nullptr);
    ~KeyRouter() override;

    QQuickItem *view() const { return view_; }
    void setView(QQuickItem *view);
    QQuickItem *cover() const { return cover_; }
    void setCover(QQuickItem *cover);

    Q_INVOKABLE void routeOpened(QQuickItem *route);
    Q_INVOKABLE void routeClosed(QQuickItem *route);

    // The route that holds the keyboard; null when only the first page shows.
    QQuickItem *holder() const;

Q_SIGNALS:
    void viewChanged();
    void coverChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Held {
        QPointer<QQuickItem> route;
        // Where the focus was when the route came, and how it got there.
        QPointer<QQuickItem> returnTo;
        Qt::FocusReason reason = Qt::OtherFocusReason;
    };

    void attach(QQuickWindow *window);
    bool inside(const QQuickItem *item) const;
    // Tab or Backtab as the window handles it, then back into the holder when it left it.
    bool tab(QKeyEvent *event, bool forward);
    bool activate(QKeyEvent *event);
    void deliver(QEvent *event);

    QPointer<QQuickItem> view_;
    QPointer<QQuickItem> cover_;
    QPointer<QQuickWindow> window_;
    std::vector<Held> held_;
    bool delivering_ = false;
    // A Return press went on as Space; its release follows it.
    bool activating_ = false;
};
