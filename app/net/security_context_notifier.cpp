/*
 * Loads the stored device identity and publishes it as notifier state; create reads it before
 * constructing the notifier, so a missing entry throws and no half-filled notifier exists.
 */
#include "net/security_context_notifier.h"

#include "core/app_container.h"
#include "core/errors.h"
#include "core/persistence_service.h"

namespace {

QString require(std::optional<QString> value, const char *key) {
    // Fails on an absent value only; an empty string passes.
    if (!value)
        throw StateError(QStringLiteral("The device identity is incomplete: \"%1\" is missing")
                             .arg(QString::fromLatin1(key)));
    return std::move(*value);
}

} // namespace

SecurityContextNotifier::SecurityContextNotifier(StoredSecurityContext context, QObject *parent)
    : StateNotifier(std::move(context), parent) {}

std::unique_ptr<SecurityContextNotifier> SecurityContextNotifier::create(AppContainer &container) {
    return std::make_unique<SecurityContextNotifier>(loadStoredSecurityContext(container.persistence()));
}

StoredSecurityContext loadStoredSecurityContext(const PersistenceService &persistence) {
    // Braced initialisers run in order, so when several entries are missing the error names the
    // first: key, then cert, then fingerprint.
    return StoredSecurityContext{
        .privateKey = require(persistence.readIdentityKey(), "key"),
        .certificate = require(persistence.readIdentityCert(), "cert"),
        .certificateHash = require(persistence.readIdentityFingerprint(), "fingerprint"),
    };
}
