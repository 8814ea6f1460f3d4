#pragma once

#include "core/host_channel.h"

#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>

class LaunchAtLogin;
class MediaProbe;

// The host's side of the host channel: whether the app window is on top, the start-at-login
// registration and the media probe. Replies come on the main thread; the probe works off it.
class HostChannelHandler : public HostChannel {
public:
    using WindowLookup = std::function<QWindow *()>;
    HostChannelHandler(WindowLookup mainWindow, std::shared_ptr<LaunchAtLogin> launchAtLogin,
                       std::shared_ptr<MediaProbe> mediaProbe = nullptr);

    QCoro::Task<HostReply> invokeMethod(QString method, QVariant arguments) override;
    HostReply handle(const QString &method, const QVariant &arguments);

    // The app's main window among the top-level windows, or null before the view has loaded it.
    static QWindow *findMainWindow();

private:
    bool isAppWindowOnTop() const;
    HostReply launchAtLoginEnable(const QVariant &arguments);
    QCoro::Task<HostReply> probeRecordMedia(QVariant arguments);

    WindowLookup mainWindow_;
    std::shared_ptr<LaunchAtLogin> launchAtLogin_;
    std::shared_ptr<MediaProbe> mediaProbe_;
};
