/*
 * Runs the pairing dialogue with another device, from the optional question to the user up to the
 * stored favorite. pairWithDevice prepares a pending favorite and the request, sends it, checks
 * the reply in several steps and stores the favorite only once the reply has passed them all.
 * Failures end the coroutine with a message to the user rather than an exception from the request
 * or the store. The coroutine can outlive its object, so it checks for that after its suspensions.
 */
#include "net/pairing_client.h"

#include "core/app_container.h"
#include "core/logging.h"
#include "core/model/pair_dto.h"
#include "core/peer_text.h"
#include "core/secure_random.h"
#include "i18n/app_locale_settings.h"
#include "i18n/app_translations.h"
#include "net/api_route.h"
#include "net/app_prompts.h"
#include "net/discovery/discovery_service.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/peer/peer_http_client.h"
#include "net/peer/peer_http_clients.h"
#include "net/peer/peer_urls.h"

#include <QPointer>

namespace {

// Read at each use: the texts follow the active locale.
const PairingTranslations &pairingTexts() {
    return currentTranslations().pairing();
}

} // namespace

// Turns a failed reply into one line for the log, trying the most specific form first. Status 409
// with message "busy" and code "x" gives "[409/x] busy", without the code "[409] busy", and with
// an empty body "[409]". The arguments go into one arg call, so a "%1" inside the peer's text is
// not substituted again.
QString PairingClient::formatPairingError(int status, const QByteArray &body) {
    const QString statusText = QString::number(status);
    try {
        // A body that is not JSON throws here and falls through to the plain text below, as does
        // an object without a text "message".
        const Json json = Json::parse(body.toStdString());
        if (json.is_object() && json.contains("message") && json["message"].is_string()) {
            const QString msg = QString::fromStdString(json["message"].get<std::string>());
            if (json.contains("code") && json["code"].is_string())
                return QStringLiteral("[%1/%2] %3")
                    .arg(statusText, QString::fromStdString(json["code"].get<std::string>()), msg);
            return QStringLiteral("[%1] %2").arg(statusText, msg);
        }
        if (json.is_string())
            return QStringLiteral("[%1] %2").arg(statusText, QString::fromStdString(json.get<std::string>()));
    } catch (const Json::exception &) {
    }
    // Neither a JSON message nor a JSON text: the body as plain text, when there is one.
    const QString text = QString::fromUtf8(body).trimmed();
    return text.isEmpty() ? QStringLiteral("[%1]").arg(statusText)
                          : QStringLiteral("[%1] %2").arg(statusText, text);
}

QCoro::Task<> PairingClient::pairWithDevice(Device device, bool confirm) {
    // Becomes null when the client is destroyed while the coroutine is suspended; the members must
    // not be touched after that.
    QPointer<PairingClient> self(this);
    // Held by the coroutine itself, so the two lambdas below, which capture it by reference, can
    // still use it after a suspension. Without prompts their messages are dropped.
    std::shared_ptr<AppPrompts> prompts = container_.get<AppPromptsHolder>().get();
    auto showMessage = [&prompts](const QString &text) {
        if (prompts)
            prompts->showMessage(text);
    };
    auto showError = [&prompts](const QString &text) {
        if (prompts)
            prompts->showError(text);
    };

    if (confirm) {
        // With nobody to ask there is no consent, so nothing is sent.
        if (!prompts)
            co_return;
        const bool confirmed = co_await prompts->confirmPairing(device);
        if (!confirmed || !self)
            co_return;
    }

    AppContainer &container = container_;
    FavoriteDevicesNotifier &favorites = container.get<FavoriteDevicesNotifier>();
    NetworkLogNotifier &log = container.get<NetworkLogNotifier>();
    auto logFailure = [&log, &device](const QString &description) {
        log.addNetworkLog(QStringLiteral("[TCP] Error while pairing with ") + device.alias +
                          QStringLiteral(": ") + description);
    };
    // A copy, taken before any change to the favorites, so the user's earlier choices are at hand
    // when the pending entry is built.
    const std::optional<FavoriteDevice> existing = favorites.findByFingerprint(device.fingerprint);
    // The name as the messages show it: isolated, so that the peer's direction marks cannot reorder them.
    QString name = isolatePeerText(existing ? existing->editedAlias.value_or(existing->alias) : device.alias);
    FavoriteDevice pending;
    PeerRequest request;
    PeerHttpClients &clients = container.get<PeerHttpClients>();
    try {
        // One id for both sides of the exchange: it becomes the id of the local favorite and
        // travels to the peer in the request body.
        const QString newId = newRandomId();
        pending = keepUserChoices(
            FavoriteDevice{
                .id = newId,
                .fingerprint = device.fingerprint,
                .ip = device.ip,
                .port = device.port,
                .alias = existing ? existing->alias : device.alias,
                .deviceType = device.deviceType,
                .deviceModel = device.deviceModel,
                .pairId = std::nullopt,
            },
            existing);
        name = isolatePeerText(pending.editedAlias.value_or(pending.alias));
        const Device own = container.get<DiscoveryService>().client().ownDevice();
        const PairDto body{RegisterDto{.alias = own.alias,
                                       .deviceModel = own.deviceModel,
                                       .deviceType = own.deviceType,
                                       .fingerprint = own.fingerprint,
                                       .port = own.port,
                                       .version = protocolVersion()},
                           newId};
        request.method = "POST";
        request.url = deviceUrl(apiRoutePath(ApiRoute::pair), device);
        request.headers = {{"content-type", "application/json"}};
        request.body = body.toJsonText().toUtf8();
        // The peer answers only once its user decided; the request must also come back from that very device.
        request.expectedFingerprint = device.fingerprint;
        // Must come before the send below, which is the first request to the peer in this method.
        pinPeerCertificate(*clients.fingerprints(), device);
    } catch (...) {
        // Nothing has been sent yet when preparation fails, so logging and telling the user is
        // enough. The name was set before the try for this message.
        logFailure(errorText(std::current_exception()));
        showError(pairingTexts().couldNotPairWith({.deviceName = name}));
        co_return;
    }
    log.addNetworkLog(QStringLiteral("[TCP] Sending /PAIR to ") + device.alias + QStringLiteral(", ") +
                      device.ip);
    showMessage(pairingTexts().pairingRequestSentTo({.deviceName = name}));

    PeerResponse response;
    // The exception is kept rather than handled in the catch block, because co_await is not
    // allowed there and the new probe below has to wait.
    std::exception_ptr failure;
    // Only a peer that gave no reply at all may be gone; a bad or oversized reply came from someone.
    bool noReply = false;
    try {
        response = co_await clients.longClient().send(request);
    } catch (const PeerRequestError &e) {
        failure = std::current_exception();
        noReply = e.kind() == PeerRequestError::Kind::ConnectionFailed;
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the failure is looked at, since both outcomes go on to use the log and the
    // container.
    if (!self)
        co_return;
    if (failure) {
        logFailure(errorText(failure));
        if (!noReply) {
            showError(pairingTexts().couldNotPairWith({.deviceName = name}));
            co_return;
        }
        // Decides between two messages: a device that answers the probe is there but could not be
        // paired with, a silent one is reported as offline.
        const bool answered = co_await container.get<NearbyDevicesNotifier>().reprobeDevice(device);
        if (self)
            showError(answered
                          ? pairingTexts().couldNotPairWith({.deviceName = name})
                          : currentTranslations().connectionErrors().deviceOffline({.deviceName = name}));
        co_return;
    }
    if (response.status < 200 || response.status > 299) {
        logFailure(formatPairingError(response.status, response.body));
        switch (response.status) {
        case 403:
            showError(pairingTexts().pairingDeclined({.deviceName = name}));
            break;
        case 409:
            showError(pairingTexts().pairingBusy({.deviceName = name}));
            break;
        // Shown as a plain message, not an error: the user is told that approval on the other
        // device is still awaited.
        case 429:
            showMessage(pairingTexts().waitingForApprovalOn({.deviceName = name}));
            break;
        default:
            showError(pairingTexts().couldNotPairWith({.deviceName = name}));
            break;
        }
        co_return;
    }
    log.addNetworkLog(QStringLiteral("[TCP] Pairing response from ") + device.alias + QStringLiteral(": ") +
                      QString::number(response.status));
    // Other success codes, such as 204, get this far but do not count as a pairing.
    if (response.status != 200) {
        showError(pairingTexts().pairingFailedWithCode({.code = response.status, .deviceName = name}));
        co_return;
    }
    PairDto reply;
    try {
        reply = PairDto::fromJson(decodeJson(QString::fromUtf8(response.body)));
    } catch (...) {
        showError(pairingTexts().pairingInvalidResponse({.deviceName = name}));
        co_return;
    }
    // Compared without regard to case, so "AB12" and "ab12" are the same fingerprint. A reply that
    // names another device is treated like an unreadable one.
    if (reply.info.fingerprint.toLower() != device.fingerprint.toLower()) {
        log.addNetworkLog(QStringLiteral("[TCP] Pairing fingerprint mismatch from ") + device.alias);
        showError(pairingTexts().pairingInvalidResponse({.deviceName = name}));
        co_return;
    }
    // The pair id comes from the peer's reply and completes the pending entry. The exits above
    // never reach the store call, so a declined or failed attempt adds no favorite.
    pending.pairId = reply.pairId;
    std::exception_ptr storeFailure;
    try {
        co_await favorites.addOrReplaceFavorite(pending);
    } catch (...) {
        storeFailure = std::current_exception();
    }
    // Storing suspends as well, so the object is checked again before the result is logged or
    // shown.
    if (!self)
        co_return;
    if (storeFailure) {
        logFailure(errorText(storeFailure));
        showError(pairingTexts().couldNotPairWith({.deviceName = name}));
        co_return;
    }
    showMessage(pairingTexts().pairedWith({.deviceName = name}));
}
