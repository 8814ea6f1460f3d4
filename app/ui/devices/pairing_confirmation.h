#pragma once

#include "core/model/device.h"

#include <QVariantMap>
#include <qcoro/qcorotask.h>

class Navigator;

// What the sheet shows for a device: its title, message and button.
QVariantMap pairingConfirmationProperties(const Device &device);
// The sheet that asks before a pairing request goes out; true only when "Send Pairing Request" was pressed.
QCoro::Task<bool> confirmPairingSheet(Navigator &navigator, const Device &device);
