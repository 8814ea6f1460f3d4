#pragma once

#include "core/model_mapping.h"
#include "net/http/http_types.h"

#include <optional>

// One JSON object: the entries of extra, then "message", then "code" when given. With noStore the reply
// also carries cache-control: no-store and x-content-type-options: nosniff.
HttpResponse jsonReply(int status, const std::optional<QString> &message = std::nullopt,
                       const std::optional<QString> &code = std::nullopt, Json extra = Json(),
                       bool noStore = false);
// The stable code under both "message" and "code", with no-store.
HttpResponse errorReply(int status, const QString &code);
HttpResponse rateLimitedReply();
HttpResponse rateLimitedArtifactReply();

// Reads a request body as strict UTF-8 text of at most limit bytes. None when the declared or received
// length goes beyond the limit (the route answers 413); a declared length over the limit is refused
// without reading anything. Fails with HttpBodyError on invalid UTF-8 or a broken connection.
QCoro::Task<std::optional<QString>> readBodyLimited(HttpRequest &request, qint64 limit = 65536);
