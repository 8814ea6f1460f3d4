/*
 * Turns requests from networking into screens, messages and window calls. The two pairing requests
 * need the container and give up once it is disposed; the others need only the window or the shell
 * and do nothing when that is gone.
 */
#include "ui/shell_prompts.h"

#include "core/app_container.h"
#include "core/task_util.h"
#include "ui/app_shell.h"
#include "ui/devices/pair_request_model.h"
#include "ui/devices/pairing_confirmation.h"
#include "ui/shell/navigator.h"

ShellPrompts::ShellPrompts(AppContainer &container, QQuickWindow *window, AppShell *shell)
    : container_(container), window_(window), shell_(shell) {}

QCoro::Task<bool> ShellPrompts::confirmPairing(const Device &device) {
    // Checked before the navigator is fetched from the container; a disposed one counts as not
    // confirmed.
    if (container_.isDisposed())
        co_return false;
    co_return co_await confirmPairingSheet(container_.get<Navigator>(), device);
}

void ShellPrompts::showPairRequest(const FavoriteDevice &pending, PairAnswer answer) {
    if (container_.isDisposed())
        return;
    detachTask(PairRequestModel::show(container_, pending, std::move(answer)),
               Logger(QStringLiteral("Pairing")), QStringLiteral("Showing the pair request page"));
}

void ShellPrompts::showMessage(const QString &text) {
    if (shell_)
        shell_->showMessage(text);
}

void ShellPrompts::showError(const QString &text) {
    if (shell_)
        shell_->showError(text);
}

QCoro::Task<> ShellPrompts::bringWindowToFront() {
    if (window_) {
        // Clears only the minimized bit, so a window that was also maximized comes back maximized.
        if (window_->windowStates() & Qt::WindowMinimized)
            window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
        window_->show();
        window_->raise();
        window_->requestActivate();
    }
    co_return;
}
