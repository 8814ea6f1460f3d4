#pragma once

#include "net/app_prompts.h"

#include <QPointer>
#include <QQuickWindow>

class AppContainer;
class AppShell;

// What peer networking asks of the screens: the pairing confirmation sheet, the pair request page on the
// app's navigator, messages in the root view and the window brought to the front.
class ShellPrompts : public AppPrompts {
public:
    // Without a shell (tests), messages go nowhere.
    ShellPrompts(AppContainer &container, QQuickWindow *window, AppShell *shell);

    QCoro::Task<bool> confirmPairing(const Device &device) override;
    void showPairRequest(const FavoriteDevice &pending, PairAnswer answer) override;
    void showMessage(const QString &text) override;
    void showError(const QString &text) override;
    QCoro::Task<> bringWindowToFront() override;

private:
    AppContainer &container_;
    QPointer<QQuickWindow> window_;
    QPointer<AppShell> shell_;
};
