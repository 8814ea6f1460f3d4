/*
 * Answers host channel calls by method name. invokeMethod is the entry: it awaits the media probe
 * itself and passes every other name to handle, which replies at once. Failures in the probe or in
 * changing start at login become failure replies instead of exceptions, and unknown names get
 * notImplemented.
 */
#include "host_channel_handler.h"

#include "core/logging.h"
#include "platform/launch_at_login.h"
#include "platform/media_probe.h"

#include <QGuiApplication>

HostChannelHandler::HostChannelHandler(WindowLookup mainWindow, std::shared_ptr<LaunchAtLogin> launchAtLogin,
                                       std::shared_ptr<MediaProbe> mediaProbe)
    : mainWindow_(std::move(mainWindow)), launchAtLogin_(std::move(launchAtLogin)),
      mediaProbe_(std::move(mediaProbe)) {}

// The parameters are taken by value because a coroutine can outlive its caller's arguments.
// Without a probe, probeRecordMedia falls through to handle and is answered as not implemented.
QCoro::Task<HostReply> HostChannelHandler::invokeMethod(QString method, QVariant arguments) {
    if (method == QLatin1String("probeRecordMedia") && mediaProbe_)
        co_return co_await probeRecordMedia(std::move(arguments));
    co_return handle(method, arguments);
}

QCoro::Task<HostReply> HostChannelHandler::probeRecordMedia(QVariant arguments) {
    const QString code = QStringLiteral("invalid-media");
    // A value that does not convert to a map yields an empty one, so the lookups are harmless
    // before the type of arguments is checked below.
    const QVariantMap map = arguments.toMap();
    const QVariant path = map.value(QStringLiteral("path"));
    const QVariant kind = map.value(QStringLiteral("kind"));
    // Types are compared exactly, so a value merely convertible to a string is refused. Kinds are
    // case-sensitive: "jpeg" passes, "JPEG" does not.
    const bool known = kind.typeId() == QMetaType::QString &&
                       (kind.toString() == QLatin1String("jpeg") || kind.toString() == QLatin1String("mp4"));
    if (arguments.typeId() != QMetaType::QVariantMap || path.typeId() != QMetaType::QString ||
        path.toString().isEmpty() || !known)
        co_return HostReply::failure(code, QStringLiteral("Invalid media probe arguments"));
    // The probe is kept alive by this call even if the handler goes first.
    const std::shared_ptr<MediaProbe> probe = mediaProbe_;
    // The await must stay inside the try: an exception from the probe's task is rethrown here, and
    // returning the task unawaited would let it escape.
    try {
        co_return HostReply::success(co_await probe->probeRecordMedia(map));
    } catch (...) {
        // Any refusal, of the file or of a decoder, is the one answer the library expects.
        co_return HostReply::failure(code, QStringLiteral("Media validation failed"));
    }
}

HostReply HostChannelHandler::handle(const QString &method, const QVariant &arguments) {
    if (method == QLatin1String("isAppWindowOnTop"))
        return HostReply::success(isAppWindowOnTop());
    // With no service this reports false, whereas enabling without one is a failure.
    if (method == QLatin1String("launchAtLoginIsEnabled"))
        return HostReply::success(launchAtLogin_ && launchAtLogin_->isEnabled());
    if (method == QLatin1String("launchAtLoginEnable"))
        return launchAtLoginEnable(arguments);
    return HostReply::notImplemented();
}

QWindow *HostChannelHandler::findMainWindow() {
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->objectName() == QLatin1String("mainWindow"))
            return window;
    return nullptr;
}

// The window is looked up on every call, so one that is not there yet simply counts as not on top.
// A hidden or minimized main window gives false even if another window of the app has focus.
bool HostChannelHandler::isAppWindowOnTop() const {
    QWindow *window = mainWindow_ ? mainWindow_() : nullptr;
    // The states are flags that can combine, as in minimized plus maximized, so the bit is tested
    // rather than the whole value compared.
    if (!window || !window->isVisible() || (window->windowStates() & Qt::WindowMinimized))
        return false;
    // The frontmost window is ours when the main window, or any other window of this process, is active.
    return window->isActive() || QGuiApplication::focusWindow() != nullptr;
}

// Only a real bool under "enable" changes anything: the string "true" or a missing key is answered
// with success and leaves the registration as it was.
HostReply HostChannelHandler::launchAtLoginEnable(const QVariant &arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap)
        return HostReply::success();
    const QVariant enable = arguments.toMap().value(QStringLiteral("enable"));
    if (enable.typeId() != QMetaType::Bool)
        return HostReply::success();
    try {
        // Thrown inside the try so that a missing service is logged and reported just like a
        // failed change.
        if (!launchAtLogin_)
            throw LaunchAtLoginError(QStringLiteral("No start-at-login service"));
        launchAtLogin_->setEnabled(enable.toBool());
    } catch (...) {
        // Reported, not swallowed: the caller counts the change as failed.
        const QString text = errorText(std::current_exception());
        Logger(QStringLiteral("Host")).warning(QStringLiteral("Changing start at login failed"), text);
        return HostReply::failure(QStringLiteral("launch-at-login-failed"), text);
    }
    return HostReply::success();
}
