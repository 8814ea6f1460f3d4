/*
 * Holds off the screen saver or idle state over D-Bus, trying the session bus first and logind on
 * the system bus second. The cookie or descriptor that a successful request leaves behind doubles
 * as the on state. Disabling and destruction both go through release, which gives back whatever is
 * held.
 */
#include "platform/dbus_wake_lock.h"

#include "core/app_identity.h"
#include "core/errors.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <qcoro/qcorodbuspendingcall.h>

namespace {

const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString inhibitReason = QStringLiteral("A webcam session or transfer is running");

} // namespace

DbusWakeLock::~DbusWakeLock() {
    release();
}

QCoro::Task<> DbusWakeLock::setEnabled(bool enabled) {
    if (!enabled) {
        release();
        co_return;
    }
    // Once a cookie or descriptor is held, enabling again sends no second request.
    if (screenSaverCookie_ || idleInhibitor_.isValid())
        co_return; // already on
    co_await acquire();
}

QCoro::Task<> DbusWakeLock::acquire() {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath,
                                                           screenSaverService, QStringLiteral("Inhibit"));
        call << applicationName() << inhibitReason;
        QDBusPendingReply<uint> reply = co_await session.asyncCall(call);
        // An error or a reply of another type is not valid and falls through to logind.
        if (reply.isValid()) {
            screenSaverCookie_ = reply.value();
            co_return;
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(logindService, logindPath, logindManager,
                                                           QStringLiteral("Inhibit"));
        // logind expects what, who, why and mode in this order. With "block" the idle state is
        // held off for as long as the returned descriptor stays open.
        call << QStringLiteral("idle") << applicationName() << inhibitReason << QStringLiteral("block");
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = co_await system.asyncCall(call);
        if (reply.isValid()) {
            idleInhibitor_ = reply.value();
            co_return;
        }
    }
    // Reached when each bus was either not connected or gave no valid reply.
    throw StateError(QStringLiteral("No screen-saver or idle inhibitor is reachable"));
}

void DbusWakeLock::release() {
    if (screenSaverCookie_) {
        QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath,
                                                           screenSaverService, QStringLiteral("UnInhibit"));
        call << *screenSaverCookie_;
        // Sent without waiting for an answer, as the destructor comes through here too. Dropping
        // the cookie keeps a second release from sending UnInhibit again.
        QDBusConnection::sessionBus().send(call);
        screenSaverCookie_.reset();
    }
    // Closing our copy of the descriptor ends the logind inhibitor.
    idleInhibitor_ = QDBusUnixFileDescriptor();
}
