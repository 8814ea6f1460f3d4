#pragma once

#include "core/completer.h"
#include "core/model/copy_with.h"
#include "core/model/favorite_device.h"

#include <QString>
#include <memory>
#include <optional>

class HttpServer;

// The answer to a waiting pairing request: the paired record as the pair request page stored it (with the
// user's edits) when the user approved, nothing when the user declined. Only the first answer counts.
using PairAnswer = Completer<std::optional<FavoriteDevice>>;

// The running HTTPS server as the rest of the app sees it. Never converted to JSON.
struct ServerState {
    std::shared_ptr<HttpServer> httpServer;
    QString alias;
    qint64 port = 0;
    // The peer whose pairing request waits for this user's answer, and where that answer goes.
    std::optional<QString> pairFingerprint;
    std::optional<PairAnswer> pairResponseHandler;

    struct Changes {
        std::optional<std::shared_ptr<HttpServer>> httpServer{};
        std::optional<QString> alias{};
        std::optional<qint64> port{};
        NullableChange<QString> pairFingerprint{};
        NullableChange<PairAnswer> pairResponseHandler{};
    };
    ServerState copyWith(const Changes &changes) const {
        return ServerState{changes.httpServer.value_or(httpServer), changes.alias.value_or(alias),
                           changes.port.value_or(port), changes.pairFingerprint.applyTo(pairFingerprint),
                           changes.pairResponseHandler.applyTo(pairResponseHandler)};
    }
};
