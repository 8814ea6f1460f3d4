#include "ui/shell_prompts.h"

#include "ui/app_shell.h"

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
        if (window_->windowStates() & Qt::WindowMinimized)
            window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
        window_->show();
        window_->raise();
        window_->requestActivate();
    }
    co_return;
}
