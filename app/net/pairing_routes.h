#pragma once

#include "core/model/favorite_device.h"
#include "core/model/register_dto.h"
#include "net/http/http_types.h"
#include "net/http/rate_limiter.h"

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

    // The pair request page's answer. True when it reached a request that still waits; false when that
    // request has ended already (timed out or answered), in which case nothing happens.
    bool answerPairRequest(bool answer);

    // How long a pairing request waits for the user (300 s).
    void setAnswerLimit(std::chrono::milliseconds limit) { answerLimit_ = limit; }

    RateLimiter &infoLimiter() { return infoLimiter_; }
    RateLimiter &pairLimiter() { return pairLimiter_; }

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
    QCoro::Task<> registerAnnouncedCaller(QString ip, qint64 port, std::optional<QString> fingerprint);

    AppContainer &container_;
    ServerNotifier &server_;
    RateLimiter infoLimiter_{60};
    RateLimiter pairLimiter_{10};
    std::chrono::milliseconds answerLimit_{std::chrono::seconds(300)};
};
