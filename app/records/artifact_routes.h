#pragma once

#include "net/http/http_types.h"
#include "net/http/rate_limiter.h"
#include "records/artifact_transfer_types.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class AppContainer;
class ArtifactTransferService;
class ArtifactUploadReceiver;
class Router;

// The controller's five artifact routes under a controller session. Created once for the app's lifetime,
// so the rate-limit buckets survive server restarts. Every handler first takes a token of its own
// per-client limiter (429 "rate-limited") and then authenticates the request (401 "transfer-expired").
class ArtifactRoutes {
public:
    static constexpr int preparePerMinute = 30;
    static constexpr int mediaPerMinute = 12;
    static constexpr int posterPerMinute = 30;
    static constexpr int statusPerMinute = 120;
    static constexpr int cancelPerMinute = 30;

    // receiver: where the "media" and "poster" uploads go once admitted. clock: the limiters' clock
    // (microseconds); the steady clock when null.
    ArtifactRoutes(AppContainer &container, std::shared_ptr<ArtifactUploadReceiver> receiver,
                   RateLimiter::Clock clock = {});

    void registerArtifactRoutes(Router &router);

    QCoro::Task<HttpResponse> handleArtifactPrepare(HttpRequest &request);
    QCoro::Task<HttpResponse> handleArtifactUpload(HttpRequest &request, ArtifactContentKind content);
    QCoro::Task<HttpResponse> handleArtifactStatusRequest(HttpRequest &request);
    QCoro::Task<HttpResponse> handleArtifactDelete(HttpRequest &request);

    RateLimiter &prepareLimiter() { return prepare_; }
    RateLimiter &mediaLimiter() { return media_; }
    RateLimiter &posterLimiter() { return poster_; }
    RateLimiter &statusLimiter() { return status_; }
    RateLimiter &cancelLimiter() { return cancel_; }

private:
    // The two steps every handler starts with: a token of its limiter, then the authentication.
    struct Admission {
        QString sessionId;
        QString artifactId;
        std::optional<ArtifactRequestAuth> auth;
        std::optional<HttpResponse> refusal;
    };
    Admission admit(RateLimiter &limiter, const HttpRequest &request);
    ArtifactTransferService &service();

    AppContainer &container_;
    std::shared_ptr<ArtifactUploadReceiver> receiver_;
    RateLimiter prepare_;
    RateLimiter media_;
    RateLimiter poster_;
    RateLimiter status_;
    RateLimiter cancel_;
};

// Makes every server start register the artifact routes, with one ArtifactRoutes for the app's lifetime.
// Uploads go to receiver: the app's receive pipeline when none is given.
void installArtifactRoutes(AppContainer &container, RateLimiter::Clock limiterClock = {},
                           std::shared_ptr<ArtifactUploadReceiver> receiver = nullptr);
