/*
 * Holds at most one snack bar and announces each change through a single signal. The show methods
 * all end in show, which replaces the current bar, raises the serial and asks the scheduler to
 * call expire later. Closing by hand, by action or by timeout goes through dismiss. The serial
 * ties a timeout to its own bar, so a late one cannot close a newer bar.
 */
#include "ui/common/snack_bars.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/logging.h"
#include "ui/common/qml_singleton.h"

#include <QJSEngine>
#include <QPointer>

namespace {
constexpr int errorIcon = 0xF02A0;
constexpr int messageIcon = 0xF128;
} // namespace

SnackBarMessenger::SnackBarMessenger(QObject *parent) : QObject(parent) {
    timer_.setSingleShot(true);
    scheduler_ = [this](std::chrono::milliseconds after, std::function<void()> run) {
        // Drops the callback of the previous bar; otherwise connections would pile up and each
        // timeout would run all of them.
        timer_.disconnect(this);
        connect(&timer_, &QTimer::timeout, this, std::move(run));
        timer_.start(after);
    };
}

std::unique_ptr<SnackBarMessenger> SnackBarMessenger::create(AppContainer &) {
    return std::make_unique<SnackBarMessenger>(nullptr);
}

SnackBarMessenger *SnackBarMessenger::create(QQmlEngine *, QJSEngine *engine) {
    return containerSingleton<SnackBarMessenger>(engine);
}

void SnackBarMessenger::showAppSnackBar(const QString &message, std::optional<SnackBarAction> action,
                                        int icon, bool showCloseIcon, Options options) {
    show(SnackBar{message, std::move(action), icon, showCloseIcon, false, options});
}

void SnackBarMessenger::show(SnackBar snackBar) {
    // The one shown now goes at once: snack bars replace each other, they never queue.
    const std::chrono::milliseconds duration = snackBar.options.duration;
    current_ = std::move(snackBar);
    // State and serial are set before the signal, so listeners read the new bar. With bar 2 shown,
    // a late callback of bar 1 calls expire(1), which does nothing.
    const int serial = ++serial_;
    // The scheduler may keep the callback longer than the messenger lives, hence the guarded
    // pointer.
    scheduler_(duration, [self = QPointer(this), serial] {
        if (self)
            self->expire(serial);
    });
    Q_EMIT changed();
}

void SnackBarMessenger::showErrorSnackBar(const QString &message) {
    show(SnackBar{message, std::nullopt, errorIcon, true, true, Options{{}, {}, std::chrono::seconds(10)}});
}

void SnackBarMessenger::showMessage(const QString &message, std::optional<SnackBarAction> action) {
    const bool closeIcon = !action.has_value();
    showAppSnackBar(message, std::move(action), messageIcon, closeIcon);
}

QColor SnackBarMessenger::textColor() const {
    return current_ && current_->options.textColor ? *current_->options.textColor : QColor();
}

QColor SnackBarMessenger::backgroundColor() const {
    return current_ && current_->options.backgroundColor ? *current_->options.backgroundColor : QColor();
}

void SnackBarMessenger::dismiss() {
    // Closing a bar does not stop its timer; the later timeout ends here without a second signal.
    if (!current_)
        return;
    current_.reset();
    Q_EMIT changed();
}

void SnackBarMessenger::triggerAction() {
    if (!current_ || !current_->action)
        return;
    // Copied because dismiss destroys the action. The bar closes before the action runs, so a
    // snack bar shown by the action itself stays visible.
    std::function<void()> run = current_->action->onPressed;
    dismiss();
    if (!run)
        return;
    // A failing action is logged here and does not throw into the caller, which may be QML.
    try {
        run();
    } catch (...) {
        Logger(QStringLiteral("UI"))
            .warning(QStringLiteral("Snack bar action failed: ") + errorText(std::current_exception()));
    }
}

void SnackBarMessenger::expire(int serial) {
    if (serial == serial_)
        dismiss();
}
