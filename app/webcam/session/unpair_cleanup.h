#pragma once

#include "core/model/favorite_device.h"

#include <QList>
#include <functional>
#include <qcoro/qcorotask.h>

class AppContainer;

// Runs one named step of the unpairing clean-up and never fails: a failure is logged at WARNING on
// "WebcamSession" as the step name, " cleanup failed (", the error's type name and ")".
QCoro::Task<> runUnpairCleanupStep(QString stepName, std::function<QCoro::Task<>()> step);

// Removes a paired device as the devices page does once the user confirmed: first whatever this device
// still does with the peer ends (sessions and transfers), then the peer leaves the paired list, whatever
// the clean-up did. Completes with the new list; fails only when writing the list fails.
QCoro::Task<QList<FavoriteDevice>> unpairDevice(AppContainer &container, FavoriteDevice favourite);
