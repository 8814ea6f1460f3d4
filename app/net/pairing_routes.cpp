/*
 * Answers the info, hello, pair and show requests of the local server with a status and a JSON
 * body. registerPairingRoutes binds alias, fingerprint and port into the handlers, while
 * discoverability is read at the time of a request. A hello whose certificate matches its claim
 * goes straight into the nearby list; other callers are probed through registerAnnouncedCaller
 * first. A pair request publishes a pending answer in the server state, shows the prompt, waits
 * for the user or the time limit and then clears that state. The pending answer thus doubles as
 * the lock that admits one pairing at a time.
 */
#include "net/pairing_routes.h"

#include "core/app_container.h"
#include "core/app_identity.h"
#include "core/local_device_info.h"
#include "core/logging.h"
#include "core/model/pair_dto.h"
#include "core/platform.h"
#include "core/secure_random.h"
#include "core/settings_notifier.h"
#include "core/task_util.h"
#include "net/api_route.h"
#include "net/app_prompts.h"
#include "net/discovery/discovery_http_client.h"
#include "net/discovery/nearby_devices_notifier.h"
#include "net/favorite_devices_notifier.h"
#include "net/http/json_reply.h"
#include "net/http/router.h"
#include "net/network_log_notifier.h"
#include "net/peer/peer_fingerprint_store.h"
#include "net/server_notifier.h"

#include <QPointer>
#include <QTimer>
#include <chrono>

namespace {

HttpResponse message(int status, const char *text) {
    return jsonReply(status, QString::fromLatin1(text));
}

// Only the first letter counts and its case matters, so "W2" passes while "w2" and an empty
// version are refused.
bool versionCompatible(const QString &version) {
    return version.startsWith(QLatin1Char('W'));
}

// The check runs on the 64-bit value, before any narrowing to quint16, where 65537 would wrap to
// port 1.
bool validPort(qint64 port) {
    return port >= 1 && port <= 65535;
}

// The fingerprint a caller claims must be the one of the certificate it presented on this connection.
bool presentedMatches(const HttpRequest &request, const QString &claimed) {
    return !request.clientCertificateFingerprint.isEmpty() &&
           request.clientCertificateFingerprint.compare(claimed, Qt::CaseInsensitive) == 0;
}

bool isLoopback(const QString &address) {
    return address == QLatin1String("127.0.0.1") || address == QLatin1String("::1");
}

} // namespace

PairingRoutes::PairingRoutes(AppContainer &container, ServerNotifier &server)
    : container_(container), server_(server) {}

RegisterDto PairingRoutes::ownRegisterDto(const Bound &bound) const {
    return RegisterDto{
        .alias = bound.alias,
        .deviceModel = localDeviceInfo(container_.deviceRawInfo()).deviceModel,
        .deviceType = DeviceType::mac,
        .fingerprint = bound.ownFingerprint,
        .port = bound.port,
        .version = protocolVersion(),
    };
}

bool PairingRoutes::discoverable() const {
    return container_.get<NearbyDevicesNotifier>().state().discoverable;
}

void PairingRoutes::registerPairingRoutes(Router &router, const QString &alias, const QString &ownFingerprint,
                                          qint64 port) {
    // Each handler gets its own copy of these values, so a later change of alias, certificate or
    // port needs a new registration before callers see it.
    const Bound bound{alias, ownFingerprint, port};
    router.get(apiRoutePath(ApiRoute::info),
               [this, bound](HttpRequest &r) { return handleInfoRequest(r, bound); });
    router.post(apiRoutePath(ApiRoute::hello),
                [this, bound](HttpRequest &r) { return handleHelloRequest(r, bound); });
    router.post(apiRoutePath(ApiRoute::pair),
                [this, bound](HttpRequest &r) { return handlePairRequest(r, bound); });
    router.post(apiRoutePath(ApiRoute::show),
                [this](HttpRequest &r) -> QCoro::Task<HttpResponse> { co_return handleShowRequest(r); });
}

QCoro::Task<HttpResponse> PairingRoutes::handleInfoRequest(HttpRequest &request, Bound bound) {
    if (!infoLimiter_.allowRequest(request.clientAddress))
        co_return message(429, "Too many requests");
    if (request.query.queryItemValue(QStringLiteral("deviceId")) == bound.ownFingerprint)
        co_return message(412, "Self-discovered");
    if (!discoverable())
        co_return message(404, "Not available");

    if (request.query.hasQueryItem(QStringLiteral("announce"))) {
        // Without a port parameter the caller is taken to listen on the same port as we do. A
        // parameter that is no number leaves this empty: the log says "invalid" and no probe
        // starts. With port=70000 the log shows 70000, but validPort refuses it.
        std::optional<qint64> callerPort = bound.port;
        if (request.query.hasQueryItem(QStringLiteral("port"))) {
            bool ok = false;
            const qint64 parsed = request.query.queryItemValue(QStringLiteral("port")).toLongLong(&ok);
            callerPort = ok ? std::optional(parsed) : std::nullopt;
        }
        container_.get<NetworkLogNotifier>().addNetworkLog(
            QStringLiteral("[TCP] Received /INFO from ") + request.clientAddress + QLatin1Char(':') +
            (callerPort ? QString::number(*callerPort) : QStringLiteral("invalid")));
        if (callerPort && validPort(*callerPort)) {
            const QString deviceId = request.query.queryItemValue(QStringLiteral("deviceId"));
            // The reply does not wait for the probe. An empty deviceId is passed on as no claim at
            // all, so the probe is not tied to a fingerprint.
            detachTask(registerAnnouncedCaller(request.clientAddress, *callerPort,
                                               deviceId.isEmpty() ? std::nullopt : std::optional(deviceId)),
                       Logger(QStringLiteral("Server")),
                       QStringLiteral("Probing an announced caller failed"));
        }
    }
    co_return jsonReply(200, std::nullopt, std::nullopt, ownRegisterDto(bound).toJson());
}

bool PairingRoutes::knownNearby(const QString &ip, qint64 port,
                                const std::optional<QString> &fingerprint) const {
    const auto &devices = container_.get<NearbyDevicesNotifier>().state().devices;
    // The list is looked up by address, so a device listed at this address with another port
    // counts as not known.
    const Device *known = devices.find(ip);
    return known && known->port == port &&
           (!fingerprint || known->fingerprint.compare(*fingerprint, Qt::CaseInsensitive) == 0);
}

// The parameters are copies because the request that started this detached task may be finished
// long before the answer comes.
QCoro::Task<> PairingRoutes::registerAnnouncedCaller(QString ip, qint64 port,
                                                     std::optional<QString> fingerprint) {
    // A claimed fingerprint that is not one can never be proven; probing would only pin it.
    if (!discoverable() || (fingerprint && !isValidFingerprint(*fingerprint)) ||
        knownNearby(ip, port, fingerprint))
        co_return;
    NearbyDevicesNotifier &nearby = container_.get<NearbyDevicesNotifier>();
    // The notifier can be destroyed while the probe is out, so after the wait it is reached only
    // through this pointer.
    QPointer<NearbyDevicesNotifier> alive(&nearby);
    const std::optional<Device> answer = co_await nearby.requestDeviceAt(ip, quint16(port), fingerprint);
    // Discoverability is asked again because the user may have switched it off during the probe;
    // an empty answer adds nothing.
    if (answer && alive && alive->state().discoverable)
        alive->upsertDevice(*answer);
}

// The body is judged before discoverability, so a malformed hello gets 400 and a self-sent one 412
// even while this device is hidden. The request object must stay alive across the waits, since its
// address and certificate are read after them.
QCoro::Task<HttpResponse> PairingRoutes::handleHelloRequest(HttpRequest &request, Bound bound) {
    const std::optional<QString> body = co_await readBodyLimited(request);
    if (!body)
        co_return message(413, "Request body too large");
    RegisterDto dto;
    try {
        dto = RegisterDto::fromJson(decodeJson(*body));
    } catch (const MappingError &) {
        co_return message(400, "Request body malformed");
    }
    if (dto.fingerprint == bound.ownFingerprint)
        co_return message(412, "Self-discovered");
    if (!versionCompatible(dto.version))
        co_return message(405, "Incompatible application");
    if (!discoverable())
        co_return message(404, "Not available");
    if (!dto.port || !validPort(*dto.port))
        co_return message(400, "Sender port is invalid");

    const Device caller = deviceFromRegisterDto(dto, request.clientAddress, *dto.port);
    // A proven caller is listed at once and its favorite entry refreshed before the reply. An
    // unproven one may be probed if its fingerprint is well-formed and it is not yet listed; in
    // the remaining cases the reply is still 200, with nothing added.
    if (presentedMatches(request, dto.fingerprint)) {
        container_.get<NearbyDevicesNotifier>().upsertDevice(caller);
        co_await container_.get<FavoriteDevicesNotifier>().refreshFavoriteEndpoint(
            caller.fingerprint, caller.alias, caller.ip, caller.port);
    } else if (isValidFingerprint(caller.fingerprint) &&
               !knownNearby(caller.ip, caller.port, caller.fingerprint)) {
        // Nothing proves the caller owns that fingerprint: only a probe pinned to it may add the device.
        // Each such probe goes to a port the caller picks, so callers get only a few.
        if (!helloProbeLimiter_.allowRequest(request.clientAddress))
            co_return message(429, "Too many requests");
        detachTask(registerAnnouncedCaller(caller.ip, caller.port, caller.fingerprint),
                   Logger(QStringLiteral("Server")), QStringLiteral("Probing an unverified caller failed"));
    }
    co_return jsonReply(200, std::nullopt, std::nullopt, ownRegisterDto(bound).toJson());
}

QCoro::Task<HttpResponse> PairingRoutes::handlePairRequest(HttpRequest &request, Bound bound) {
    if (!pairLimiter_.allowRequest(request.clientAddress))
        co_return message(429, "Too many requests");
    if (!discoverable())
        co_return message(404, "Not available");
    const QString clientAddress = request.clientAddress;
    const QString presented = request.clientCertificateFingerprint;
    const std::optional<QString> body = co_await readBodyLimited(request);
    if (!body)
        co_return message(413, "Request body too large");
    PairDto dto;
    try {
        dto = PairDto::fromJson(decodeJson(*body));
    } catch (const MappingError &) {
        co_return message(400, "Request body malformed");
    }
    if (!versionCompatible(dto.info.version))
        co_return message(405, "Incompatible application");
    if (presented.isEmpty() || presented.compare(dto.info.fingerprint, Qt::CaseInsensitive) != 0)
        co_return message(403, "Pairing request declined");

    // From the pending check to publishing the pending request nothing waits, so two requests cannot
    // both get through.
    const ServerState &current = server_.currentState();
    // A handler in the server state means that a pairing is still open; it is set below and
    // cleared once the answer or the time limit arrives.
    if (current.pairResponseHandler)
        co_return message(409, "Another pairing is active");
    FavoriteDevicesNotifier &favorites = container_.get<FavoriteDevicesNotifier>();
    const std::optional<FavoriteDevice> existing = favorites.findByFingerprint(dto.info.fingerprint);
    // With blockUnpaired set, only a favorite that already has a pairId gets further; the others
    // receive the same 404 as when this device is hidden.
    if (container_.get<SettingsNotifier>().state().blockUnpaired && !(existing && existing->pairId))
        co_return message(404, "Not available");

    const QString newId = newRandomId();
    const Device requester = deviceFromRegisterDto(dto.info, clientAddress, bound.port);
    const FavoriteDevice pending = keepUserChoices(
        FavoriteDevice{
            .id = newId,
            .fingerprint = dto.info.fingerprint,
            .ip = clientAddress,
            .port = requester.port,
            .alias = dto.info.alias,
            .deviceType = dto.info.deviceType.value_or(DeviceType::unknown),
            .deviceModel = dto.info.deviceModel,
            .pairId = dto.pairId,
        },
        existing);
    // Copies of this handle share one outcome: the server state, the prompt and the waiter below
    // all hold it, and whoever completes it first settles the request.
    PairAnswer answer;
    server_.updateState([&](const ServerState &s) {
        return s.copyWith({.pairFingerprint = dto.info.fingerprint, .pairResponseHandler = answer});
    });

    // The wait may outlast the server notifier, so server_ is not used directly after this point.
    QPointer<ServerNotifier> server(&server_);
    std::shared_ptr<AppPrompts> prompts = container_.get<AppPromptsHolder>().get();
    if (prompts) {
        if (isDesktop()) {
            try {
                co_await prompts->bringWindowToFront();
            } catch (...) {
            }
        }
        std::weak_ptr<AppPrompts> weakPrompts = prompts;
        // Runs from the event loop, by when this coroutine may be waiting already. The request can
        // be settled or the prompts gone by then, and in either case no page opens.
        QTimer::singleShot(0, [weakPrompts, pending, answer] {
            if (auto p = weakPrompts.lock(); p && !answer.isCompleted())
                p->showPairRequest(pending, answer);
        });
    }

    std::optional<FavoriteDevice> stored;
    // Turns waiting for the completer into a task that withTimeLimit can take. The handle is a
    // parameter, not a capture, so it lives in the coroutine's own frame.
    auto waitForAnswer = [](PairAnswer sink) -> QCoro::Task<std::optional<FavoriteDevice>> {
        co_return co_await sink;
    };
    try {
        auto answered = waitForAnswer(answer);
        stored = co_await withTimeLimit(std::move(answered), answerLimit_);
    } catch (const TimeoutError &) {
        // Running out of time counts as a refusal.
        stored.reset();
    }
    answer.complete(std::nullopt); // closes the sink: a late answer from the page changes nothing
    if (!server)
        co_return message(403, "Pairing request declined");
    // Only this request's own pending state is cleared.
    server->updateState([&](const ServerState &s) {
        // If the state was cleared meanwhile and a newer request has put its handler there, that
        // one stays untouched.
        if (!s.pairResponseHandler || !s.pairResponseHandler->sameAs(answer))
            return s;
        return s.copyWith({.pairFingerprint = clear, .pairResponseHandler = clear});
    });
    // The page stored the record as the user left it before answering; the requester learns the id it is
    // stored under, and only if it is stored.
    const std::optional<FavoriteDevice> kept =
        stored ? container_.get<FavoriteDevicesNotifier>().findByFingerprint(pending.fingerprint)
               : std::nullopt;
    // An empty stored gives an empty kept, so stored is set whenever the ids are compared. An
    // accepted request whose record is missing or stored under a different id is declined too.
    if (!kept || kept->id != stored->id)
        co_return message(403, "Pairing request declined");
    co_return jsonReply(200, std::nullopt, std::nullopt, PairDto{ownRegisterDto(bound), kept->id}.toJson());
}

// Each failed condition gives the same 403, including a platform that is not a desktop.
HttpResponse PairingRoutes::handleShowRequest(const HttpRequest &request) {
    const QString token = request.query.queryItemValue(QStringLiteral("token"));
    // Only a second start on this same computer may ask for the window.
    if (!isLoopback(request.clientAddress) || !constantTimeEquals(token, applicationId()) || !isDesktop())
        return message(403, "Not allowed");
    // The reply does not wait for the window, and it is 200 even when no prompts are registered.
    if (auto prompts = container_.get<AppPromptsHolder>().get())
        detachTask(prompts->bringWindowToFront(), Logger(QStringLiteral("Server")),
                   QStringLiteral("Bringing the window to the front failed"));
    return message(200, "OK");
}
