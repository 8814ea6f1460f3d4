/*
 * Reads the stored device identity from JSON; all three strings are required and are taken without
 * decoding or checking.
 */
#include "core/model/stored_security_context.h"

StoredSecurityContext StoredSecurityContext::fromJson(const Json &json, const QString &path) {
    const ModelReader r(json, className, path);
    return StoredSecurityContext{
        .privateKey = r.requiredString("privateKey"),
        .certificate = r.requiredString("certificate"),
        .certificateHash = r.requiredString("certificateHash"),
    };
}
