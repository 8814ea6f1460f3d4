#pragma once

#include "core/completer.h"
#include "core/model/copy_with.h"

#include <QString>
#include <memory>
#include <optional>

class HttpServer;

// The running HTTPS server as the rest of the app sees it. Never converted to JSON.
struct ServerState {
    std::shared_ptr<HttpServer> httpServer;
    QString alias;
    qint64 port = 0;
    // The peer whose pairing request waits for this user's answer, and where that answer goes.
    std::optional<QString> pairFingerprint;
    std::optional<Completer<bool>> pairResponseHandler;

    struct Changes {
        std::optional<std::shared_ptr<HttpServer>> httpServer{};
        std::optional<QString> alias{};
        std::optional<qint64> port{};
        NullableChange<QString> pairFingerprint{};
        NullableChange<Completer<bool>> pairResponseHandler{};
    };
    ServerState copyWith(const Changes &changes) const {
        return ServerState{changes.httpServer.value_or(httpServer), changes.alias.value_or(alias),
                           changes.port.value_or(port), changes.pairFingerprint.applyTo(pairFingerprint),
                           changes.pairResponseHandler.applyTo(pairResponseHandler)};
    }
};
