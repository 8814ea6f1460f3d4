#pragma once

#include "core/host_channel.h"

#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>

class LaunchAtLogin;

// The host's side of the host channel: whether the app window is on top and the start-at-login
// registration. Every call is answered within the call, on the main thread.
class HostChannelHandler : public HostChannel {
public:
    using WindowLookup = std::function<QWindow *()>;
    HostChannelHandler(WindowLookup mainWindow, std::shared_ptr<LaunchAtLogin> launchAtLogin);

    QCoro::Task<HostReply> invokeMethod(QString method, QVariant arguments) override;
    HostReply handle(const QString &method, const QVariant &arguments);

    // The app's main window among the top-level windows, or null before the view has loaded it.
    static QWindow *findMainWindow();

private:
    bool isAppWindowOnTop() const;
    HostReply launchAtLoginEnable(const QVariant &arguments);

    WindowLookup mainWindow_;
    std::shared_ptr<LaunchAtLogin> launchAtLogin_;
};
