/*
 * Answers which platform the app acts as: macOS, unless a test has set the override shared by the
 * whole process, which then holds until it is reset. The list and desktop checks go through that
 * answer. The model and host names ask Qt about the real machine and ignore the override.
 */
#include "core/platform.h"

#include <QHostInfo>
#include <QSysInfo>
#include <optional>

namespace {
std::optional<Platform> g_override;
}

Platform currentPlatform() {
    return g_override.value_or(Platform::MacOS);
}
void setCurrentPlatformForTesting(Platform platform) {
    g_override = platform;
}
void resetCurrentPlatformForTesting() {
    g_override.reset();
}

bool isPlatformIn(std::initializer_list<Platform> platforms) {
    const Platform current = currentPlatform();
    for (Platform p : platforms)
        if (p == current)
            return true;
    return false;
}

bool isDesktop() {
    return isPlatformIn({Platform::Windows, Platform::MacOS});
}

QString platformModelName() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macOS");
    return QSysInfo::prettyProductName();
}

QString platformDeviceName() {
    return QSysInfo::machineHostName();
}
