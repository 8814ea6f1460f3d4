#pragma once

#include "core/model/stored_security_context.h"
#include "core/notifier.h"

#include <memory>

class AppContainer;
class PersistenceService;

// Holds the device identity for the app's lifetime; start-up has stored one before this is created.
class SecurityContextNotifier : public StateNotifier<StoredSecurityContext> {
    Q_OBJECT
public:
    explicit SecurityContextNotifier(StoredSecurityContext context, QObject *parent = nullptr);
    static std::unique_ptr<SecurityContextNotifier> create(AppContainer &container);
};

// Reads the identity from the "key", "cert" and "fingerprint" preferences; fails when any is missing.
StoredSecurityContext loadStoredSecurityContext(const PersistenceService &persistence);
