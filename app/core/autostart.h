#pragma once

#include <qcoro/qcorotask.h>

class SettingsNotifier;

// Makes start at login match enabled. True when the registration matches now or already did; false on
// failure (logged on "AutoStartHelper") and on platforms without support.
QCoro::Task<bool> setAutostart(bool enabled);
// Brings the registration in line with the stored setting; the result is ignored.
QCoro::Task<> applyAutostartSetting(const SettingsNotifier &settings);
// What the settings page does on a change: store the value first, then register. The stored value stays
// when registering fails.
QCoro::Task<bool> changeAutostartSetting(SettingsNotifier &settings, bool enabled);
