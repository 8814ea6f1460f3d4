#pragma once

#include "core/errors.h"
#include "core/model/stored_security_context.h"

#include <QString>

// The crypto library refused a step; the message carries its own error text.
class SecurityContextError : public AppError {
public:
    using AppError::AppError;
};

// A new RSA 2048 key and a self-signed certificate for it. Blocks while the primes are found.
StoredSecurityContext generateSecurityContext();

// SHA-1 of the certificate's DER bytes as 40 lower-case hex characters; takes PEM text or a bare body.
QString certificateFingerprint(const QString &pemOrBody);

// The base64 body of a PEM text: armour lines and line breaks removed.
QString stripPemArmour(const QString &pem);

// The PEM texts the TLS contexts load.
QString certificatePem(const StoredSecurityContext &context);
QString privateKeyPem(const StoredSecurityContext &context);
