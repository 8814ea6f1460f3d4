/*
 * Turns a device type into a label, looked up by the enum's number in the current translations,
 * and into an icon name chosen by a switch.
 */
#include "ui/common/device_type_label.h"

#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"

QString deviceTypeLabel(DeviceType type) {
    return currentTranslations().deviceTypes().value(qsizetype(type));
}

QString deviceTypeIconName(DeviceType type) {
    switch (type) {
    case DeviceType::android:
        return QStringLiteral("device-android");
    case DeviceType::ios:
        return QStringLiteral("device-ios");
    case DeviceType::mac:
        return QStringLiteral("device-mac");
    case DeviceType::windows:
        return QStringLiteral("device-windows");
    case DeviceType::thisDevice:
        return QStringLiteral("device-this");
    case DeviceType::unknown:
        // Falls to the shared return, which also serves a number outside the enum.
        break;
    }
    return QStringLiteral("device-unknown");
}
