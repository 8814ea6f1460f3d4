#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class AppContainer;

// After a new device name or port: restarts the server with them, stores the alias and port it came up
// with, empties the nearby list, restarts the multicast listener (unless restartListener is false: a new
// name alone does not change what the listener does) and starts a quick scan, also when the screen that
// asked (owner) closes meanwhile. A failure is logged and, while owner lives, shown as "Could not restart
// the server". Never fails; what was stored before a failure stays. The container must outlive it.
QCoro::Task<> applyDeviceNameAndPort(AppContainer &container, QPointer<QObject> owner, QString name,
                                     qint64 port, bool restartListener = true);
