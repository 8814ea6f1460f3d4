/*
 * Connects tray clicks to the window, the incoming session and the app's exit, and redraws the
 * tray when the session changes. A session signal passes through onSessionsChanged(), which drops
 * repeats, to updateTrayState(), which stores the values that initTray() draws from. Clicks on the
 * icon or a menu entry start coroutines, and those that touch members after a wait first check
 * that this object still exists.
 */
#include "core/tray/tray_helper.h"

#include "core/host_channel.h"
#include "core/platform.h"
#include "core/task_util.h"
#include "core/tray/incoming_session_watch.h"
#include "core/tray/tray_icon.h"
#include "core/window/app_exit.h"
#include "core/window/window_manager.h"

TrayHelper::TrayHelper(TrayIcon &tray, WindowManager &window, std::shared_ptr<AppExit> exit, QObject *parent)
    : QObject(parent), tray_(tray), window_(window), exit_(std::move(exit)) {
    connect(&tray_, &TrayIcon::leftMouseDown, this,
            [this] { detachTask(toggleWindowFromTray(), log_, QStringLiteral("Tray click failed")); });
    connect(&tray_, &TrayIcon::rightMouseDown, this, [this] {
        // Qt does not support exceptions thrown through signal delivery, so a failure has to end
        // inside the slot.
        try {
            tray_.popUpContextMenu();
        } catch (...) {
            log_.warning(QStringLiteral("Failed to show tray menu"), errorText(std::current_exception()));
        }
    });
    connect(&tray_, &TrayIcon::menuItemClicked, this, [this](TrayEntry entry) {
        detachTask(onTrayMenuItemClick(entry), log_, QStringLiteral("Tray action failed"));
    });
}

void TrayHelper::watchSessions(IncomingSessionWatch *sessions) {
    // Without this, a replaced coordinator would go on triggering updates, and passing the same
    // one twice would connect it twice.
    if (sessions_)
        disconnect(sessions_, nullptr, this, nullptr);
    sessions_ = sessions;
    if (sessions) {
        connect(sessions, &IncomingSessionWatch::changed, this, &TrayHelper::onSessionsChanged);
        // The signal reports only later changes, so a session already running is picked up here.
        onSessionsChanged();
    }
}

void TrayHelper::onSessionsChanged() {
    if (!sessions_)
        return;
    const std::optional<QString> peer = sessions_->incomingPeer();
    const bool recording = peer.has_value() && sessions_->incomingRecording();
    // The coordinator also signals states that change neither value; without this check each of
    // them would destroy and recreate the icon.
    if (peer == peer_ && recording == recording_)
        return;
    updateTrayState(peer, recording);
}

void TrayHelper::updateTrayState(std::optional<QString> peer, bool recording) {
    // Recording without a peer is stored as false, the same rule as in onSessionsChanged(), so its
    // comparison stays meaningful.
    recording_ = peer.has_value() && recording;
    peer_ = std::move(peer);
    initTray();
}

void TrayHelper::initTray() {
    if (!isDesktop())
        return;
    try {
        // Starts from nothing on every call. A throw skips the remaining steps, and the next call
        // begins again with destroy().
        tray_.destroy();
        tray_.setIcon(QString::fromLatin1(iconAsset), true);
        tray_.setContextMenu(trayMenuItems(peer_, recording_));
        tray_.setToolTip(QStringLiteral("Lumivex"));
    } catch (...) {
        log_.warning(QStringLiteral("Failed to init tray"), errorText(std::current_exception()));
    }
}

QCoro::Task<bool> TrayHelper::isWindowOnTop() {
    // The helper may be destroyed while the host's answer is pending, so the fallback below
    // consults this guard before it reads window_.
    QPointer<TrayHelper> self(this);
    if (!window_.isVisible() || window_.isMinimized())
        co_return false;
    try {
        const QString method = QStringLiteral("isAppWindowOnTop");
        const QVariant answer = co_await invokeHostMethod(method);
        // Anything but a Boolean (no answer) is a no.
        const bool onTop = answer.typeId() == QMetaType::Bool && answer.toBool();
        co_return onTop;
    } catch (...) {
        // No host, or the host could not tell: the focus decides.
    }
    // Reached only after a throw; a destroyed helper gives false.
    const bool focused = self && window_.isFocused();
    co_return focused;
}

QCoro::Task<> TrayHelper::toggleWindowFromTray() {
    QPointer<TrayHelper> self(this);
    // A copy, because the catch block can run after this object and its log_ are gone.
    const Logger log = log_;
    try {
        const bool onTop = co_await isWindowOnTop();
        if (!self)
            co_return;
        if (onTop) {
            window_.hide();
            window_.setSkipTaskbar(true);
        } else {
            window_.bringToFront();
        }
    } catch (...) {
        log.warning(QStringLiteral("Failed to toggle window from tray"), errorText(std::current_exception()));
    }
}

QCoro::Task<> TrayHelper::onTrayMenuItemClick(TrayEntry entry) {
    switch (entry) {
    case TrayEntry::open:
        window_.bringToFront();
        break;
    case TrayEntry::stopRecording:
        if (sessions_) {
            try {
                co_await sessions_->stopIncomingRecording();
            } catch (...) {
                // Nothing recording any more, or the capture failed: the menu follows the session state.
            }
        }
        break;
    case TrayEntry::endSession:
        // Unlike stopRecording, a failure here leaves the coroutine and goes to the detachTask()
        // call in the constructor.
        if (sessions_)
            co_await sessions_->endIncomingSession();
        break;
    case TrayEntry::close:
        co_await exit_->exitApplication(false);
        break;
    }
}
