#pragma once

#include "core/model/device_type.h"

#include <QString>

// The translated name of a device type: "Android", "iOS", "Mac", "Windows", "Unknown", "This Device".
QString deviceTypeLabel(DeviceType type);
// The icon table's name of the icon a device type carries.
QString deviceTypeIconName(DeviceType type);
