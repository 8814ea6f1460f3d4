#pragma once

#include "core/snack_bar_action.h"

#include <QColor>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppContainer;
class QQmlEngine;
class QJSEngine;

// How a snack bar looks and how long it stays: colours default to the theme's.
struct SnackBarOptions {
    std::optional<QColor> textColor;
    std::optional<QColor> backgroundColor;
    std::chrono::milliseconds duration = std::chrono::seconds(4);
};

// The app-wide snack bar messenger: one snack bar at a time, a new one replacing the current one at once
// (no closing animation, no queue). Services and view models reach it through the container; QML's
// SnackBarHost shows `current`.
//   showAppSnackBar(message, action, icon, showCloseIcon, {textColor, backgroundColor, duration})
//   showErrorSnackBar(message)   error glyph, close icon, on-error text on the error colour, 10 s
//   showMessage(message, action) info glyph, close icon only without an action, 4 s
// `icon` is a designed code point of the icon table (ui/common/icons.h).
class SnackBarMessenger : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SnackBars)
    QML_SINGLETON
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(int serial READ serial NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(int icon READ icon NOTIFY changed)
    Q_PROPERTY(bool showCloseIcon READ showCloseIcon NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool error READ error NOTIFY changed)
    Q_PROPERTY(bool hasTextColor READ hasTextColor NOTIFY changed)
    Q_PROPERTY(bool hasBackgroundColor READ hasBackgroundColor NOTIFY changed)
    Q_PROPERTY(QColor textColor READ textColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY changed)
public:
    using Options = SnackBarOptions;
    struct SnackBar {
        QString message;
        std::optional<SnackBarAction> action;
        int icon = 0;
        bool showCloseIcon = false;
        // The error form takes its colours from the theme in effect when shown (on-error on error).
        bool error = false;
        Options options;
    };

    // No default constructor: QML must take the container's instance through create().
    explicit SnackBarMessenger(QObject *parent);
    static std::unique_ptr<SnackBarMessenger> create(AppContainer &container);
    static SnackBarMessenger *create(QQmlEngine *, QJSEngine *);

    void showAppSnackBar(const QString &message, std::optional<SnackBarAction> action, int icon,
                         bool showCloseIcon, Options options = {});
    void showErrorSnackBar(const QString &message);
    void showMessage(const QString &message, std::optional<SnackBarAction> action = std::nullopt);

    const std::optional<SnackBar> &current() const { return current_; }
    bool visible() const { return current_.has_value(); }
    // Grows with every snack bar shown; QML restarts its entry animation on a change.
    int serial() const { return serial_; }
    QString message() const { return current_ ? current_->message : QString(); }
    int icon() const { return current_ ? current_->icon : 0; }
    bool showCloseIcon() const { return current_ && current_->showCloseIcon; }
    QString actionLabel() const { return current_ && current_->action ? current_->action->label : QString(); }
    bool error() const { return current_ && current_->error; }
    bool hasTextColor() const { return current_ && current_->options.textColor; }
    bool hasBackgroundColor() const { return current_ && current_->options.backgroundColor; }
    // Invalid when the theme's default applies.
    QColor textColor() const;
    QColor backgroundColor() const;

    // The close icon and a swipe down.
    Q_INVOKABLE void dismiss();
    // The action button: runs the action, then closes the snack bar.
    Q_INVOKABLE void triggerAction();
    // The end of the duration of snack bar `serial`; a later snack bar is not touched.
    void expire(int serial);

    // How time passes: by default an owned single-shot QTimer. Tests take the callback and run it.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    void setSchedulerForTesting(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

Q_SIGNALS:
    void changed();

private:
    void show(SnackBar snackBar);

    std::optional<SnackBar> current_;
    int serial_ = 0;
    QTimer timer_;
    Scheduler scheduler_;
};
