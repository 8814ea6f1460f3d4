#pragma once

#include "core/model/device_type.h"

#include <QString>

// This device's type and model text, given to the container at start-up.
struct LocalDeviceInfo {
    DeviceType deviceType = DeviceType::mac;
    QString deviceModel;

    friend bool operator==(const LocalDeviceInfo &, const LocalDeviceInfo &) = default;
};

// What the rest of the app reads: this build always describes itself as a mac, with the model text of
// the platform's device information.
LocalDeviceInfo localDeviceInfo(const LocalDeviceInfo &raw);
