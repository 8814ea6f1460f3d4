/*
 * Builds the texts of the question asked before pairing, shows them in a sheet and reduces its
 * result to yes or no.
 */
#include "ui/devices/pairing_confirmation.h"

#include "core/peer_text.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "ui/shell/navigator.h"

QVariantMap pairingConfirmationProperties(const Device &device) {
    const PairingTranslations &texts = currentTranslations().pairing();
    return {
        {QStringLiteral("title"), texts.pairWithNamedQuestion({.deviceName = isolatePeerText(device.alias)})},
        {QStringLiteral("message"), texts.pairingExplanation()},
        {QStringLiteral("confirmLabel"), texts.sendPairingRequest()},
        {QStringLiteral("destructive"), false},
    };
}

QCoro::Task<bool> confirmPairingSheet(Navigator &navigator, const Device &device) {
    const QVariantMap properties = pairingConfirmationProperties(device);
    const std::optional<QVariant> answer = co_await navigator.push(
        Navigator::RouteKind::Sheet, QStringLiteral("common/ConfirmActionSheet.qml"), properties);
    // No answer or a non-bool result counts as no; toBool() alone would also turn a number 1 into
    // yes.
    co_return answer && answer->metaType() == QMetaType::fromType<bool>() && answer->toBool();
}
