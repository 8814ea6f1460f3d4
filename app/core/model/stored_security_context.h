#pragma once

#include "core/model_mapping.h"

// The device identity: the PKCS#1 private key and the DER certificate as bare base64 bodies, and the
// certificate's SHA-1 fingerprint, which identifies this device to every peer.
struct StoredSecurityContext {
    static constexpr const char *className = "StoredSecurityContext";

    QString privateKey;
    QString certificate;
    QString certificateHash;

    // The private key is never shown: log lines and the network page print this text.
    template <typename Visit> void fields(Visit &&visit) const {
        visit("privateKey", secret(privateKey));
        visit("certificate", certificate);
        visit("certificateHash", certificateHash);
    }

    Json toJson() const { return writeModel(*this); }
    static StoredSecurityContext fromJson(const Json &json, const QString &path = {});
    QString toText() const { return modelText(*this); }
    size_t hash(size_t seed = 0) const { return modelHash(*this, seed); }

    friend bool operator==(const StoredSecurityContext &, const StoredSecurityContext &) = default;
};

inline size_t qHash(const StoredSecurityContext &value, size_t seed = 0) {
    return value.hash(seed);
}
