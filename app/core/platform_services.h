#pragma once

#include <memory>

class HostChannel;
class SystemPowerEvents;
class WakeLock;

// The platform's services as the host registers them before the app starts. Each may be missing; the app
// then behaves as on a platform without it.
struct PlatformServices {
    std::shared_ptr<HostChannel> hostChannel;
    std::shared_ptr<WakeLock> wakeLock;
    std::shared_ptr<SystemPowerEvents> powerEvents;
};

void registerPlatformServices(PlatformServices services);
const PlatformServices &platformServices();
