#pragma once

#include <QObject>

// Base of every notifier: one immutable state value, replaced (never mutated) on each change, with a
// signal listeners and view models connect to. Services are notifiers too.
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

template <typename S> class StateNotifier : public Notifier {
public:
    explicit StateNotifier(S initial, QObject *parent = nullptr)
        : Notifier(parent), state_(std::move(initial)) {}
    const S &state() const { return state_; }

protected:
    // Publishes a new state; every call notifies, as every change is a new value.
    void setState(S next) {
        state_ = std::move(next);
        Q_EMIT changed();
    }

private:
    S state_;
};
