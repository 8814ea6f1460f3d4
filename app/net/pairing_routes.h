#pragma once

#include "core/model/favorite_device.h"
#include "core/model/register_dto.h"
#include "net/http/http_types.h"
#include "net/http/rate_limiter.h"
#include "net/server_state.h"

#include <chrono>
#include <optional>

class AppContainer;
class Router;
class ServerNotifier;

// The server side of "info", "hello", "pair" and "show".
class PairingRoutes {
public:
    PairingRoutes(AppContainer &container, ServerNotifier &server);

    void registerPairingRoutes(Router &router, const QString &alias, const QString &ownFingerprint,
                               qint64 port);

    // How long a pairing request waits for the user (300 s).
    void setAnswerLimit(std::chrono::milliseconds limit) { answerLimit_ = limit; }

    RateLimiter &infoLimiter() { return infoLimiter_; }
    RateLimiter &pairLimiter() { return pairLimiter_; }
    RateLimiter &helloProbeLimiter() { return helloProbeLimiter_; }

    struct Bound {
        QString alias;
        QString ownFingerprint;
        qint64 port = 0;
    };
    QCoro::Task<HttpResponse> handleInfoRequest(HttpRequest &request, Bound bound);
    QCoro::Task<HttpResponse> handleHelloRequest(HttpRequest &request, Bound bound);
    QCoro::Task<HttpResponse> handlePairRequest(HttpRequest &request, Bound bound);
    HttpResponse handleShowRequest(const HttpRequest &request);

private:
    RegisterDto ownRegisterDto(const Bound &bound) const;
    bool discoverable() const;
    // Whether the nearby list holds that device already (any device at ip:port without a fingerprint).
    bool knownNearby(const QString &ip, qint64 port, const std::optional<QString> &fingerprint) const;
    QCoro::Task<> registerAnnouncedCaller(QString ip, qint64 port, std::optional<QString> fingerprint);

    AppContainer &container_;
    ServerNotifier &server_;
    RateLimiter infoLimiter_{60};
    RateLimiter pairLimiter_{10};
    // Hellos that do not prove their fingerprint and so start a probe, per caller address.
    RateLimiter helloProbeLimiter_{10};
    std::chrono::milliseconds answerLimit_{std::chrono::seconds(300)};
};
