/*
 * Walks a chain of exact comparisons from the failure code to a sentence of the current language;
 * the first match returns. A missing code and an unlisted one are handled apart, so every input
 * gets some text.
 */
#include "ui/webcam/webcam_error_message.h"

#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"

QString webcamErrorMessage(const std::optional<QString> &code, const QString &deviceName) {
    const AppTranslations &texts = currentTranslations();
    if (!code)
        return texts.session().sessionEnded();
    const auto &connection = texts.connectionErrors();
    const auto &webcam = texts.webcamErrors();
    const QString &c = *code;
    // Codes that share a sentence share one list: "camera-in-use" fails the earlier checks,
    // matches beside "webcam-busy" and returns webcamBusy().
    const auto is = [&c](std::initializer_list<const char *> codes) {
        for (const char *one : codes)
            if (c == QLatin1String(one))
                return true;
        return false;
    };
    if (is({"unpaired-devices"}))
        return connection.unpairedDevices();
    // The one sentence that uses deviceName. It is passed on as given, so a caller isolates a
    // peer's name first.
    if (is({"device-offline"}))
        return connection.deviceOffline({.deviceName = deviceName});
    if (is({"connection-failed", "connection-timeout"}))
        return connection.connectionFailed();
    if (is({"connection-untrusted"}))
        return connection.connectionUntrusted();
    if (is({"connection-lost"}))
        return connection.connectionLost();
    if (is({"session-start-failed", "session-not-ready"}))
        return webcam.sessionStartFailed();
    if (is({"capture-device-required"}))
        return webcam.captureDeviceRequired();
    if (is({"camera-permission-denied"}))
        return webcam.cameraAccessDisabled();
    if (is({"view-webcam-not-allowed"}))
        return webcam.viewNotAllowed();
    if (is({"webcam-busy", "camera-in-use"}))
        return webcam.webcamBusy();
    if (is({"camera-unavailable", "camera-disconnected"}))
        return webcam.webcamUnavailable();
    if (is({"ice-failed", "preview-negotiation-failed"}))
        return connection.previewConnectionFailed();
    // An empty but present code also ends here, since it equals no listed one; sessionEnded()
    // needs a missing code.
    return webcam.webcamCommandFailed({.code = c});
}
