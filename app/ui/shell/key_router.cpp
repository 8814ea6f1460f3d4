#include "ui/shell/key_router.h"

#include "ui/common/focus_reveal.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>

namespace {

bool isTab(const QKeyEvent *event) {
    return (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool isActivation(const QKeyEvent *event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Select;
}

// A text field or area: Enter is its own (submit, a new line), and Space would be typed.
bool takesText(const QQuickItem *item) {
    return item && (item->flags() & QQuickItem::ItemAcceptsInputMethod);
}

// Menus and drop-down lists open in the window's overlay, above every route: they belong to the control
// that opened them.
bool inPopup(const QQuickItem *item) {
    for (; item; item = item->parentItem())
        if (item->inherits("QQuickPopupItem"))
            return true;
    return false;
}

} // namespace

KeyRouter::KeyRouter(QObject *parent) : QObject(parent) {}

KeyRouter::~KeyRouter() {
    if (window_)
        window_->removeEventFilter(this);
}

void KeyRouter::setView(QQuickItem *view) {
    if (view_ == view)
        return;
    if (view_)
        disconnect(view_, nullptr, this, nullptr);
    view_ = view;
    if (view_)
        connect(view_, &QQuickItem::windowChanged, this, &KeyRouter::attach);
    attach(view_ ? view_->window() : nullptr);
    Q_EMIT viewChanged();
}

void KeyRouter::setCover(QQuickItem *cover) {
    if (cover_ == cover)
        return;
    cover_ = cover;
    Q_EMIT coverChanged();
}

void KeyRouter::attach(QQuickWindow *window) {
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

void KeyRouter::routeOpened(QQuickItem *route) {
    if (!route)
        return;
    Held held{route, window_ ? window_->activeFocusItem() : nullptr};
    // A control remembers how it got the focus: a focus that came by Tab comes back visible.
    if (held.returnTo) {
        const QVariant reason = held.returnTo->property("focusReason");
        if (reason.isValid())
            held.reason = Qt::FocusReason(reason.toInt());
    }
    held_.push_back(held);
}

void KeyRouter::routeClosed(QQuickItem *route) {
    const auto at =
        std::find_if(held_.begin(), held_.end(), [route](const Held &h) { return h.route == route; });
    if (at == held_.end())
        return;
    const bool wasHolder = at + 1 == held_.end();
    const Held gone = *at;
    held_.erase(at);
    // Dead entries (a route deleted without being reported) hold nothing.
    std::erase_if(held_, [](const Held &h) { return !h.route; });
    if (!wasHolder || !window_)
        return;
    QQuickItem *back = gone.returnTo;
    if (back && back->window() == window_ && back->isEnabled() && !route->isAncestorOf(back) &&
        inside(back)) {
        back->forceActiveFocus(gone.reason);
        return;
    }
    if (QQuickItem *top = holder())
        top->forceActiveFocus(Qt::OtherFocusReason);
}

QQuickItem *KeyRouter::holder() const {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        if (it->route && it->route->window() == window_)
            return it->route;
    return cover_ && cover_->window() == window_ ? cover_.data() : nullptr;
}

bool KeyRouter::inside(const QQuickItem *item) const {
    const QQuickItem *top = holder();
    return !top || (item && (item == top || top->isAncestorOf(item) || inPopup(item)));
}

bool KeyRouter::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window_ || delivering_ ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Keys never reach a control below the top route: whatever took the focus there gives it back.
    if (QQuickItem *top = holder(); top && !inside(window_->activeFocusItem()))
        top->forceActiveFocus(Qt::OtherFocusReason);
    if (isTab(key) && event->type() == QEvent::KeyPress) {
        // The control the focus lands on is scrolled into view, once the window has moved it.
        QTimer::singleShot(0, this, [this] {
            if (window_)
                revealInScrolledViews(window_->activeFocusItem());
        });
        if (holder())
            return tab(key, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
    }
    if (isActivation(key))
        return activate(key);
    return false;
}

void KeyRouter::deliver(QEvent *event) {
    delivering_ = true;
    QCoreApplication::sendEvent(window_, event);
    delivering_ = false;
}

bool KeyRouter::tab(QKeyEvent *event, bool forward) {
    deliver(event);
    QQuickItem *landed = window_ ? window_->activeFocusItem() : nullptr;
    if (!window_ || !landed || inside(landed))
        return true;
    // Past the route's last control: on round the window's focus chain to its first one.
    const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QQuickItem *next = landed;
    for (int steps = 0; steps < 10000; ++steps) {
        next = next->nextItemInFocusChain(forward);
        if (!next || next == landed)
            break;
        if (inside(next) && next->activeFocusOnTab() && next->isVisible() && next->isEnabled()) {
            next->forceActiveFocus(reason);
            return true;
        }
    }
    holder()->forceActiveFocus(reason);
    return true;
}

bool KeyRouter::activate(QKeyEvent *event) {
    if (!window_ || takesText(window_->activeFocusItem()))
        return false;
    if (event->type() == QEvent::KeyRelease) {
        if (!activating_)
            return false;
        if (!event->isAutoRepeat())
            activating_ = false;
        QKeyEvent space(QEvent::KeyRelease, Qt::Key_Space, event->modifiers() & ~Qt::KeypadModifier,
                        QStringLiteral(" "), event->isAutoRepeat());
        deliver(&space);
        return true;
    }
    // Whoever handles the key itself keeps it (a list's own Enter); otherwise it works as Space.
    deliver(event);
    if (event->isAccepted() || !window_)
        return true;
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, event->modifiers() & ~Qt::KeypadModifier,
                    QStringLiteral(" "), event->isAutoRepeat());
    deliver(&space);
    activating_ = true;
    return true;
}
