/*
 * Follows the desktop portal's colour-scheme setting over D-Bus and turns it into light or dark.
 * The constructor subscribes to changes and then asks for the current value without blocking; both
 * answers end in apply(), which signals only a real change. Until the first reply settled_ stays
 * false, unless there is no bus to ask.
 */
#include "core/theme/platform_brightness.h"

#include "core/logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

Logger brightnessLog() {
    return Logger(QStringLiteral("Theme"));
}

// The portal wraps the value in one variant more than its signature says; unwrap all of them.
QVariant unwrapped(QVariant value) {
    // A loop, because the read reply and the change signal may be wrapped to different depths; a
    // plain value passes through as it is.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

PlatformBrightness::PlatformBrightness(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) {
        brightnessLog().fine(QStringLiteral("No session bus: the platform brightness is light"));
        // Set with no signal, since nobody can be connected during construction; users must read
        // the state as well as listen.
        settled_ = true;
        return;
    }
    const QString service = QString::fromLatin1(portalService);
    const QString path = QString::fromLatin1(portalPath);
    const QString interface = QString::fromLatin1(settingsInterface);
    // Taking the whole message needs no D-Bus type registered before the first signal arrives.
    if (!bus_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QDBusMessage))))
        brightnessLog().fine(QStringLiteral("Cannot follow the desktop portal's settings"));

    // Asked only after subscribing, so a change made between the two steps is not missed.
    QDBusMessage read = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    read << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(colorSchemeKey);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    // With this as context, the handler is dropped if the object is destroyed before the reply
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error settles the matter too, so nobody waits forever. It is set before apply() so
        // that listeners to changed() already see it, and settledChanged follows once the
        // brightness is final.
        settled_ = true;
        if (reply.isError())
            brightnessLog().fine(QStringLiteral("No colour scheme from the desktop portal: ") +
                                 reply.error().message());
        else if (!changeSeen_) // a change reported meanwhile is newer than this answer
            apply(reply.argumentAt<0>().variant());
        Q_EMIT settledChanged();
    });
}

std::unique_ptr<PlatformBrightness> PlatformBrightness::create(AppContainer &) {
    return std::make_unique<PlatformBrightness>(QDBusConnection::sessionBus());
}

void PlatformBrightness::onSettingChanged(const QDBusMessage &message) {
    const QList<QVariant> args = message.arguments();
    // The signal reports other settings as well; only namespace, key and value in the expected
    // form get through.
    if (args.size() == 3 && args[0].toString() == QLatin1String(appearanceNamespace) &&
        args[1].toString() == QLatin1String(colorSchemeKey)) {
        // Set even when the brightness stays the same, so that the pending read cannot bring back
        // an older value.
        changeSeen_ = true;
        apply(args[2]);
    }
}

void PlatformBrightness::apply(const QVariant &value) {
    // 1 prefers dark; 0 (no preference), 2 (prefers light) and anything unknown are light.
    const QVariant scheme = unwrapped(value);
    bool ok = false;
    // A value that is no number leaves ok false and counts as light.
    const uint code = scheme.toUInt(&ok);
    const Brightness next = ok && code == 1 ? Brightness::dark : Brightness::light;
    if (next == brightness_)
        return;
    // Stored before the signal, so listeners that read the brightness get the new one.
    brightness_ = next;
    Q_EMIT changed();
}
