/*
 * Looks the text up on each call, so it follows the current translations.
 */
#include "webcam/media/camera_label.h"

#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"

QString numberedCameraLabel(qsizetype n) {
    return currentTranslations().webcam().webcamNumbered({.number = qint64(n)});
}
