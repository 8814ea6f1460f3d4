#pragma once

#include "net/app_prompts.h"

#include <QPointer>
#include <QQuickWindow>

class AppShell;

// The prompts as the shell has them so far: the window comes to the front and messages reach the root
// view. The pairing sheet and the pair request page come with the screens; until then a confirmation
// counts as dismissed and a pair request is left to time out.
class ShellPrompts : public AppPrompts {
public:
    ShellPrompts(QQuickWindow *window, AppShell *shell) : window_(window), shell_(shell) {}

    QCoro::Task<bool> confirmPairing(const Device &) override { co_return false; }
    void showPairRequest(const FavoriteDevice &, PairAnswer) override {}
    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    QCoro::Task<> bringWindowToFront() override;

private:
    QPointer<QQuickWindow> window_;
    QPointer<AppShell> shell_;
};
