/*
 * Returns the platform's raw model text under a fixed mac type, ignoring raw.deviceType.
 */
#include "core/local_device_info.h"

LocalDeviceInfo localDeviceInfo(const LocalDeviceInfo &raw) {
    return {DeviceType::mac, raw.deviceModel};
}
