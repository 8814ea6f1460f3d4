#pragma once

#include <QString>
#include <initializer_list>

// The platform the app behaves as. This build takes the macOS branch; tests switch it to reach the
// Windows and mobile branches.
enum class Platform { Android, IOS, MacOS, Windows, Linux };

Platform currentPlatform();
void setCurrentPlatformForTesting(Platform platform);
void resetCurrentPlatformForTesting();

bool isPlatformIn(std::initializer_list<Platform> platforms);
// Windows and macOS: the single-instance check, tray, window code and the capture-side routes.
bool isDesktop();

// The model text of the device information ("Linux" here; "macOS" on a Mac).
QString platformModelName();
// The device's own name as the platform reports it; empty when it has none.
QString platformDeviceName();
